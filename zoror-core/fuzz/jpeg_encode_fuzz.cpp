// libFuzzer target: the JPEG encoder over arbitrary pixels, sizes and
// settings (taken from the first bytes); what it writes must decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/jpeg.hpp"
#include "codecs/jpeg_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t width = 1 + data[0] % 64;
    const int components = data[1] & 1 ? 3 : 1;
    zoror::JpegEncodeOptions options;
    options.quality = data[2] % 101;
    options.subsample_chroma = (data[1] & 2) != 0;
    const zoror::ByteView pixels(data + 4, size - 4);
    const std::size_t row = std::size_t(width) * components;
    const auto height = static_cast<std::uint32_t>(pixels.size() / row);
    // Mismatched lengths must be refused, never read past.
    const bool exact = (data[3] & 1) != 0;
    const auto jpeg = zoror::encode_jpeg(exact ? pixels.first(height * row) : pixels, width, height, components, options);
    if (exact && height > 0 && !jpeg) std::abort();
    if (jpeg) {
        const auto decoded = zoror::decode_jpeg(*jpeg);
        if (!decoded || !decoded->complete || decoded->width != width || decoded->height != height) std::abort();
    }
    return 0;
}
