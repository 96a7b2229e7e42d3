#include "jpeg.hpp"

#include <gtest/gtest.h>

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
