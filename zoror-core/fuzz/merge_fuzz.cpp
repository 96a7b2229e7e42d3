// Merging documents cut from arbitrary bytes at each "%%NEXT%%". Every
// merged file must open again with all the pages of the inputs that opened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "writing/split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kSeparator = "%%NEXT%%";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<zoror::Document> docs;
    std::uint64_t pages = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4 && start <= input.size(); ++part) {
        std::size_t end = input.find(kSeparator, start);
        if (end == std::string_view::npos) end = input.size();
        auto doc = zoror::open(zoror::Bytes(data + start, data + end));
        if (doc) {
            pages += doc->pages.size();
            docs.push_back(std::move(*doc));
        }
        start = end + kSeparator.size();
    }
    auto merged = zoror::merge_documents(docs);
    if (!merged) {
        if (!docs.empty()) std::abort();
        return 0;
    }
    if (merged->page_count != pages) std::abort();
    auto reopened = zoror::open(std::move(merged->bytes));
    if (!reopened || reopened->pages.size() != pages) std::abort();
    return 0;
}
