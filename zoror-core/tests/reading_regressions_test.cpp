// Replays the saved fuzzer findings for object bodies and document open:
// each must end in a value or a message, without a crash or sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "file/document.hpp"

namespace zoror {
namespace {

std::vector<std::filesystem::path> files_in(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / folder;
    // A missing folder would let every case pass without running one.
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing";
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    EXPECT_FALSE(files.empty()) << "no saved inputs in " << dir;
    return files;
}

Bytes read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadingRegressions, ObjectBodies) {
    for (const auto& path : files_in("parse_object")) {
        SCOPED_TRACE(path.string());
        const Bytes data = read(path);
        const auto parsed = parse_object_body(data, 0);
        if (parsed) EXPECT_LE(parsed->end, data.size() + 1);
        else EXPECT_FALSE(parsed.error().empty());
    }
}

TEST(ReadingRegressions, OpenedDocuments) {
    for (const auto& path : files_in("open")) {
        SCOPED_TRACE(path.string());
        auto doc = open(read(path));
        if (!doc) {
            EXPECT_FALSE(doc.error().empty());
            continue;
        }
        std::vector<std::uint32_t> numbers;
        for (const auto& [number, offset] : doc->xref) numbers.push_back(number);
        for (const std::uint32_t number : numbers) (void)get_object(*doc, number, 0);
    }
}

}  // namespace
}  // namespace zoror
