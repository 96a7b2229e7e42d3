#include "graphics/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "graphics/content.hpp"
#include "graphics/inline_image.hpp"

namespace zoror {
namespace {

using namespace std::literals;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The inline image in `content` ("BI … ID … EI"), decoded.
std::expected<DecodedImage, std::string> inline_image(std::string_view content) {
    const Bytes b = bytes_of(content);
    const auto read = read_inline_image(b, 2);
    if (!read) return std::unexpected("no image");
    Document doc;
    return load_inline_image(doc, read->image.dict, read->image.data, nullptr);
}

// The image drawn over the whole of a size × size white canvas.
Canvas painted(const DecodedImage& image, std::uint32_t size, const ImagePaint& paint = {}) {
    Canvas canvas = make_canvas(size, size);
    const double s = size;
    paint_image(canvas, image, Matrix{s, 0, 0, -s, 0, s}, paint);
    return canvas;
}

std::array<int, 4> pixel(const Canvas& c, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &c.rgba[(std::size_t(y) * c.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(Image, SampleFormatsDecodeToColours) {
    struct Case {
        const char* what;
        std::string content;
        std::array<int, 4> first;  // RGBA of the first sample
    };
    const Case cases[] = {
        {"grey 8", "BI /W 2 /H 1 /BPC 8 /CS /G ID \x40\xff EI"s, {0x40, 0x40, 0x40, 255}},
        {"rgb 8", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID \xff\x00\x80 EI"s, {255, 0, 128, 255}},
        {"cmyk 8", "BI /W 1 /H 1 /BPC 8 /CS /CMYK ID \x00\xff\x00\x00 EI"s, {255, 0, 255, 255}},
        {"grey 1", "BI /W 8 /H 1 /BPC 1 /CS /G ID \x7f EI"s, {0, 0, 0, 255}},
        {"grey 2", "BI /W 4 /H 1 /BPC 2 /CS /G ID \x40 EI"s, {85, 85, 85, 255}},
        {"grey 4", "BI /W 2 /H 1 /BPC 4 /CS /G ID \xf0 EI"s, {255, 255, 255, 255}},
        {"grey 16", "BI /W 1 /H 1 /BPC 16 /CS /G ID \x80\x00 EI"s, {128, 128, 128, 255}},
        {"decode inverts", "BI /W 1 /H 1 /BPC 8 /CS /G /D [1 0] ID \x00 EI"s, {255, 255, 255, 255}},
        {"indexed", "BI /W 1 /H 1 /BPC 8 /CS [/I /RGB 1 <000000 00ff00>] ID \x01 EI"s, {0, 255, 0, 255}},
        {"colour key", "BI /W 1 /H 1 /BPC 8 /CS /G /Mask [0 16] ID \x08 EI"s, {0, 0, 0, 0}},
        {"long names", "BI /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ID \x20 EI"s,
         {0x20, 0x20, 0x20, 255}},
        {"hex filter", "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 7f> EI"s, {0x7f, 0x7f, 0x7f, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = inline_image(c.content);
        ASSERT_TRUE(image) << image.error();
        const auto first = sample_rgba(*image, 0);
        EXPECT_EQ((std::array<int, 4>{first[0], first[1], first[2], first[3]}), c.first);
    }
}

TEST(Image, EveryColourSpaceFamilyConverts) {
    // Spaces described in the image's own dictionary; ICC profiles go by
    // their component count.
    auto icc = [](std::int64_t n) {
        Dictionary profile;
        profile["N"] = Object(n);
        return Object(Array{Object(Name{"ICCBased"}), Object(Stream{profile, Bytes{}})});
    };
    Dictionary tint;
    tint["FunctionType"] = Object(std::int64_t(2));
    tint["Domain"] = Object(Array{Object(0.0), Object(1.0)});
    tint["C0"] = Object(Array{Object(0.0), Object(0.0), Object(0.0), Object(0.0)});
    tint["C1"] = Object(Array{Object(0.0), Object(1.0), Object(0.0), Object(0.0)});
    tint["N"] = Object(1.0);
    const Object separation(Array{Object(Name{"Separation"}), Object(Name{"Spot"}), Object(Name{"DeviceCMYK"}), Object(tint)});
    Dictionary two_inks = tint;
    two_inks["Domain"] = Object(Array{Object(0.0), Object(1.0), Object(0.0), Object(1.0)});
    const Object lab(Array{Object(Name{"Lab"}), Object(Dictionary{{"WhitePoint", Object(Array{Object(0.9505), Object(1.0), Object(1.089)})}})});
    struct Case {
        const char* what;
        Object space;
        Bytes samples;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {"icc grey", icc(1), {0x40}, {0x40, 0x40, 0x40}},
        {"icc rgb", icc(3), {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
        {"icc cmyk", icc(4), {0xFF, 0, 0, 0}, {0, 255, 255}},
        {"separation tint", separation, {0xFF}, {255, 0, 255}},
        {"separation no ink", separation, {0x00}, {255, 255, 255}},
        {"lab white", lab, {0xFF, 0x80, 0x80}, {255, 255, 255}},
        {"lab black", lab, {0x00, 0x80, 0x80}, {0, 0, 0}},
        {"indexed over cmyk", Object(Array{Object(Name{"Indexed"}), Object(Name{"DeviceCMYK"}), Object(std::int64_t(1)),
                                           Object(String{Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0}})}),
         {0x01}, {255, 255, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc;
        Dictionary dict;
        dict["Width"] = Object(std::int64_t(1));
        dict["Height"] = Object(std::int64_t(1));
        dict["BitsPerComponent"] = Object(std::int64_t(8));
        dict["ColorSpace"] = c.space;
        const auto image = load_inline_image(doc, dict, c.samples, nullptr);
        ASSERT_TRUE(image) << image.error();
        const auto got = sample_rgba(*image, 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.rgb[k], 3) << k;
    }
}

TEST(Image, StencilPaintsInTheFillColour) {
    // Sample 0 paints, 1 leaves the page: left half red, right half white.
    const auto mask = inline_image("BI /W 2 /H 1 /IM true ID \x40 EI"sv);
    ASSERT_TRUE(mask) << mask.error();
    EXPECT_TRUE(mask->stencil);
    const Canvas c = painted(*mask, 10, ImagePaint{0xFF0000FFu, 1, nullptr});
    EXPECT_EQ(pixel(c, 1, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(c, 8, 5), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(Image, FirstRowIsTheTopAndLargerDrawingBlends) {
    // Black over white, two rows, drawn 40 pixels tall: black at the top,
    // white at the bottom, a smooth ramp across the middle.
    const auto image = inline_image("BI /W 1 /H 2 /BPC 8 /CS /G ID \x00\xff EI"sv);
    ASSERT_TRUE(image);
    const Canvas c = painted(*image, 40);
    EXPECT_EQ(pixel(c, 20, 2)[0], 0);
    EXPECT_EQ(pixel(c, 20, 37)[0], 255);
    const int middle = pixel(c, 20, 20)[0];
    EXPECT_GT(middle, 100);
    EXPECT_LT(middle, 155);
}

TEST(Image, ShrinkingAveragesThinLines) {
    // A 1-bit scan with a one-sample black line in every three columns,
    // drawn at a third of its size: each pixel is two-thirds white; no line
    // is dropped and none comes out black.
    const std::uint32_t n = 300;
    std::string data;
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n / 8 + 1; ++x) {
            std::uint8_t byte = 0xFF;
            for (int b = 0; b < 8; ++b)
                if ((x * 8 + b) % 3 == 0) byte &= std::uint8_t(~(0x80 >> b));
            data.push_back(char(byte));
        }
    const auto image = inline_image("BI /W 300 /H 300 /BPC 1 /CS /G ID " + data + " EI");
    ASSERT_TRUE(image) << image.error();
    const Canvas c = painted(*image, 100);
    for (std::uint32_t x = 1; x < 99; ++x) {
        const int v = pixel(c, x, 50)[0];
        EXPECT_NEAR(v, 170, 6) << x;
    }
}

TEST(Image, DamagedOrUnsupportedImages) {
    const auto huge = inline_image("BI /W 100000 /H 100000 /BPC 8 /CS /G ID \x00 EI"sv);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "图像过大");
    EXPECT_EQ(inline_image("BI /W 0 /H 1 /BPC 8 /CS /G ID \x00 EI"sv).error(), "图像尺寸无效");

    // JPX: a light grey box in place of the picture.
    const auto jpx = inline_image("BI /W 4 /H 4 /BPC 8 /CS /RGB /F /JPXDecode ID \x01\x02 EI"sv);
    ASSERT_TRUE(jpx);
    EXPECT_EQ(sample_rgba(*jpx, 0)[0], 0xD8);
    EXPECT_EQ(sample_rgba(*jpx, 0)[3], 255);

    // Cut short: the rows present are drawn, the missing ones are not.
    const auto cut = inline_image("BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\x00 EI"sv);
    ASSERT_TRUE(cut);
    EXPECT_EQ(sample_rgba(*cut, 0)[3], 255);
    EXPECT_EQ(sample_rgba(*cut, 2)[3], 0);
}

TEST(Image, SoftMaskAndClipLimitThePaint) {
    Document doc;
    Dictionary smask_dict;
    smask_dict["Width"] = Object(std::int64_t(1));
    smask_dict["Height"] = Object(std::int64_t(1));
    smask_dict["BitsPerComponent"] = Object(std::int64_t(8));
    smask_dict["ColorSpace"] = Object(Name{"DeviceGray"});
    Dictionary dict = smask_dict;
    dict["SMask"] = Object(Stream{smask_dict, Bytes{0x80}});
    const auto image = load_inline_image(doc, dict, Bytes{0x00}, nullptr);
    ASSERT_TRUE(image) << image.error();
    const Canvas half = painted(*image, 4);
    EXPECT_NEAR(pixel(half, 2, 2)[0], 127, 2);  // black at half strength over white

    CoverageMask clip{4, 4, std::vector<std::uint8_t>(16, 0)};
    clip.coverage[0] = 255;
    const auto black = inline_image("BI /W 1 /H 1 /BPC 8 /CS /G ID \x00 EI"sv);
    ASSERT_TRUE(black);
    const Canvas clipped = painted(*black, 4, ImagePaint{opaque_black, 1, &clip});
    EXPECT_EQ(pixel(clipped, 0, 0)[0], 0);
    EXPECT_EQ(pixel(clipped, 3, 3)[0], 255);
}

TEST(Image, SlantedEdgesAreSmoothAndGridEdgesMeetWithoutSeams) {
    const auto black = inline_image("BI /W 1 /H 1 /BPC 8 /CS /G ID \x00 EI"sv);
    ASSERT_TRUE(black);
    // A black square turned 30 degrees: its outline has partly covered
    // pixels, its inside is black.
    Canvas turned = make_canvas(40, 40);
    const double c = 20 * std::cos(0.5236), s = 20 * std::sin(0.5236);
    paint_image(turned, *black, Matrix{c, s, -s, c, 20, 5}, {});
    int partial = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) partial += pixel(turned, x, y)[0] > 20 && pixel(turned, x, y)[0] < 235;
    EXPECT_GT(partial, 20);
    EXPECT_EQ(pixel(turned, 18, 20)[0], 0);

    // Two halves meeting at x = 10.5 leave no lighter column between them.
    Canvas halves = make_canvas(20, 4);
    paint_image(halves, *black, Matrix{10.5, 0, 0, -4, 0, 4}, {});
    paint_image(halves, *black, Matrix{9.5, 0, 0, -4, 10.5, 4}, {});
    for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(pixel(halves, x, 2)[0], 0) << x;
}

TEST(Image, CacheKeepsImagesByReferenceWithinItsBudget) {
    ImageCache cache;
    cache.budget = 100;
    // Without a document behind the references nothing loads, and nothing
    // is cached.
    Document doc;
    EXPECT_FALSE(load_image(doc, Object(ObjectRef{5, 0}), nullptr, &cache));
    EXPECT_TRUE(cache.entries.empty());
}

// A 61 × 47 JPEG image XObject as object `number` of `doc`.
void add_jpeg_image(Document& doc, std::uint32_t number, bool soft_mask = false) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/jpeg/s444-q95.jpg", std::ios::binary);
    Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Dictionary dict;
    dict["Subtype"] = Object(Name{"Image"});
    dict["Width"] = Object(std::int64_t(61));
    dict["Height"] = Object(std::int64_t(47));
    dict["ColorSpace"] = Object(Name{"DeviceRGB"});
    dict["BitsPerComponent"] = Object(std::int64_t(8));
    dict["Filter"] = Object(Name{"DCTDecode"});
    if (soft_mask) {
        Dictionary mask = {{"Width", Object(std::int64_t(1))}, {"Height", Object(std::int64_t(1))},
                           {"ColorSpace", Object(Name{"DeviceGray"})},
                           {"BitsPerComponent", Object(std::int64_t(8))}};
        dict["SMask"] = Object(Stream{mask, Bytes{0x80}});
    }
    doc.cache[ObjectRef{number, 0}] = Object(Stream{dict, std::move(jpeg)});
}

// A JPEG drawn smaller than it is decodes with fewer samples, never fewer
// than the pixels it covers; drawn larger later (or at an unknown size) it
// decodes again, and a finer copy serves any smaller drawing.
TEST(Image, JpegDecodesAtTheSizeItIsDrawn) {
    Document doc;
    add_jpeg_image(doc, 5);
    add_jpeg_image(doc, 6, true);
    ImageCache cache;
    struct Step {
        std::uint32_t object;
        DrawnSize drawn;
        std::uint32_t width, height;  // samples decoded
        bool decoded_again;
    };
    const Step steps[] = {
        {5, {15, 11}, 16, 12, true},   // a quarter holds 15 × 11
        {5, {20, 11}, 31, 24, true},   // wider than a quarter: half
        {5, {10, 5}, 31, 24, false},   // the half serves
        {5, {31, 24}, 31, 24, false},
        {5, {31.5, 10}, 61, 47, true}, // a fraction of a pixel more: full
        {5, {4, 4}, 61, 47, false},
        {6, {4, 4}, 61, 47, true},     // soft-masked: always full
    };
    const DecodedImage* last = nullptr;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.object << " at " << s.drawn.width << "x" << s.drawn.height);
        auto image = load_image(doc, Object(ObjectRef{s.object, 0}), nullptr, &cache, s.drawn);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ((*image)->width, s.width);
        EXPECT_EQ((*image)->height, s.height);
        EXPECT_EQ(image->get() != last, s.decoded_again);
        last = image->get();
    }
    // Unknown size: every sample, even with a reduced copy cached.
    Document fresh;
    add_jpeg_image(fresh, 5);
    ImageCache other;
    ASSERT_TRUE(load_image(fresh, Object(ObjectRef{5, 0}), nullptr, &other, {8, 8}));
    const auto full = load_image(fresh, Object(ObjectRef{5, 0}), nullptr, &other);
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)->width, 61u);
    EXPECT_EQ(other.entries.size(), 1u);
    // Turned a quarter, the sides swap over the device axes.
    const DrawnSize turned = drawn_size(Matrix{0, 15, -11, 0, 100, 100});
    EXPECT_DOUBLE_EQ(turned.width, 15);
    EXPECT_DOUBLE_EQ(turned.height, 11);
}

}  // namespace
}  // namespace zoror
