/*
 * Checks the PNG decoder against fixtures on disk, then against damaged input. The first test
 * decodes each picture and compares it with the bytes stored beside it; the second derives its bad
 * inputs in memory from one good file, so each differs from a readable PNG in a known place. Both
 * load their data through the same helper and expect errors to come back as values carrying a
 * message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "codecs/png_reader.hpp"

namespace zoror {
namespace {

// A file that cannot be opened yields empty Bytes, not an error, so callers check for emptiness
// before they trust a result.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/pictures/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each fixture beside the samples its maker computed from the same pixels
// (make.py): every colour type and depth, both interlacing methods, all
// five row filters, IDAT split around another chunk.
TEST(DecodePng, GivesTheSamplesAndAlphaItsMakerWrote) {
    const struct {
        const char* name;
        int channels;
        bool alpha;
    } cases[] = {
        {"grey1", 1, false},         {"grey2", 1, false},         {"grey4", 1, false},
        {"grey16-interlaced", 1, false}, {"rgb8", 3, false},      {"rgb16-key", 3, true},
        {"palette4-trns", 3, true},  {"palette8", 3, false},      {"greyalpha8", 1, true},
        {"rgba8-interlaced", 3, true}, {"rgba16", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = fixture(std::string(c.name) + ".png");
        const Bytes expected = fixture(std::string(c.name) + ".expect");
        ASSERT_FALSE(png.empty());
        auto image = decode_png(png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 13u);
        EXPECT_EQ(image->height, 9u);
        EXPECT_EQ(image->channels, c.channels);
        EXPECT_EQ(image->alpha.empty(), !c.alpha);
        // The expected file holds all colour samples first and then the whole alpha plane, so the
        // two are joined in that order. For 13 by 9 RGBA that means 351 samples followed by 117
        // alpha values.
        Bytes got = image->samples;
        got.insert(got.end(), image->alpha.begin(), image->alpha.end());
        EXPECT_EQ(got, expected);
    }
    auto info = read_png_info(fixture("rgb8.png"));
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->dpi_x, 150, 0.01);
}

TEST(DecodePng, RefusesBrokenFilesWithAMessage) {
    const Bytes good = fixture("rgb8.png");
    // The edits below index bytes 19 and 29 and cut at 20 and at size - 12, so the file must be
    // long enough for them.
    ASSERT_GT(good.size(), 60u);
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes copy = good;
        copy[at] = value;
        return copy;
    };
    const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
    // IHDR data starts at byte 16, so byte 19 is the low byte of the width (13 becomes 0) and byte
    // 29 the first of its CRC. IEND is 12 bytes long, hence the cut. The last budget is 116, one
    // below the 117 pixels.
    const struct {
        const char* what;
        Bytes bytes;
        std::uint64_t max_pixels;
        const char* message;
    } cases[] = {
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, kMaxPngPixels, "不是 PNG 文件"},
        {"empty", Bytes{}, kMaxPngPixels, "不是 PNG 文件"},
        {"cut inside IHDR", cut(20), kMaxPngPixels, "PNG 文件已损坏"},
        {"cut before IEND", cut(good.size() - 12), kMaxPngPixels, "PNG 文件已损坏"},
        {"IHDR checksum wrong", changed(29, good[29] ^ 1), kMaxPngPixels, "PNG 文件已损坏"},
        {"width 0", [&] { Bytes b = changed(19, 0); return b; }(), kMaxPngPixels, "PNG 文件已损坏"},
        {"over the pixel budget", good, 13 * 9 - 1, "PNG 图片过大"},
    };
    for (const auto& c : cases) {
        auto image = decode_png(c.bytes, c.max_pixels);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error(), c.message) << c.what;
    }
}

}  // namespace
}  // namespace zoror
