/*
 * Parses a PNG file and decodes it to 8-bit grey or RGB samples with an optional separate alpha
 * plane. read_png_info walks the chunks, checks their structure and joins the compressed data;
 * decode_png calls it first, works out the exact raw size, inflates, and undoes the row filters in
 * place. Each restored row then goes through Expander, which places its pixels in the image.
 * Interlaced files take the same path once per pass, all passes lying one after another in a
 * single buffer.
 */
#include "codecs/png_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/inflate.hpp"
#include "codecs/png.hpp"

namespace zoror {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr const char* kDamaged = "PNG 文件已损坏";

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Samples per pixel as stored in the file. Palette images count as 1, since a pixel is just an
// index.
int channels_of(int colour_type) {
    switch (colour_type) {
        case 0: case 3: return 1;
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

// Besides enforcing the PNG combinations, this keeps later arithmetic valid: the shifts in
// sample_at and the divisor in Expander::to8 rely on depths of 1, 2, 4, 8 or 16.
bool valid_depth(int colour_type, int depth) {
    switch (colour_type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2: case 4: case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Picks whichever of left (a), above (b) and upper left (c) lies closest to a + b - c. Ties must
// be settled in the order a, b, c to match the encoder. For a = 10, b = 20, c = 15 the estimate is
// 15, so c is chosen.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the row filters of one pass in place; `rows` holds each row's
// filter byte followed by its bytes.
bool unfilter(std::uint8_t* rows, std::size_t row_bytes, std::uint32_t height, std::size_t bpp) {
    // Stays null for the first row of a pass, where the row above counts as zeros.
    const std::uint8_t* previous = nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = rows + std::size_t(y) * (row_bytes + 1);
        const std::uint8_t filter = row[0];
        std::uint8_t* cur = row + 1;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // Filters work on restored bytes, so rows go from top to bottom and bytes from left to
            // right: cur[i - bpp] and the previous row are already final here. The sums wrap
            // modulo 256 through the casts.
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int b = previous ? previous[i] : 0;
            const int c = previous && i >= bpp ? previous[i - bpp] : 0;
            switch (filter) {
                case 0: break;
                case 1: cur[i] = static_cast<std::uint8_t>(cur[i] + a); break;
                case 2: cur[i] = static_cast<std::uint8_t>(cur[i] + b); break;
                case 3: cur[i] = static_cast<std::uint8_t>(cur[i] + ((a + b) >> 1)); break;
                case 4: cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(a, b, c)); break;
                default: return false;
            }
        }
        previous = cur;
    }
    return true;
}

// Starting offset and step of an interlace pass. Sample (x, y) of the pass belongs at (x0 + x *
// dx, y0 + y * dy) in the image.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7{{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// How many columns or rows a pass holds, rounded up. With start 4 and step 8, a width of 5 gives 1
// and a width of 4 gives 0, an empty pass.
std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// Sample `index` of a row of `depth`-bit samples, scaled to 8 bits unless
// it is a palette index.
std::uint16_t sample_at(const std::uint8_t* row, std::size_t index, int depth) {
    switch (depth) {
        case 16: return static_cast<std::uint16_t>(row[2 * index] << 8 | row[2 * index + 1]);
        case 8: return row[index];
        default: {
            // Small samples are packed from the high bit down. At depth 2, index 5 starts at bit
            // 10, so it is read from byte 1 with a shift of 8 - 2 - 2 = 4.
            const std::size_t bit = index * std::size_t(depth);
            const int shift = 8 - depth - int(bit % 8);
            return static_cast<std::uint16_t>((row[bit / 8] >> shift) & ((1 << depth) - 1));
        }
    }
}

// Converts decoded samples to output pixels. It keeps references to info and image, so both must
// outlive it, and the sample and alpha buffers must have their full size before put is called.
class Expander {
public:
    Expander(const PngInfo& info, PngImage& image) : info_(info), image_(image) {
        // For grey and RGB, tRNS holds one colour to be made transparent; for palette images it
        // holds alpha values by index, which put reads directly.
        if (info.has_transparency && info.colour_type != 3 && info.transparency.size() >= 2) key_ = info.transparency;
    }

    // Puts pixel (x, y) from sample position `i` of a decoded row.
    void put(const std::uint8_t* row, std::size_t i, std::uint32_t x, std::uint32_t y) {
        const std::size_t pixel = std::size_t(y) * info_.width + x;
        const int depth = info_.bit_depth;
        const int n = channels_of(info_.colour_type);
        std::uint16_t raw[4];
        for (int c = 0; c < n; ++c) raw[c] = sample_at(row, i * n + c, depth);
        std::uint8_t* out = image_.samples.data() + pixel * image_.channels;
        std::uint8_t alpha = 255;
        if (info_.colour_type == 3) {
            const std::size_t entry = raw[0];
            // An index beyond the palette leaves the pixel at the zeros the buffer was filled
            // with. Indices beyond tRNS stay opaque, because that chunk may be shorter than the
            // palette.
            if (3 * entry + 2 < info_.palette.size()) std::memcpy(out, info_.palette.data() + 3 * entry, 3);
            if (entry < info_.transparency.size()) alpha = info_.transparency[entry];
        } else {
            const int colours = info_.colour_type == 2 || info_.colour_type == 6 ? 3 : 1;
            for (int c = 0; c < colours; ++c) out[c] = to8(raw[c]);
            // The key is compared with raw samples, before to8: two 16-bit values differing only
            // in their low byte would look equal afterwards.
            if (info_.colour_type == 4 || info_.colour_type == 6) alpha = to8(raw[colours]);
            else if (!key_.empty() && matches_key(raw, colours)) alpha = 0;
        }
        if (!image_.alpha.empty()) image_.alpha[pixel] = alpha;
    }

private:
    std::uint8_t to8(std::uint16_t value) const {
        switch (info_.bit_depth) {
            case 16: return static_cast<std::uint8_t>(value >> 8);
            case 8: return static_cast<std::uint8_t>(value);
            // Stretches small depths over the whole range: at depth 4 the value 7 becomes 7 * 255
            // / 15 = 119, and the maximum 15 becomes 255.
            default: return static_cast<std::uint8_t>(value * 255 / ((1 << info_.bit_depth) - 1));
        }
    }
    bool matches_key(const std::uint16_t* raw, int colours) const {
        // The key stores two bytes per colour at any bit depth, so RGB needs six. A shorter one
        // matches no pixel.
        if (key_.size() < std::size_t(2 * colours)) return false;
        for (int c = 0; c < colours; ++c)
            if (raw[c] != (key_[2 * c] << 8 | key_[2 * c + 1])) return false;
        return true;
    }

    const PngInfo& info_;
    PngImage& image_;
    Bytes key_;
};

}  // namespace

std::expected<PngInfo, std::string> read_png_info(ByteView data) {
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return std::unexpected("不是 PNG 文件");
    PngInfo info;
    bool header = false, end = false;
    std::size_t at = 8;
    while (!end) {
        // at never passes the end of the data, so the subtraction cannot wrap. 12 bytes is the
        // smallest chunk: length, type and CRC with no body. Data that stops before IEND ends up
        // here as damaged.
        if (data.size() - at < 12) return std::unexpected(kDamaged);
        const std::uint32_t length = be32(data.data() + at);
        if (length > data.size() - at - 12) return std::unexpected(kDamaged);
        const std::uint8_t* type = data.data() + at + 4;
        const std::uint8_t* body = type + 4;
        // Bit 0x20 of the first letter is clear for upper case, which marks a chunk the reader
        // must understand. The CRC comparison applies to these chunks and covers type and body;
        // unknown chunks with a lower-case first letter are skipped.
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && crc32_update(0, type, length + 4) != be32(body + length)) return std::unexpected(kDamaged);
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (!header && name != "IHDR") return std::unexpected(kDamaged);
        if (name == "IHDR") {
            if (header || length != 13) return std::unexpected(kDamaged);
            header = true;
            info.width = be32(body);
            info.height = be32(body + 4);
            info.bit_depth = body[8];
            info.colour_type = body[9];
            info.interlaced = body[12] == 1;
            if (info.width == 0 || info.height == 0 || info.width > 0x7FFFFFFF || info.height > 0x7FFFFFFF ||
                !valid_depth(info.colour_type, info.bit_depth) || body[10] != 0 || body[11] != 0 || body[12] > 1)
                return std::unexpected(kDamaged);
        } else if (name == "PLTE") {
            if (length % 3 != 0 || length > 768) return std::unexpected(kDamaged);
            info.palette.assign(body, body + length);
        } else if (name == "tRNS") {
            info.has_transparency = true;
            info.transparency.assign(body, body + length);
        } else if (name == "pHYs" && length == 9 && body[8] == 1) {
            // Dots per metre are whole numbers: 150 dpi is stored as 5906.
            info.dpi_x = std::round(be32(body) * 0.254) / 10;
            info.dpi_y = std::round(be32(body + 4) * 0.254) / 10;
        } else if (name == "IDAT") {
            // The compressed stream may be split between IDAT chunks at any byte, so the pieces
            // are joined before anything reads them.
            info.image_data.insert(info.image_data.end(), body, body + length);
        } else if (name == "IEND") {
            end = true;
        } else if (critical) {
            return std::unexpected(kDamaged);  // a critical chunk this reader does not know
        }
        at += std::size_t(length) + 12;
    }
    if (info.colour_type == 3 && info.palette.empty()) return std::unexpected(kDamaged);
    // decode_png reads the two zlib header bytes without a further size check and relies on this.
    if (info.image_data.size() < 2) return std::unexpected(kDamaged);
    return info;
}

