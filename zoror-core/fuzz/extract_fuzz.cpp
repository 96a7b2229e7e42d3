// Extraction from arbitrary bytes: the first two bytes choose the page range,
// the rest is the document. Every file written must open again with the
// selected number of pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "writing/split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t first = data[0] % 8, last = data[1] % 8;
    auto doc = zoror::open(zoror::Bytes(data + 2, data + size));
    if (!doc) return 0;
    const std::uint64_t count = doc->pages.size();
    const std::uint64_t from = first == 0 ? 1 : first;
    const std::uint64_t to = last < count ? last : count;
    const std::uint64_t expected = from <= to ? to - from + 1 : 0;

    auto written = zoror::extract_pages(*doc, first, last);
    if (!written) {
        if (expected != 0) std::abort();
        return 0;
    }
    auto reopened = zoror::open(std::move(*written));
    if (!reopened || reopened->pages.size() != expected) std::abort();
    return 0;
}
