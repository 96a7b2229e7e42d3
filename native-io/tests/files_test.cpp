// The native file library on real files: names in any script, long paths,
// all-or-nothing replacement and the name rules of both systems.
#include "native_io/files.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zoror::native_io {
namespace {

namespace fs = std::filesystem;

// The bytes of a literal, alive for the whole test run.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The failure's text, or "" on success.
std::string failure_of(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

// A read error comes back in angle brackets, so a failed comparison prints the system's message
// instead of an empty string.
std::string text_of(const std::string& path) {
    auto bytes = read_whole_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error() + ">";
}

#ifdef _WIN32
// Deletes depth first, because RemoveDirectoryW only takes an empty folder. The caller passes a
// prefixed path, and the names appended to it keep that form at every depth.
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Skipping these two entries prevents endless recursion; `continue` in a do-while
            // still evaluates the condition, so the search moves on.
            if (name == L"." || name == L"..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(folder + L"\\" + name);
            else DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(search, &found));
        // An open search handle would keep the folder in use, so it is closed before the folder is
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}
#endif

// Gives each test a folder of its own under the system's temporary folder, with a random number in
// its name so that parallel runs stay apart, and removes it afterwards.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = to_utf8(fs::temp_directory_path() / ("zoror-io-" + std::to_string(std::random_device{}())));
        fs::create_directories(to_path(dir));
    }
    void TearDown() override {
#ifdef _WIN32
        // The standard library's calls take the plain path form, too short for the deep folders.
        remove_tree(L"\\\\?\\" + to_path(dir).wstring());
#else
        // Clean-up errors are swallowed, so they cannot turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(to_path(dir), ignored);
#endif
    }
    std::string at(std::string_view name) const { return join_path(dir, name); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(to_path(dir))) found.push_back(to_utf8(entry.path().filename()));
        // Directory order is unspecified; sorting lets tests compare the whole list.
        std::ranges::sort(found);
        return found;
    }
    std::string dir;
};

TEST_F(FilesTest, NamesInAnyScriptAndLongPathsRoundTrip) {
    // A folder chain well past the 260 characters of a plain Windows path.
    std::string deep = dir;
    // Each name has 8 Chinese characters, 13 ASCII characters and a number. Counting one separator
    // per level, the twelve levels add 278 UTF-16 units, past the 260 limit even without the base
    // folder. The check below counts UTF-8 bytes, of which the same levels add 470.
    for (int i = 0; i < 12; ++i) deep = join_path(deep, "很长的文件夹名称-long-folder-" + std::to_string(i));
    ASSERT_GT(deep.size(), 300u);
    for (const std::string& folder : {at("文件夹 ü"), deep}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(create_folders(folder)) << folder;
        ASSERT_TRUE(create_folders(folder));  // already there is fine
        const std::string file = join_path(folder, "报告 – 终稿.pdf");
        // The first call finds no file and the second finds one, so both creating and replacing
        // are covered.
        ASSERT_TRUE(replace_file(file, bytes_of("%PDF-one")));
        ASSERT_TRUE(replace_file(file, bytes_of("%PDF-two")));
        EXPECT_EQ(text_of(file), "%PDF-two");
        auto mapped = map_file(file);
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(std::string((*mapped)->bytes().begin(), (*mapped)->bytes().end()), "%PDF-two");
        // "%PDF-two" is 8 bytes long; a failed call yields 0 and so cannot match.
        EXPECT_EQ(file_size_of(file).value_or(0), 8u);
        EXPECT_TRUE(entry_exists(file));
        const NamedBytes set[] = {{"甲.pdf", bytes_of("a")}, {"乙.pdf", bytes_of("b")}};
        // The names are new in each folder, so `refuse` has nothing to object to.
        ASSERT_TRUE(write_files_into(folder, set, Existing::refuse));
        EXPECT_EQ(text_of(join_path(folder, "乙.pdf")), "b");
    }
}

TEST_F(FilesTest, EmptyFilesMapAndReadAsNothing) {
    ASSERT_TRUE(replace_file(at("空.pdf"), {}));
    auto mapped = map_file(at("空.pdf"));
    ASSERT_TRUE(mapped);
    EXPECT_TRUE((*mapped)->bytes().empty());
    // The fallback holds one element, so a failed read gives size 1 and is not mistaken for an
    // empty file.
    EXPECT_EQ(read_whole_file(at("空.pdf")).value_or(std::vector<std::uint8_t>(1)).size(), 0u);
}

