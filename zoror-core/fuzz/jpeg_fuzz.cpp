// libFuzzer target: the JPEG decoder over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zoror::JpegOptions options;
    options.max_samples = std::uint64_t(1) << 20;  // bigger pictures only take longer
    (void)zoror::decode_jpeg(zoror::ByteView(data, size), options);
    // Reduced decoding too, at a scale the input's length picks.
    if (size % 4 != 0) {
        options.scale_shift = int(size % 4);
        (void)zoror::decode_jpeg(zoror::ByteView(data, size), options);
    }
    (void)zoror::read_jpeg_info(zoror::ByteView(data, size));
    return 0;
}