std::expected<PngImage, std::string> decode_png(ByteView data, std::uint64_t max_pixels) {
    auto read = read_png_info(data);
    if (!read) return std::unexpected(std::move(read.error()));
    const PngInfo& info = *read;
    const std::uint64_t pixels = std::uint64_t(info.width) * info.height;
    // Checked before inflating and before the image buffers are allocated, since a tiny file can
    // claim a huge size.
    if (pixels > max_pixels) return std::unexpected("PNG 图片过大");

    const int channels = channels_of(info.colour_type);
    const std::size_t bits_per_pixel = std::size_t(channels) * std::size_t(info.bit_depth);
    // Distance in bytes to the matching byte of the pixel on the left, as the filters use it.
    // Pixels smaller than a byte use 1; 16-bit RGBA uses 8.
    const std::size_t bpp = std::max<std::size_t>(1, bits_per_pixel / 8);
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
    const auto row_bytes = [&](std::uint32_t width) { return (std::size_t(width) * bits_per_pixel + 7) / 8; };
    std::size_t expected = 0;
    if (info.interlaced) {
        for (const Pass& pass : kAdam7) {
            const std::uint32_t w = pass_extent(info.width, pass.x0, pass.dx), h = pass_extent(info.height, pass.y0, pass.dy);
            // Empty passes contribute nothing, not even filter bytes. The extra 1 per row is the
            // filter byte.
            if (w > 0 && h > 0) expected += (row_bytes(w) + 1) * h;
        }
    } else {
        expected = (row_bytes(info.width) + 1) * info.height;
    }
    if (expected > (std::size_t{256} << 20)) return std::unexpected("PNG 图片过大");
    // zlib header check: the low four bits name the method, 8 for DEFLATE, and both bytes read as
    // one big-endian number must divide by 31. For 0x78 0x9C that is 30876 = 31 * 996.
    if ((info.image_data[0] & 0x0F) != 8 || (info.image_data[0] << 8 | info.image_data[1]) % 31 != 0)
        return std::unexpected(kDamaged);
    auto raw = inflate_raw(ByteView(info.image_data).subspan(2), expected);
    // The passes below step through exactly expected bytes, so a shorter result must be refused
    // here.
    if (!raw || raw->size() < expected) return std::unexpected(kDamaged);

    PngImage image;
    image.width = info.width;
    image.height = info.height;
    image.channels = info.colour_type == 0 || info.colour_type == 4 ? 1 : 3;
    image.samples.assign(pixels * image.channels, 0);
    const bool alpha = info.colour_type == 4 || info.colour_type == 6 || info.has_transparency;
    // A non-empty alpha plane is also the signal for Expander::put to store alpha.
    if (alpha) image.alpha.assign(pixels, 255);
    Expander expand(info, image);

    // Start of the next unread pass. decode_pass moves it forward, so passes must be decoded in
    // the order in which the file stores them.
    std::uint8_t* rows = raw->data();
    const auto decode_pass = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) -> bool {
        const std::uint32_t w = pass_extent(info.width, x0, dx), h = pass_extent(info.height, y0, dy);
        if (w == 0 || h == 0) return true;
        const std::size_t bytes = row_bytes(w);
        // The whole pass is unfiltered before its pixels are spread out. Each pass is filtered as
        // an image of its own, with no row above its first.
        if (!unfilter(rows, bytes, h, bpp)) return false;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = rows + std::size_t(y) * (bytes + 1) + 1;
            for (std::uint32_t x = 0; x < w; ++x) expand.put(row, x, x0 + x * dx, y0 + y * dy);
        }
        rows += (bytes + 1) * h;
        return true;
    };
    bool good = true;
    if (info.interlaced) {
        // After a failed pass the short circuit skips the rest, because rows was not advanced and
        // no longer points at the next pass.
        for (const Pass& pass : kAdam7) good = good && decode_pass(pass.x0, pass.y0, pass.dx, pass.dy);
    } else {
        good = decode_pass(0, 0, 1, 1);
    }
    if (!good) return std::unexpected(kDamaged);
    // A tRNS that hides nothing leaves the picture opaque.
    if (alpha && std::all_of(image.alpha.begin(), image.alpha.end(), [](std::uint8_t a) { return a == 255; }))
        image.alpha.clear();
    return image;
}

}  // namespace zoror
