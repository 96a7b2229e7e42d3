// Baseline JPEG encoding: grey or RGB pixels (the latter as YCbCr, chroma
// at full or half resolution), quantisation tables of the usual base scaled
// by quality, Huffman tables built for each image.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "syntax/object.hpp"

namespace zoror {

struct JpegEncodeOptions {
    int quality = 85;               // 1..100, clamped
    bool subsample_chroma = true;   // 4:2:0; false keeps 4:4:4
};

// `pixels`: rows from the top, `components` (1 grey, 3 RGB) bytes a pixel.
// "图像尺寸无效" for a side of 0 or above 65535, "像素数据长度不符" when
// the pixels are fewer or more than the size says, "不支持的颜色分量数" for
// other component counts.
std::expected<Bytes, std::string> encode_jpeg(ByteView pixels, std::uint32_t width, std::uint32_t height,
                                              int components, const JpegEncodeOptions& options = {});

}  // namespace zoror
