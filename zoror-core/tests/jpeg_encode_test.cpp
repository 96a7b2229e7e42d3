/*
 * Checks encode_jpeg by round trip: a computed picture is encoded, read back by the external djpeg
 * and by decode_jpeg, and each result is held against the original as a PSNR in decibels. Two
 * decoders are used because a mistake shared by encode_jpeg and decode_jpeg would still show in
 * djpeg's samples. Two smaller tests compare file sizes between settings and check the message for
 * each kind of refused input.
 */
#include "codecs/jpeg_encode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/jpeg.hpp"

namespace zoror {
namespace {

// A photograph stand-in: smooth shading, fine texture and one hard edge.
Bytes picture(std::uint32_t width, std::uint32_t height, int components) {
    Bytes out;
    out.reserve(std::size_t(width) * height * components);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // The shading runs from 60 towards 180, with a wave of at most 40 either way. c
                // shifts the phase of the wave, so the components differ and the chroma has detail
                // to lose.
                double v = 60 + 120.0 * x / width + 40 * std::sin((x + 2 * c * y) * 0.05) * std::cos(y * 0.04);
                if (x > width / 2 && y > height / 3) v = 220 - c * 40;
                out.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
            }
    return out;
}

double psnr(const Bytes& a, const Bytes& b) {
    // 0 lies below each min_psnr in the table, so a wrong length or an empty decode fails the
    // comparison.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical samples would otherwise divide by zero below.
    if (sum == 0) return 99;
    // If all samples are off by 3, the mean square is 9 and the result 10 * log10(65025 / 9),
    // about 38.6 dB, just over the 38 that the first rows ask for.
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// The samples djpeg reads from `jpeg` (PNM without its header).
Bytes djpeg_samples(const Bytes& jpeg, std::uint32_t& width, std::uint32_t& height) {
    // mkstemp writes the name it picks over the X's, so this has to be a writable array.
    char name[] = "/tmp/jpeg_encode_testXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    if (write(fd, jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size())) return {};
    close(fd);
    const std::string command = std::string("djpeg -pnm ") + name;
    Bytes pnm;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) pnm.insert(pnm.end(), buffer, buffer + n);
        pclose(pipe);
    }
    std::remove(name);
    // "P5\nW H\n255\n" or P6.
    std::size_t p = 2;
    int fields[3] = {};
    for (int& field : fields) {
        while (p < pnm.size() && std::isspace(pnm[p])) ++p;
        field = std::atoi(reinterpret_cast<const char*>(&pnm[p]));
        while (p < pnm.size() && !std::isspace(pnm[p])) ++p;
    }
    if (p >= pnm.size()) return {};
    width = static_cast<std::uint32_t>(fields[0]);
    height = static_cast<std::uint32_t>(fields[1]);
    // p stands on the single whitespace byte after the maxval. Exactly one byte is skipped,
    // because the first sample may itself have the value of a space or newline.
    return Bytes(pnm.begin() + static_cast<std::ptrdiff_t>(p) + 1, pnm.end());
}

TEST(EncodeJpeg, DjpegAndOurDecoderReadItBackFaithfully) {
    ASSERT_EQ(std::system("command -v djpeg >/dev/null"), 0) << "djpeg (libjpeg-turbo-progs) is needed";
    // Neither 203 nor 157 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly filled, while 64 x 48 divides evenly.
    const struct {
        const char* name;
        std::uint32_t width, height;
        int components;
        bool subsample;
        int quality;
        double min_psnr;
    } cases[] = {
        {"grey", 203, 157, 1, true, 90, 38},
        {"colour 4:2:0", 203, 157, 3, true, 90, 38},
        {"colour 4:4:4", 64, 48, 3, false, 90, 38},
        {"one pixel", 1, 1, 3, true, 90, 38},
        // Mostly one hard colour edge at half chroma resolution: cjpeg's
        // own output of this picture reads back at 31 dB.
        {"odd edges", 17, 9, 3, true, 90, 30},
        {"lowest quality still decodes", 120, 80, 3, true, 1, 15},
        {"highest quality", 120, 80, 1, true, 100, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels = picture(c.width, c.height, c.components);
        const auto jpeg = encode_jpeg(pixels, c.width, c.height, c.components, {c.quality, c.subsample});
        ASSERT_TRUE(jpeg) << jpeg.error();
        std::uint32_t w = 0, h = 0;
        const Bytes theirs = djpeg_samples(*jpeg, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_GE(psnr(theirs, pixels), c.min_psnr);
        const auto ours = decode_jpeg(*jpeg);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_TRUE(ours->complete);
        EXPECT_GE(psnr(ours->samples, pixels), c.min_psnr);
    }
}

TEST(EncodeJpeg, LowerQualityGivesSmallerFiles) {
    const Bytes pixels = picture(256, 256, 3);
    const auto high = encode_jpeg(pixels, 256, 256, 3, {90, true});
    const auto low = encode_jpeg(pixels, 256, 256, 3, {40, true});
    const auto full_chroma = encode_jpeg(pixels, 256, 256, 3, {90, false});
    ASSERT_TRUE(high && low && full_chroma);
    EXPECT_LT(low->size(), high->size());
    EXPECT_LT(high->size(), full_chroma->size());
    EXPECT_LT(high->size(), pixels.size() / 4);
}

TEST(EncodeJpeg, RefusesInconsistentInput) {
    const Bytes four(4 * 3, 0);
    // In the first three rows the size equals width * height * components, so the length check
    // cannot be what refuses them. The last two do test the length: 11 bytes where 12 are needed,
    // and 12 where 6 are.
    const struct {
        const char* name;
        std::uint32_t width, height;
        int components;
        std::size_t size;
        const char* message;
    } cases[] = {
        {"zero width", 0, 2, 3, 0, "图像尺寸无效"},
        {"too high", 1, 70000, 1, 70000, "图像尺寸无效"},
        {"four components", 1, 1, 4, 4, "不支持的颜色分量数"},
        {"too few pixels", 2, 2, 3, 11, "像素数据长度不符"},
        {"too many pixels", 1, 2, 3, 12, "像素数据长度不符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels(c.size, 7);
        const auto jpeg = encode_jpeg(pixels, c.width, c.height, c.components);
        ASSERT_FALSE(jpeg);
        EXPECT_EQ(jpeg.error(), c.message);
    }
}

}  // namespace
}  // namespace zoror
