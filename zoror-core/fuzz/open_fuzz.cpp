// Opens arbitrary bytes as a document and touches everything it exposes.
#include <cstddef>
#include <cstdint>

#include "file/document.hpp"

// Opens the input, loads every object number in the cross-reference table with generation 0, then
// resolves each page's Contents. Sizes and variant indexes are summed into one counter so that the
// results are used.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = zoror::open(zoror::Bytes(data, data + size));
    if (!doc) return 0;
    std::size_t seen = doc->title.size() + doc->pages.size();
    std::vector<std::uint32_t> numbers;
    // Numbers are copied out first, so no iterator into xref is held while get_object works on the
    // document.
    for (const auto& [number, offset] : doc->xref) numbers.push_back(number);
    for (const std::uint32_t number : numbers) {
        if (auto object = zoror::get_object(*doc, number, 0)) seen += object->index();
    }
    for (std::size_t i = 0; i < doc->pages.size(); ++i) {
        const zoror::Page& page = zoror::page_at(*doc, i);
        if (const zoror::Object* contents = zoror::get(page.node, "Contents"))
            if (auto resolved = zoror::resolve(*doc, *contents)) seen += resolved->index();
    }
    (void)seen;
    return 0;
}