TEST_F(FilesTest, FailuresCarryTheSystemTextAndLeaveNothingBehind) {
    ASSERT_TRUE(replace_file(at("keep.pdf"), bytes_of("old")));
    ASSERT_TRUE(create_folders(at("folder")));
    // Replacing a folder fails; no temporary file is left beside it.
    auto replaced = replace_file(at("folder"), bytes_of("new"));
    ASSERT_FALSE(replaced);
    EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
    // A set with one bad target restores the file it had already replaced.
    const NamedBytes set[] = {{"keep.pdf", bytes_of("new")}, {"folder", bytes_of("x")}};
    EXPECT_FALSE(write_files_into(dir, set, Existing::replace));
    EXPECT_EQ(text_of(at("keep.pdf")), "old");
    // Comparing the full listing also catches a leftover temporary or backup file.
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "keep.pdf"}));
    // Missing files: the system's message with its code.
    for (auto failure : {map_file(at("无.pdf")).error(), read_whole_file(at("无.pdf")).error(),
                         file_size_of(at("无.pdf")).error()})
        EXPECT_NE(failure.find(" (os error "), std::string::npos) << failure;
    // Replacing a file does not create its missing parent folder, and the next check confirms that
    // none appeared.
    EXPECT_FALSE(replace_file(join_path(at("no-folder"), "a.pdf"), bytes_of("x")));
    EXPECT_FALSE(entry_exists(at("no-folder")));
}

TEST(NameRules, PlainNamesOnEachSystem) {
    struct Case {
        std::string name;
        bool posix, windows;
    };
    // Both rule sets are tested on either system. The explicit length of 3 keeps the zero byte
    // inside the name, which a plain literal would end at. The Windows column shows that a device
    // name counts up to the first dot, whatever its case and even with a space after it:
    // "Nul.tar.gz" and "CON .pdf" are refused, "x.CON" is not. COM\xC2\xB9 is COM with a
    // superscript one, refused like COM1, while COM0 and COM10 pass.
    const Case cases[] = {
        {"报告.pdf", true, true},     {"a b.pdf", true, true},      {".hidden", true, true},
        {"", false, false},           {".", false, false},          {"..", false, false},
        {"a/b", false, false},        {"a\\b", false, false},       {std::string("a\0b", 3), false, false},
        {"a:b.pdf", true, false},     {"a*.pdf", true, false},      {"a?.pdf", true, false},
        {"a\"b", true, false},        {"a<b", true, false},         {"a>b", true, false},
        {"a|b", true, false},         {"tab\there", true, false},   {"name.", true, false},
        {"name ", true, false},       {"CON", true, false},         {"con.pdf", true, false},
        {"Nul.tar.gz", true, false},  {"COM1.pdf", true, false},    {"lpt9", true, false},
        {"COM\xC2\xB9", true, false}, {"CON .pdf", true, false},    {"COM0.pdf", true, true},
        {"COM10.pdf", true, true},    {"CONSOLE.pdf", true, true},  {"x.CON", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_file_name(c.name, NameRules::posix), c.posix) << c.name;
        EXPECT_EQ(is_plain_file_name(c.name, NameRules::windows), c.windows) << c.name;
    }
}

TEST(NameRules, MessagesNameTheFirstBadName) {
    // The bad name is second in both lists, so the messages must point at the offending entry and
    // not just at the first one.
    const std::vector<std::string> device = {"a.pdf", "AUX.pdf"}, cases = {"A.pdf", "a.pdf"};
    EXPECT_EQ(failure_of(check_file_names(device, NameRules::windows)), "文件名无效: AUX.pdf");
    EXPECT_TRUE(check_file_names(device, NameRules::posix));
    // Windows names that differ only in letter case are one file.
    EXPECT_EQ(failure_of(check_file_names(cases, NameRules::windows)), "文件名重复: a.pdf");
    EXPECT_TRUE(check_file_names(cases, NameRules::posix));
    const std::vector<std::string> twice = {"x.pdf", "x.pdf"};
    EXPECT_EQ(failure_of(check_file_names(twice, NameRules::posix)), "文件名重复: x.pdf");
}

#ifdef _WIN32
TEST_F(FilesTest, DeviceNamesNeverReachTheFolder) {
    // The valid name comes first, so an empty folder afterwards shows that the names are checked
    // before anything is written.
    const NamedBytes set[] = {{"ok.pdf", bytes_of("a")}, {"nul.pdf", bytes_of("b")}};
    EXPECT_EQ(failure_of(write_files_into(dir, set, Existing::replace)), "文件名无效: nul.pdf");
    EXPECT_TRUE(names().empty());
}
#endif

}  // namespace
}  // namespace zoror::native_io
