// A character collection's CID -> Unicode data file, then every CID its
// ranges name (and their neighbours) looked up.
#include <cstddef>
#include <cstdint>

#include "fonts/cjk_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto cmap = zoror::read_cid_text_data(zoror::ByteView(data, size));
    if (!cmap) return 0;
    std::u32string scratch;
    for (const zoror::CMapRange& range : (*cmap)->text) {
        if (range.first.empty() || range.low > range.high) __builtin_trap();
        for (std::uint32_t cid : {range.low - 1, range.low, range.high, range.high + 1})
            (void)zoror::lookup_text(**cmap, cid, scratch);
    }
    return 0;
}
