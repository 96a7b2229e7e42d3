#include "codecs/jpeg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace zoror {
namespace {

Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/jpeg/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Pnm {
    int width = 0, height = 0, channels = 0;
    Bytes samples;
};

// P5/P6 with maxval 255, as djpeg writes them.
Pnm read_pnm(const Bytes& data) {
    Pnm pnm;
    std::size_t p = 2;
    int fields[3] = {};
    for (int& field : fields) {
        while (std::isspace(data[p])) ++p;
        field = std::atoi(reinterpret_cast<const char*>(&data[p]));
        while (!std::isspace(data[p])) ++p;
    }
    pnm.width = fields[0];
    pnm.height = fields[1];
    pnm.channels = data[1] == '5' ? 1 : 3;
    pnm.samples.assign(data.begin() + std::ptrdiff_t(p) + 1, data.end());
    return pnm;
}

struct Difference {
    double mean = 0;
    int max = 0;
};

Difference compare(const Bytes& a, const Bytes& b, std::size_t count) {
    Difference d;
    long long total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int diff = std::abs(int(a[i]) - int(b[i]));
        total += diff;
        d.max = std::max(d.max, diff);
    }
    d.mean = count ? double(total) / double(count) : 0;
    return d;
}

class JpegAgainstDjpeg : public testing::TestWithParam<const char*> {};

