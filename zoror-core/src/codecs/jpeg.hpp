// JPEG (DCTDecode) decoding: baseline and progressive Huffman-coded DCT,
// 8-bit samples, any sampling factors, restart intervals; YCbCr and YCCK
// turned into RGB and CMYK as the Adobe marker or ColorTransform asks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "syntax/object.hpp"

namespace zoror {

struct JpegInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;  // 1 grey, 3 RGB/YCbCr, 4 CMYK/YCCK
    bool progressive = false;
};

struct JpegImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    std::vector<std::uint8_t> samples;  // interleaved, rows from the top
    bool complete = true;               // false when the data ended early
};

struct JpegOptions {
    // PDF ColorTransform: 1 converts YCbCr/YCCK, 0 leaves the samples as
    // coded; an Adobe marker in the data wins. Absent: 1 for three
    // components, 0 for four.
    std::optional<int> colour_transform;
    // Refuse images with more samples (width × height × components).
    std::uint64_t max_samples = std::uint64_t(256) << 20;
    // 1, 2 or 3: decode at 1/2, 1/4 or 1/8 of the size (rounded up), each
    // sample the average of the full-size samples it stands for; for
    // pictures drawn smaller than they are.
    int scale_shift = 0;
    // When set, each finished row (interleaved samples, top row 0) goes here
    // as soon as it is decoded and the image's samples stay empty: for
    // callers that consume rows without holding the whole picture.
    std::function<void(std::uint32_t row, const std::uint8_t* samples)> row_sink;
};

// The frame header alone: size and component count, without decoding.
std::expected<JpegInfo, std::string> read_jpeg_info(ByteView data);

// Whole image. Data that ends early (or is damaged mid-scan) still gives
// the image with what was decoded so far; complete is then false.
std::expected<JpegImage, std::string> decode_jpeg(ByteView data, const JpegOptions& options = {});

// DCTDecode as a stream filter: the samples, interleaved, 8 bits each.
// Parameters: ColorTransform.
std::expected<Bytes, std::string> dct_filter(ByteView data, const Dictionary* params);

}  // namespace zoror
