// Images on the page: image XObjects and inline images decoded to RGBA
// (samples, Decode arrays, colour spaces, stencil masks, colour-key and
// stencil Masks, soft masks with Matte), a per-render cache, and painting
// through the CTM with smooth scaling.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/canvas.hpp"
#include "file/document.hpp"

namespace zoror {

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Alpha only, painted in the fill colour (ImageMask).
    bool stencil = false;
    // Bytes per sample: 1 is an opaque grey level (the alpha of a stencil),
    // 3 opaque RGB, 4 RGB premultiplied by alpha. Scans stay one byte a
    // sample instead of four.
    int channels = 4;
    // Rows from the top (the image's first row is the top edge of the unit
    // square).
    std::vector<std::uint8_t> samples;
    // 1: one channel packed a bit a sample (rows padded to whole bytes), bit
    // b standing for levels[b]; fax scans and stencils stay this small.
    int bits = 8;
    std::array<std::uint8_t, 2> levels = {0, 255};
    // Decoded at 1/2^reduced of its size (a JPEG drawn smaller than it
    // is); 0: every sample.
    int reduced = 0;
};

// Device pixels an image covers along its width and along its height;
// zero: not known (decode every sample).
struct DrawnSize {
    double width = 0, height = 0;
};

// The unit square's sides through `unit_to_device`.
DrawnSize drawn_size(const Matrix& unit_to_device);

// Sample `index` (row-major) as premultiplied RGBA; a stencil gives black
// with its alpha.
std::array<std::uint8_t, 4> sample_rgba(const DecodedImage& image, std::size_t index);

// One decoded image may take this much (RGBA bytes); larger declarations
// fail with "图像过大" before anything is allocated. 192 MiB holds an A4
// page scanned at 600 dpi.
inline constexpr std::uint64_t max_image_bytes = std::uint64_t(192) << 20;

// Decoded image XObjects of one document, by reference, up to a budget;
// past it the oldest entries go first.
struct ImageCache {
    std::uint64_t budget = std::uint64_t(256) << 20;
    std::uint64_t used = 0;
    std::map<ObjectRef, std::shared_ptr<const DecodedImage>> entries;
    std::vector<ObjectRef> order;  // insertion order, for eviction
};

// The image XObject `xobject` (a stream, or a reference to one; the cache
// is consulted for references). `resources` names colour spaces. A JPEG
// drawn at `drawn` may come out reduced (1/2, 1/4, 1/8), keeping at least
// as many samples as pixels each way; a cached copy with too few samples
// for `drawn` is decoded again.
std::expected<std::shared_ptr<const DecodedImage>, std::string> load_image(
    Document& doc, const Object& xobject, const Dictionary* resources, ImageCache* cache,
    DrawnSize drawn = {});

// An inline image: its dictionary as written (abbreviated keys and names
// allowed) and its data bytes.
std::expected<DecodedImage, std::string> load_inline_image(Document& doc, const Dictionary& dict,
                                                           ByteView data,
                                                           const Dictionary* resources);

struct ImagePaint {
    Colour fill = opaque_black;  // stencil masks paint in this colour
    double alpha = 1;
    const CoverageMask* clip = nullptr;  // null: everywhere
};

// Paints `image` on the unit square mapped by `unit_to_device` (user space
// through the CTM to device pixels). Drawn smaller than its samples, each
// pixel averages the samples it covers; drawn larger, samples are blended
// bilinearly. Source-over, inside `clip`.
void paint_image(Canvas& canvas, const DecodedImage& image, const Matrix& unit_to_device,
                 const ImagePaint& paint);

}  // namespace zoror
