// Page labels from arbitrary bytes: one label per page when there are any,
// each of bounded length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "file/page_labels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = zoror::open(zoror::Bytes(data, data + size));
    if (!doc) return 0;
    const auto labels = zoror::read_page_labels(*doc);
    if (!labels) return 0;
    if (labels->size() != doc->pages.size()) std::abort();
    for (const std::string& label : *labels)
        if (label.size() > 1024) std::abort();
    return 0;
}
