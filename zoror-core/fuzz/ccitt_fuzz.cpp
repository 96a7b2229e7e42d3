// libFuzzer target: the fax decoder, its parameters taken from the first bytes.
#include <cstddef>
#include <cstdint>

#include "codecs/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    zoror::FaxParams p;
    p.k = int(data[0] % 3) - 1;  // Group 4, Group 3 1-D, Group 3 2-D
    p.encoded_byte_align = data[0] & 0x10;
    p.black_is_1 = data[0] & 0x20;
    p.end_of_block = !(data[0] & 0x40);
    p.columns = 1 + (data[1] | (data[2] & 0x0F) << 8);
    p.rows = data[3] & 0x80 ? 0 : data[3];
    (void)zoror::decode_ccitt(zoror::ByteView(data + 4, size - 4), p, 4 << 20);
    return 0;
}
