/*
 * Turns fixture pictures into PDFs with images_to_pdf and judges the resulting bytes through
 * outside tools. run_tool hands a PDF to a shell command: qpdf checks the structure, pdfimages
 * lists the embedded images, pdfinfo gives the page sizes and pdftoppm draws the pages. Tests that
 * depend on these tools skip when they are absent, while the one for refused input compares error
 * messages alone and needs none.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "oracle.hpp"
#include "writing/images_to_pdf.hpp"

namespace zoror {
namespace {

using zoror::testing::run_tool;

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool have_poppler() { return zoror::testing::have_tool("pdfimages") && zoror::testing::have_tool("qpdf"); }

// pdfimages -list rows as "type width height color comp bpc enc".
std::vector<std::string> image_list(const Bytes& pdf) {
    // tail drops the two header lines of the listing, and awk leaves out columns 1 and 2, the page
    // and image numbers, which the tables do not state.
    const auto listed = run_tool(pdf, "pdfimages -list {} | tail -n +3 | awk '{print $3, $4, $5, $6, $7, $8, $9}'");
    std::vector<std::string> rows;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
}

std::vector<std::string> page_sizes(const Bytes& pdf) {
    // Given a page range, pdfinfo prints a numbered size line for each page, which is the form the
    // pattern below looks for.
    const auto info = run_tool(pdf, "pdfinfo -f 1 -l 99 {}");
    std::vector<std::string> sizes;
    const std::regex size("Page +\\d+ size: +([0-9.]+ x [0-9.]+)");
    for (std::sregex_iterator it(info.output.begin(), info.output.end(), size), end; it != end; ++it)
        sizes.push_back((*it)[1]);
    return sizes;
}

TEST(ImagesToPdf, EachPictureAPageOfItsKindReadBackByPoppler) {
    if (!have_poppler()) GTEST_SKIP() << "no poppler/qpdf";
    const struct {
        const char* file;
        std::vector<std::string> images;  // pdfimages -list
        // A pixel is 72 / dpi points wide, so 13 x 9 at 150 dpi is 6.24 x 4.32. The sideways JPEG,
        // 40 x 24 at 200 dpi, measures 14.4 x 8.64 and its turn swaps the two.
        const char* size;                 // the picture's own size at its resolution
    } cases[] = {
        {"jpeg/s420-q75.jpg", {"image 61 47 rgb 3 8 jpeg"}, "61 x 47"},
        {"jpeg/grey-q75.jpg", {"image 61 47 gray 1 8 jpeg"}, "61 x 47"},
        {"jpeg/cmyk.jpg", {"image 40 30 cmyk 4 8 jpeg"}, "40 x 30"},
        {"pictures/sideways.jpg", {"image 40 24 rgb 3 8 jpeg"}, "8.64 x 14.4"},  // 200 dpi, turned upright
        {"pictures/rgb8.png", {"image 13 9 rgb 3 8 image"}, "6.24 x 4.32"},      // 150 dpi
        {"pictures/grey1.png", {"image 13 9 gray 1 1 image"}, "13 x 9"},
        {"pictures/palette8.png", {"image 13 9 index 1 8 image"}, "13 x 9"},
        {"pictures/rgba16.png", {"image 13 9 rgb 3 8 image", "smask 13 9 gray 1 8 image"}, "13 x 9"},
        {"pictures/palette4-trns.png", {"image 13 9 rgb 3 8 image", "smask 13 9 gray 1 8 image"}, "13 x 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes picture = fixture(c.file);
        ASSERT_FALSE(picture.empty());
        const ByteView views[] = {picture};
        auto pdf = images_to_pdf(views, PageSize::picture);
        ASSERT_TRUE(pdf) << pdf.error();
        const auto check = run_tool(*pdf, "qpdf --check {}");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(image_list(*pdf), c.images);
        EXPECT_EQ(page_sizes(*pdf), std::vector<std::string>{c.size});
        if (std::string(c.file).ends_with(".jpg")) {
            // Not re-encoded: the file's own bytes come back out.
            const auto out = run_tool(*pdf, "cd \"$(mktemp -d)\" && pdfimages -j {} x >/dev/null && cat x-000.jpg");
            // The sizes are compared first because std::equal reads picture.size() bytes from the
            // output and would run past the end of a shorter one.
            EXPECT_TRUE(out.output.size() == picture.size() &&
                        std::equal(picture.begin(), picture.end(), reinterpret_cast<const std::uint8_t*>(out.output.data())));
        }
    }
}

// Drawn over white by poppler at ten pixels per point (at one, it smooths
// the mask), sampled at each picture pixel's centre: transparency and the
// EXIF turn show as a reader shows them.
TEST(ImagesToPdf, AlphaAndOrientationLookRightInPoppler) {
    if (!have_poppler()) GTEST_SKIP() << "no poppler/qpdf";
    for (const char* name : {"greyalpha8", "rgba8-interlaced", "palette4-trns", "rgb16-key"}) {
        SCOPED_TRACE(name);
        const Bytes picture = fixture(std::string("pictures/") + name + ".png");
        const Bytes expected = fixture(std::string("pictures/") + name + ".expect");  // colour samples, then alpha
        const ByteView views[] = {picture};
        const std::string ppm = run_tool(*images_to_pdf(views, PageSize::picture), "pdftoppm -r 720 {}").output;
        // 117 alpha bytes follow the colour, so a file of 234 bytes has (234 - 117) / 117 = 1
        // channel and one of 468 has 3.
        const std::size_t pixels = 13 * 9, channels = (expected.size() - pixels) / pixels;
        ASSERT_GE(ppm.size(), 130u * 90 * 3);
        // A page of 13 x 9 points at 720 dpi is 130 x 90 pixels of 3 bytes. Taking those 35100
        // bytes from the end skips the PPM header without parsing it, and the assertion above
        // keeps the subtraction from wrapping.
        const std::string rows = ppm.substr(ppm.size() - 130 * 90 * 3);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Pixel 14 is column 1 of row 1, so its centre is x = 15, y = 15, at byte (15 * 130 +
            // 15) * 3 = 5895.
            const std::size_t at = ((i / 13 * 10 + 5) * 130 + (i % 13 * 10 + 5)) * 3;
            const int alpha = expected[channels * pixels + i];
            for (std::size_t c = 0; c < 3; ++c) {
                const int colour = expected[channels * i + (channels == 3 ? c : 0)];
                // Adding 127 makes the division round to nearest: colour 100 at alpha 128 gives
                // (12800 + 32385 + 127) / 255 = 177, and alpha 0 gives 255 whatever the colour.
                const int over_white = (colour * alpha + 255 * (255 - alpha) + 127) / 255;
                EXPECT_NEAR(static_cast<std::uint8_t>(rows[at + c]), over_white, 2) << "pixel " << i;
            }
        }
    }
    {
        // Stored red at the top, blue at the bottom; turned right, red is on the right.
        const Bytes picture = fixture("pictures/sideways.jpg");
        const ByteView views[] = {picture};
        auto pdf = images_to_pdf(views, PageSize::picture);
        ASSERT_TRUE(pdf);
        // The middle row, near each side.
        const auto ppm = run_tool(*pdf, "pdftoppm -r 720 {} | python3 -c \""
                                        "import sys; d=sys.stdin.buffer.read(); w,h=map(int,d.split()[1:3]); b=d[-w*h*3:]; "
                                        "r=h//2*w*3; print(b[r+15], b[r+17], b[r+(w-6)*3], b[r+(w-6)*3+2])\"");
        // The script prints red and blue of the sixth pixel from the left, then of the sixth from
        // the right. Only which channel is larger gets tested, so JPEG loss does not matter.
        int left_red, left_blue, right_red, right_blue;
        std::istringstream(ppm.output) >> left_red >> left_blue >> right_red >> right_blue;
        EXPECT_GT(left_blue, left_red) << ppm.output;
        EXPECT_GT(right_red, right_blue) << ppm.output;
    }
}

TEST(ImagesToPdf, FittedPagesTurnWithThePictureAndKeepMargins) {
    if (!have_poppler()) GTEST_SKIP() << "no poppler/qpdf";
    const Bytes wide = fixture("jpeg/s420-q75.jpg");   // 61 × 47: landscape
    const Bytes tall = fixture("pictures/sideways.jpg");  // upright it is portrait
    // Both pictures go into one PDF, so the orientation has to be chosen page by page.
    const ByteView views[] = {wide, tall};
    const struct {
        PageSize size;
        std::vector<std::string> sizes;
    } cases[] = {
        {PageSize::a4, {"841.89 x 595.28", "595.28 x 841.89"}},
        {PageSize::letter, {"792 x 612", "612 x 792"}},
        {PageSize::picture, {"61 x 47", "8.64 x 14.4"}},
    };
    for (const auto& c : cases) {
        auto pdf = images_to_pdf(views, c.size);
        ASSERT_TRUE(pdf) << pdf.error();
        EXPECT_EQ(page_sizes(*pdf), c.sizes);
    }
}

TEST(ImagesToPdf, RefusesWhatIsNotAPictureAndWritesNothing) {
    const Bytes good = fixture("pictures/rgb8.png");
    Bytes damaged = good;
    // 40 bytes keep the 8-byte signature and the 25-byte IHDR chunk and end inside the next chunk,
    // so the data still starts as a PNG and must be refused as damaged, not as an unknown format.
    damaged.resize(40);
    const Bytes text{'h', 'e', 'l', 'l', 'o'};
    const struct {
        std::vector<ByteView> pictures;
        const char* message;
    } cases[] = {
        {{}, "没有图片"},
        {{good, text}, "第 2 个图片不是 JPEG 或 PNG 文件"},
        {{damaged}, "第 1 个图片无法读取: PNG 文件已损坏"},
    };
    for (const auto& c : cases) {
        auto pdf = images_to_pdf(c.pictures, PageSize::picture);
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error(), c.message);
    }
}

}  // namespace
}  // namespace zoror