// Every way cjpeg codes the picture decodes to djpeg's samples, up to IDCT
// rounding and chroma upsampling.
TEST_P(JpegAgainstDjpeg, MatchesReferenceSamples) {
    const std::string name = GetParam();
    const auto image = decode_jpeg(read_fixture(name + ".jpg"));
    ASSERT_TRUE(image) << image.error();
    const Pnm ref = read_pnm(read_fixture(name + ".ref"));
    ASSERT_EQ(int(image->width), ref.width);
    ASSERT_EQ(int(image->height), ref.height);
    ASSERT_EQ(image->components, ref.channels);
    ASSERT_EQ(image->samples.size(), ref.samples.size());
    EXPECT_TRUE(image->complete);
    const Difference d = compare(image->samples, ref.samples, ref.samples.size());
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.max, 8);

    // Rows handed to a sink come in order and hold the same samples.
    Bytes streamed;
    std::uint32_t next = 0;
    JpegOptions options;
    options.row_sink = [&](std::uint32_t row, const std::uint8_t* samples) {
        EXPECT_EQ(row, next++);
        streamed.insert(streamed.end(), samples, samples + std::size_t(ref.width) * ref.channels);
    };
    const auto rows = decode_jpeg(read_fixture(name + ".jpg"), options);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->samples.empty());
    EXPECT_EQ(streamed, image->samples);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegAgainstDjpeg,
                         testing::Values("grey-q75", "s420-q75", "s444-q95", "s422-q50",
                                         "s440-q80", "s411-q85", "mixed-q90", "prog420-q85",
                                         "prog444-q40", "proggrey-q90", "restart-q75",
                                         "progrestart-q70", "opt-q60"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The full decode averaged over boxes of factor × factor samples (partial
// boxes at the right and bottom edges), as a reduced decode should come out.
Bytes box_average(const JpegImage& full, int factor) {
    const std::uint32_t w = (full.width + factor - 1) / factor, h = (full.height + factor - 1) / factor;
    const int n = full.components;
    Bytes out(std::size_t(w) * h * n);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) {
                int sum = 0, count = 0;
                for (std::uint32_t sy = y * factor; sy < std::min(full.height, (y + 1) * factor); ++sy)
                    for (std::uint32_t sx = x * factor; sx < std::min(full.width, (x + 1) * factor); ++sx, ++count)
                        sum += full.samples[(std::size_t(sy) * full.width + sx) * n + c];
                out[(std::size_t(y) * w + x) * n + c] = std::uint8_t((sum + count / 2) / count);
            }
    return out;
}

// Mean absolute difference of channel `channel` of two interleaved images.
double channel_difference(const Bytes& a, const Bytes& b, int channels, int channel) {
    long long total = 0;
    std::size_t count = 0;
    for (std::size_t i = std::size_t(channel); i < a.size() && i < b.size(); i += channels, ++count)
        total += std::abs(int(a[i]) - int(b[i]));
    return count ? double(total) / double(count) : 0;
}

// Decoding at 1/2, 1/4 and 1/8 gives the box average of the full decode
// (compared as coded, YCbCr): sizes rounded up, every coding (subsampled
// chroma, progressive, restarts, grey) at every scale. Full-resolution
// components match up to rounding; subsampled ones come out at their own
// resolution where the full decode's upsampling blurs them a little (the
// fixtures' saturated rectangles are the worst case), so they are allowed
// more.
TEST(Jpeg, ReducedDecodeIsTheBoxAverageOfTheFullOne) {
    constexpr double full = 0.7, subsampled = 4.5;
    struct Case {
        const char* name;
        int shift;
        std::array<double, 3> limits;  // mean absolute difference per component
    };
    const Case cases[] = {
        {"grey-q75", 1, {full}},
        {"grey-q75", 3, {full}},
        {"s444-q95", 1, {full, full, full}},
        {"s444-q95", 2, {full, full, full}},
        {"s420-q75", 1, {full, subsampled, subsampled}},
        {"s420-q75", 2, {full, subsampled, subsampled}},
        {"s420-q75", 3, {full, subsampled, subsampled}},
        {"s422-q50", 2, {full, subsampled, subsampled}},
        {"s411-q85", 1, {full, subsampled, subsampled}},
        {"s411-q85", 2, {full, subsampled, subsampled}},
        {"s440-q80", 3, {full, subsampled, subsampled}},
        {"prog420-q85", 2, {full, subsampled, subsampled}},
        {"proggrey-q90", 3, {full}},
        {"progrestart-q70", 1, {full, subsampled, subsampled}},
        {"restart-q75", 3, {full, subsampled, subsampled}},
        {"mixed-q90", 1, {subsampled, full, subsampled}},  // Cb is the full one
        {"mixed-q90", 2, {subsampled, full, subsampled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(1 << c.shift));
        const Bytes data = read_fixture(std::string(c.name) + ".jpg");
        JpegOptions options;
        options.colour_transform = 0;
        const auto whole = decode_jpeg(data, options);
        options.scale_shift = c.shift;
        const auto reduced = decode_jpeg(data, options);
        ASSERT_TRUE(whole && reduced);
        const int factor = 1 << c.shift;
        EXPECT_EQ(reduced->width, (whole->width + factor - 1) / factor);
        EXPECT_EQ(reduced->height, (whole->height + factor - 1) / factor);
        EXPECT_TRUE(reduced->complete);
        const Bytes expected = box_average(*whole, factor);
        ASSERT_EQ(reduced->samples.size(), expected.size());
        for (int k = 0; k < whole->components; ++k)
            EXPECT_LT(channel_difference(reduced->samples, expected, whole->components, k), c.limits[k])
                << "component " << k;
    }
}

TEST(Jpeg, AdobeCmykKeepsTheStoredInkValues) {
    // Adobe-marked CMYK is stored inverted; the samples come out as stored
    // (a PDF undoes that with its Decode array), so they mirror the ink
    // values ImageMagick reports.
    const auto image = decode_jpeg(read_fixture("cmyk.jpg"));
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->components, 4);
    Bytes ink = read_fixture("cmyk.ref");
    ASSERT_EQ(ink.size(), image->samples.size());
    for (auto& v : ink) v = std::uint8_t(255 - v);
    const Difference d = compare(image->samples, ink, ink.size());
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.max, 8);
}

