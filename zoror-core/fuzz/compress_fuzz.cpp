// Compression of arbitrary bytes: the first byte chooses lossless or
// picture re-encoding, the rest is the document. Every file written must
// open again with as many pages as the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "writing/compress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto doc = zoror::open(zoror::Bytes(data + 1, data + size));
    if (!doc) return 0;
    zoror::CompressOptions options;
    if (data[0] & 1) options.images = zoror::ImageRecompression{1 + data[0] % 100, 36 + data[0] * 2};
    auto written = zoror::compress_document(*doc, options);
    if (!written) return 0;
    auto reopened = zoror::open(std::move(*written));
    if (!reopened || reopened->pages.size() != doc->pages.size()) std::abort();
    return 0;
}
