// PNG decoding for pictures turned into pages: every colour type and bit
// depth, interlaced or not, read into 8-bit samples with the alpha (from an
// alpha channel or tRNS) apart.
#pragma once

#include <cstdint>

#include "syntax/object.hpp"

namespace zoror {

struct PngInfo {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0;
    int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    bool interlaced = false;
    bool has_transparency = false;  // a tRNS chunk
    double dpi_x = 0, dpi_y = 0;    // from pHYs in metres; 0 when not given
    Bytes palette;                  // PLTE: RGB triples
    Bytes transparency;             // tRNS as stored
    Bytes image_data;               // the IDAT chunks joined: a zlib stream
};

struct PngImage {
    std::uint32_t width = 0, height = 0;
    int channels = 0;  // 1 grey or 3 RGB (palettes are expanded)
    Bytes samples;     // interleaved, 8 bits each, rows from the top
    Bytes alpha;       // one byte per pixel; empty when the picture is opaque
};

inline constexpr std::uint64_t kMaxPngPixels = std::uint64_t(64) << 20;

// Chunks only, nothing inflated. "不是 PNG 文件", "PNG 文件已损坏".
std::expected<PngInfo, std::string> read_png_info(ByteView data);

// The whole picture. Pictures past `max_pixels` fail with "PNG 图片过大".
std::expected<PngImage, std::string> decode_png(ByteView data, std::uint64_t max_pixels = kMaxPngPixels);

}  // namespace zoror