TEST(Jpeg, ColorTransformZeroLeavesYCbCr) {
    const Bytes data = read_fixture("s444-q95.jpg");
    const auto rgb = decode_jpeg(data);
    const auto ycc = decode_jpeg(data, JpegOptions{.colour_transform = 0});
    ASSERT_TRUE(rgb && ycc);
    // Pixel (12, 10) sits in the red rectangle: RGB is red, YCbCr has Cr high.
    const std::size_t at = (10 * 61 + 12) * 3;
    EXPECT_GT(rgb->samples[at], 180);
    EXPECT_LT(rgb->samples[at + 1], 60);
    EXPECT_GT(ycc->samples[at + 2], 200);  // Cr
    EXPECT_LT(ycc->samples[at], 120);      // Y of a dark red
}

TEST(Jpeg, CutOffDataKeepsTheRowsDecoded) {
    for (const char* name : {"s420-q75", "prog420-q85", "restart-q75"}) {
        SCOPED_TRACE(name);
        const Bytes whole = read_fixture(std::string(name) + ".jpg");
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 7 / 10));
        const auto image = decode_jpeg(cut);
        ASSERT_TRUE(image) << image.error();
        EXPECT_FALSE(image->complete);
        ASSERT_EQ(image->samples.size(), std::size_t(61 * 47 * 3));
        if (std::string(name) != "prog420-q85") {
            // Baseline: the first MCU row (16 lines) is whole.
            const Pnm ref = read_pnm(read_fixture(std::string(name) + ".ref"));
            const Difference d = compare(image->samples, ref.samples, 61 * 3 * 14);
            EXPECT_LT(d.mean, 1.0);
        }
        // At a quarter of the size too: the undecoded rest is mid-grey.
        JpegOptions quarter;
        quarter.scale_shift = 2;
        const auto small = decode_jpeg(cut, quarter);
        ASSERT_TRUE(small) << small.error();
        EXPECT_FALSE(small->complete);
        ASSERT_EQ(small->samples.size(), std::size_t(16 * 12 * 3));
        if (std::string(name) != "prog420-q85") EXPECT_EQ(small->samples.back(), 128);
    }
}

TEST(Jpeg, ReadsTheFrameHeaderAlone) {
    const auto info = read_jpeg_info(read_fixture("prog420-q85.jpg"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, 61u);
    EXPECT_EQ(info->height, 47u);
    EXPECT_EQ(info->components, 3);
    EXPECT_TRUE(info->progressive);
}

// SOI, then a frame header of the given marker, size and component count.
Bytes frame_only(std::uint8_t sof, int width, int height, int components) {
    Bytes b = {0xFF, 0xD8, 0xFF, sof, 0, std::uint8_t(8 + 3 * components), 8,
               std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
               std::uint8_t(width), std::uint8_t(components)};
    for (int i = 0; i < components; ++i) {
        b.push_back(std::uint8_t(i + 1));
        b.push_back(0x11);
        b.push_back(0);
    }
    return b;
}

TEST(Jpeg, RefusesWhatItCannotDecode) {
    struct Case {
        const char* what;
        Bytes data;
        const char* message;
    };
    JpegOptions small;
    small.max_samples = 1 << 20;
    const Case cases[] = {
        {"empty", {}, "不是 JPEG 数据"},
        {"png", {0x89, 'P', 'N', 'G'}, "不是 JPEG 数据"},
        {"no scan", frame_only(0xC0, 8, 8, 1), "JPEG 没有图像数据"},
        {"lossless", frame_only(0xC3, 8, 8, 1), "不支持的 JPEG 编码方式"},
        {"arithmetic", frame_only(0xC9, 8, 8, 3), "不支持的 JPEG 编码方式"},
        {"zero width", frame_only(0xC0, 0, 8, 1), "JPEG 尺寸无效"},
        {"two components", frame_only(0xC0, 8, 8, 2), "不支持的 JPEG 分量数"},
        {"huge", frame_only(0xC0, 60000, 60000, 3), "图像过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = decode_jpeg(c.data, small);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), c.message);
    }
}

}  // namespace
}  // namespace zoror
