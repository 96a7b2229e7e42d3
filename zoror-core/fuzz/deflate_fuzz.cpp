// libFuzzer target: the DEFLATE compressor over arbitrary bytes; the
// output must inflate to the input.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "codecs/deflate.hpp"
#include "codecs/inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zoror::ByteView input(data, size);
    const zoror::Bytes compressed = zoror::deflate_raw(input);
    const auto back = zoror::inflate_raw(compressed, size + 1);
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
    return 0;
}
