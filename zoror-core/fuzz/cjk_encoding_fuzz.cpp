// A predefined encoding's data file, then the input itself read as a shown
// string through it.
#include <cstddef>
#include <cstdint>

#include "fonts/cjk_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zoror::ByteView bytes(data, size);
    const auto cmap = zoror::read_encoding_data(bytes);
    if (!cmap) return 0;
    std::size_t pos = 0;
    for (int i = 0; pos < bytes.size() && i < 4096; ++i) {
        const std::size_t before = pos;
        const zoror::CharCode code = zoror::next_code((*cmap)->codespace, bytes, pos);
        if (pos <= before || pos > bytes.size()) __builtin_trap();
        (void)zoror::lookup_cid(**cmap, code.code);
    }
    return 0;
}
