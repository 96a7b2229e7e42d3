// The PNG reader on arbitrary bytes: it answers a picture whose buffers
// match its size, or a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/png_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = zoror::decode_png(zoror::ByteView(data, size), std::uint64_t(1) << 22);
    if (!image) return 0;
    const std::size_t pixels = std::size_t(image->width) * image->height;
    if (image->samples.size() != pixels * std::size_t(image->channels)) std::abort();
    if (!image->alpha.empty() && image->alpha.size() != pixels) std::abort();
    return 0;
}
