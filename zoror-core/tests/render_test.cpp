#include "render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "content.hpp"
#include "page_pdf.hpp"
#include "pdf_builder.hpp"

// GCC 12 warns about members left to their defaults in designated
// initializers, which the case tables rely on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zoror {
namespace {

using testing::PagePdf;
using testing::page_pdf;
using testing::to_bytes;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Canvas render(const PagePdf& page, double scale = 1) {
    auto doc = open(to_bytes(page_pdf(page)));
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    return render_page(*doc, 0, scale);
}

// Non-white pixels as runs, rows with the same runs grouped:
// "642-691: 100-299 0000ff", "0: 7 ff0000" or "0-2: 0-5 000000 | 3-5: 0-2 000000, 6-8 000000".
std::string spans(const Canvas& canvas) {
    std::string out, group, previous;
    std::int64_t group_start = -1;
    const auto flush = [&](std::int64_t end_row) {
        if (group_start >= 0 && !previous.empty()) {
            out += (out.empty() ? "" : " | ") + std::to_string(group_start);
            if (end_row - 1 != group_start) out += "-" + std::to_string(end_row - 1);
            out += ": " + previous;
        }
    };
    for (std::uint32_t y = 0; y <= canvas.height; ++y) {
        std::string runs;
        for (std::uint32_t x = 0; y < canvas.height && x < canvas.width;) {
            const std::uint8_t* p = &canvas.rgba[(std::size_t(y) * canvas.width + x) * 4];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) {
                ++x;
                continue;
            }
            std::uint32_t end = x + 1;
            while (end < canvas.width &&
                   std::equal(p, p + 4, &canvas.rgba[(std::size_t(y) * canvas.width + end) * 4]))
                ++end;
            char colour[16];
            std::snprintf(colour, sizeof colour, p[3] == 255 ? "%02x%02x%02x" : "%02x%02x%02x%02x",
                          p[0], p[1], p[2], p[3]);
            runs += (runs.empty() ? "" : ", ") + std::to_string(x);
            if (end - 1 != x) runs += "-" + std::to_string(end - 1);
            runs += std::string(" ") + colour;
            x = end;
        }
        if (runs != previous || y == canvas.height) {
            flush(y);
            previous = runs;
            group_start = y;
        }
    }
    return out;
}

TEST(RenderPage, PaintsExactPixels) {
    const struct {
        const char* name;
        PagePdf page;
        double scale;
        const char* spans;
    } cases[] = {
        {"blue rectangle", {.streams = {"0 0 1 rg 100 100 200 50 re f"}}, 1, "642-691: 100-299 0000ff"},
        {"empty page", {.streams = {}, .width = 20, .height = 20}, 1, ""},
        {"cmyk black", {.streams = {"0 0 0 1 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"cmyk cyan", {.streams = {"1 0 0 0 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 00ffff"},
        {"cmyk clamped", {.streams = {"-1 2 0 0.5 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 7f007f"},
        {"grey truncates", {.streams = {"0.5 g 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 7f7f7f"},
        {"rgb clamped", {.streams = {"2 -1 0.2 rg 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 ff0033"},
        {"stroke colour", {.streams = {"0.2 0 0 0.5 K 0 10 m 20 10 l S"}, .width = 20, .height = 20}, 1, "9: 0-19 667f7f"},
        {"grey stroke", {.streams = {"0.5 G 1 0 0 rg 0 10 m 20 10 l S"}, .width = 20, .height = 20}, 1, "9: 0-19 7f7f7f"},
        {"edge at 10.3", {.streams = {"10.3 0 5 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 11-14 000000"},
        {"horizontal stroke", {.streams = {"10 10 m 100 10 l S"}, .width = 120, .height = 100}, 1, "89: 10-99 000000"},
        {"hairline paints nothing", {.streams = {"10.3 0 m 10.3 50 l S"}, .width = 20, .height = 60}, 1, ""},
        {"zero width is one pixel", {.streams = {"0 w 0 5 m 20 5 l S"}, .width = 20, .height = 20}, 1, "14: 0-19 000000"},
        {"wide stroke", {.streams = {"4 w 0 10 m 20 10 l S"}, .width = 20, .height = 20}, 1, "8-11: 0-19 000000"},
        {"stroke at scale 2", {.streams = {"0 5 m 10 5 l S"}, .width = 10, .height = 10}, 2, "9-10: 0-19 000000"},
        {"width ignores the CTM", {.streams = {"2 0 0 2 0 0 cm 0 0 m 10 0 l S"}, .width = 30, .height = 10}, 1, "9: 0-19 000000"},
        {"CTM ends with its stream", {.streams = {"1 0 0 1 50 50 cm", "0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"colour ends with its stream", {.streams = {"1 0 0 rg", "0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"path ends with its stream", {.streams = {"0 0 10 10 re", "f"}, .width = 20, .height = 20}, 1, ""},
        {"Q restores the colour", {.streams = {"q 1 0 0 rg Q 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"Q on an empty stack", {.streams = {"Q Q 0 1 0 rg 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 00ff00"},
        {"q keeps the CTM", {.streams = {"1 0 0 1 5 5 cm q 1 0 0 1 5 5 cm Q 0 0 5 5 re f"}, .width = 20, .height = 20}, 1, "10-14: 5-9 000000"},
        {"failed stream paints nothing", {.streams = {"0 0 5 5 re f (abc", "1 0 0 1 0 0 cm 10 10 5 5 re f"}, .width = 20, .height = 20}, 1, "5-9: 10-14 000000"},
        {"later streams draw over", {.streams = {"0 0 10 10 re f", "1 0 0 rg 5 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-4 000000, 5-14 ff0000"},
        {"page larger than drawing is clipped", {.streams = {"-5 -5 10 10 re f"}, .width = 10, .height = 10}, 1, "5-9: 0-4 000000"},
        {"even-odd for nonzero fill", {.streams = {"0 0 6 6 re 3 3 6 6 re f"}, .width = 10, .height = 10}, 1,
         "1-3: 3-8 000000 | 4-6: 0-2 000000, 6-8 000000 | 7-9: 0-5 000000"},
    };
    for (const auto& c : cases) {
        const Canvas canvas = render(c.page, c.scale);
        EXPECT_EQ(spans(canvas), c.spans) << c.name;
    }
}

// Pairs of content that must, or must not, paint the same pixels.
TEST(RenderPage, EquivalentContent) {
    const struct {
        const char* name;
        const char* left;
        const char* right;
        bool same;
    } cases[] = {
        {"stroke closes the polyline", "10 10 m 50 10 l 50 50 l S", "10 10 m 50 10 l 50 50 l 10 10 l S", true},
        {"closing segment is drawn", "10 10 m 50 10 l 50 50 l S", "10 10 m 50 10 l 50 50 l", false},
        {"s adds no close", "10 10 m 50 10 l 50 50 l s", "10 10 m 50 10 l 50 50 l S", true},
        {"a move does not start a polygon", "0 0 m 10 0 l 10 10 l 20 20 m 30 20 l 30 30 l f",
         "0 0 m 10 0 l 10 10 l 20 20 l 30 20 l 30 30 l h f", true},
        {"f* and f agree on a star", "50 90 m 73 20 l 13 65 l 87 65 l 27 20 l h f",
         "50 90 m 73 20 l 13 65 l 87 65 l 27 20 l h f*", true},
        {"B fills without stroking", "5 w 1 0 0 RG 10 10 50 50 re B", "10 10 50 50 re f", true},
        {"b* fills without stroking", "5 w 1 0 0 RG 10 10 50 50 re b*", "10 10 50 50 re f", true},
        {"W n clears the path", "10 10 50 50 re W n 0 0 5 5 re f", "0 0 5 5 re f", true},
        {"n alone keeps the path", "0 0 10 10 re n f", "0 0 10 10 re f", true},
        {"v takes the current point", "10 10 m 10 60 60 10 v f", "10 10 m 10 10 10 60 60 10 c f", true},
        {"y repeats the end point", "10 10 m 10 60 60 10 y f", "10 10 m 10 60 60 10 60 10 c f", true},
        {"v after a curve does nothing", "0 0 m 5 50 50 5 50 0 c 9 9 90 0 v 90 90 l f",
         "0 0 m 5 50 50 5 50 0 c 90 90 l f", true},
        {"curve without a move adds no points", "10 10 l 20 90 80 90 90 10 c 90 50 l f", "10 10 l 90 50 l f", true},
        {"unsupported operators do nothing", "/P1 cs 1 J 2 j 3 M [1 2] 0 d /Im0 Do /X gs 0 0 10 10 re f",
         "0 0 10 10 re f", true},
        {"cm multiplies on the left", "1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 0 0 5 5 re f", "10 0 10 10 re f", true},
        {"alpha-free colours replace", "1 0 0 rg 0 0 50 50 re f 0 0 1 rg 0 0 50 50 re f", "0 0 1 rg 0 0 50 50 re f", true},
        // Text: the positioning operators.
        {"Td moves in text space, scaled by Tm", "BT /F1 1 Tf 10 0 0 10 40 60 Tm 0 -1 Td (H) Tj ET",
         "BT /F1 1 Tf 10 0 0 10 40 50 Tm (H) Tj ET", true},
        {"Td moves ten units, not one", "BT /F1 1 Tf 10 0 0 10 40 60 Tm 0 -1 Td (H) Tj ET",
         "BT /F1 1 Tf 10 0 0 10 40 59 Tm (H) Tj ET", false},
        {"advances go through a scaled Tm", "BT /F1 1 Tf 10 0 0 10 20 40 Tm (HH) Tj ET",
         "BT /F1 1 Tf 10 0 0 10 20 40 Tm (H) Tj 10 0 0 10 27.22 40 Tm (H) Tj ET", true},
        {"TD sets the leading", "BT /F1 10 Tf 40 50 Td 0 -12 TD T* (H) Tj ET", "BT /F1 10 Tf 40 26 Td (H) Tj ET", true},
        {"TL and T*", "BT 14 TL /F1 10 Tf 40 50 Td T* (H) Tj ET", "BT /F1 10 Tf 40 36 Td (H) Tj ET", true},
        {"BT resets the text matrix", "BT 1 0 0 1 50 50 Tm ET BT /F1 10 Tf (H) Tj ET", "BT /F1 10 Tf 0 0 Td (H) Tj ET", true},
        {"quote operators move to the next line first", "BT 12 TL /F1 10 Tf 20 40 Td (H) ' 0 0 (H) \" ET",
         "BT /F1 10 Tf 20 28 Td (H) Tj 0 -12 Td (H) Tj ET", true},
        {"TJ numbers move back", "BT /F1 10 Tf 20 20 Td [(A) 1000 (B)] TJ ET",
         "BT /F1 10 Tf 20 20 Td (A) Tj ET BT /F1 10 Tf 16.67 20 Td (B) Tj ET", true},
        {"TJ numbers follow Tz", "BT /F1 10 Tf 50 Tz 20 20 Td [(A) 1000 (B)] TJ ET",
         "BT /F1 10 Tf 50 Tz 20 20 Td (A) Tj ET BT /F1 10 Tf 50 Tz 18.335 20 Td (B) Tj ET", true},
        {"no font draws nothing", "BT /F9 10 Tf 20 20 Td (H) Tj ET", "", true},
        {"text is drawn", "BT /F1 10 Tf 20 20 Td (H) Tj ET", "", false},
    };
    for (const auto& c : cases) {
        const Canvas left = render({.streams = {c.left}, .width = 100, .height = 100});
        const Canvas right = render({.streams = {c.right}, .width = 100, .height = 100});
        EXPECT_EQ(left.rgba == right.rgba, c.same) << c.name << "\n" << spans(left) << "\n" << spans(right);
    }
}

TEST(RenderPage, FontDoesNotOutliveItsStream) {
    const Canvas split = render({.streams = {"BT /F1 10 Tf", "BT 20 20 Td (H) Tj ET"}, .width = 100, .height = 100});
    EXPECT_EQ(spans(split), "");
}

TEST(RenderPage, DeepNestingStillRestoresTheOutermostState) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "q ";
    deep += "1 0 0 rg 2 0 0 2 0 0 cm ";
    for (int i = 0; i < 5000; ++i) deep += "Q ";
    const Canvas canvas = render({.streams = {deep + "0 0 10 10 re f"}, .width = 20, .height = 20});
    EXPECT_EQ(spans(canvas), "10-19: 0-9 000000");
}

TEST(RenderPage, BadPagesAndStreamsDrawNothing) {
    auto doc = open(to_bytes(page_pdf({.streams = {"0 0 10 10 re f"}})));
    ASSERT_TRUE(doc.has_value());
    const Canvas outside = render_page(*doc, 1, 1);
    EXPECT_EQ(outside.width, 1u);
    EXPECT_EQ(outside.height, 1u);

    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents [4 0 R 5 0 R 9 0 R] >>";
    spec.objects[4] = "<< /Length 14 /Filter /JBIG2Decode >>\nstream\n0 0 20 20 re f\nendstream";
    spec.objects[5] = "<< /Length 14 >>\nstream\n0 0 10 10 re f\nendstream";
    auto mixed = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(spans(render_page(*mixed, 0, 1)), "10-19: 0-9 000000");
}

TEST(RenderPage, A0AtTwoHundredPercentRendersWhole) {
    const Canvas canvas = render({.streams = {"2374 3360 10 10 re f"}, .width = 2384, .height = 3370}, 2);
    ASSERT_EQ(canvas.width, 4768u);
    ASSERT_EQ(canvas.height, 6740u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return canvas.rgba[(std::size_t(y) * canvas.width + x) * 4];
    };
    EXPECT_EQ(pixel(4767, 0), 0);
    EXPECT_EQ(pixel(4748, 19), 0);
    EXPECT_EQ(pixel(4747, 20), 255);
}

TEST(RenderPage, HostileGeometryEndsQuickly) {
    // Each must finish without a trap or a runaway loop; the pixels don't matter.
    // Numbers saturate at 2^63 when read; products of cm reach infinity and
    // then not-a-number.
    const std::string B = "9223372036854775807";
    std::string to_infinity;
    for (int i = 0; i < 20; ++i) to_infinity += B + " 0 0 " + B + " 0 0 cm ";
    const std::string streams[] = {
        "0 0 m " + B + " " + B + " -" + B + " " + B + " 0 0 c f",
        "0 0 m " + B + " " + B + " -" + B + " " + B + " 0 0 c S",
        "0 0 m " + B + " " + B + " -" + B + " -" + B + " 1 1 c " + B + " w S",
        to_infinity + "0 0 m 1 1 l 0 1 l f 0 0 m 0.5 1 0.5 -1 1 0 c S 0 0 1 1 re f",
        to_infinity + "-1 0 0 1 0 0 cm 0 0 m 1 1 l 0 1 l f 0 0 m 0.5 1 0.5 -1 1 0 c S",
        "0 0 0 0 0 0 cm 0 0 10 10 re f 0 0 m 10 10 l S",
        "-" + B + " w " + B + " " + B + " " + B + " " + B + " re f 0 0 m " + B + " 0 l S",
        "BT /F1 " + B + " Tf " + B + " Tz " + B + " Tc (AAAA) Tj [(A) -" + B + " (B)] TJ ET",
        "BT /F1 0.000000001 Tf " + B + " 0 0 " + B + " 0 0 Tm (AAAA) Tj ET",
        "BT /F1 10 Tf " + to_infinity + "(AAAA) Tj ET",
    };
    for (const std::string& stream : streams) {
        for (double scale : {1.0, 0.1, 1e-300, 0.0, -1.0, nan}) {
            const Canvas canvas = render({.streams = {stream}, .width = 100, .height = 100}, scale);
            EXPECT_EQ(canvas.rgba.size(), std::size_t(canvas.width) * canvas.height * 4) << stream;
        }
    }
}

TEST(CanvasSize, CeilsScaledExtentAndCapsThePixels) {
    const struct {
        double width, height, scale;
        std::uint32_t w, h;
    } exact[] = {
        {612, 792, 1.5, 918, 1188}, {612, 792, 0.75, 459, 594}, {595.5, 842, 1, 596, 842},
        {612, 792, 0, 1, 1},        {612, 792, -1, 1, 1},       {612, 792, nan, 1, 1},
        {0, 0, 1, 1, 1},            {nan, 792, 1, 1, 792},      {-5, 10, 1, 1, 10},
        {2384, 3370, 2, 4768, 6740}, {inf, 10, 1, 1, 1},  // no scale fits an infinite side
    };
    for (const auto& c : exact) {
        const CanvasSize size = canvas_size(c.width, c.height, c.scale);
        EXPECT_EQ(size.width, c.w) << c.width << " x " << c.height << " @ " << c.scale;
        EXPECT_EQ(size.height, c.h) << c.width << " x " << c.height << " @ " << c.scale;
    }
    const struct {
        double width, height, scale;
    } capped[] = {
        {14400, 14400, 10}, {612, 792, inf}, {1e300, 1, 1}, {1, 1e300, 1e300},
        {1e-300, 1e300, 1e10}, {1.7e308, 1.7e308, 1.7e308},
    };
    for (const auto& c : capped) {
        const CanvasSize size = canvas_size(c.width, c.height, c.scale);
        const std::uint64_t pixels = std::uint64_t(size.width) * size.height;
        EXPECT_LE(pixels, max_canvas_pixels) << c.width << " x " << c.height << " @ " << c.scale;
        EXPECT_GT(pixels, max_canvas_pixels / 2) << c.width << " x " << c.height << " @ " << c.scale;
        EXPECT_LT(size.scale, c.scale);
    }
    // Capping keeps the page's proportions.
    const CanvasSize page = canvas_size(612, 792, 1e6);
    EXPECT_NEAR(double(page.width) / page.height, 612.0 / 792.0, 1e-3);
}

std::string show(const std::vector<Polyline>& lines) {
    std::string out;
    for (const Polyline& line : lines) {
        if (!out.empty()) out += "|";
        for (Point p : line) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "(%g,%g)", p.x, p.y);
            out += buffer;
        }
    }
    return out;
}

TEST(FlattenPath, ClosesEveryPolylineAndFlattensCurves) {
    const MoveTo origin{{0, 0}};
    const struct {
        const char* name;
        Path path;
        double tolerance;
        const char* polylines;
    } cases[] = {
        {"closed by the first point", {origin, LineTo{{10, 0}}, LineTo{{10, 10}}}, 1, "(0,0)(10,0)(10,10)(0,0)"},
        {"already closed", {origin, LineTo{{10, 0}}, LineTo{{0, 0}}}, 1, "(0,0)(10,0)(0,0)"},
        {"closed within 1e-6", {origin, LineTo{{10, 0}}, LineTo{{5e-7, 0}}}, 1, "(0,0)(10,0)(5e-07,0)"},
        {"close on nothing", {ClosePath{}, MoveTo{{1, 1}}, ClosePath{}, ClosePath{}}, 1, "(1,1)"},
        {"moves join polylines", {origin, LineTo{{10, 0}}, MoveTo{{5, 5}}, LineTo{{5, 9}}}, 1, "(0,0)(10,0)(5,5)(5,9)(0,0)"},
        {"close returns to the start", {origin, LineTo{{10, 0}}, ClosePath{}, LineTo{{5, 5}}}, 1, "(0,0)(10,0)(0,0)|(5,5)"},
        {"curve needs a move first", {LineTo{{5, 5}}, CurveTo{{6, 6}, {7, 7}, {9, 9}}, LineTo{{1, 1}}}, 1, "(5,5)(1,1)(5,5)"},
        {"straight curve", {origin, CurveTo{{1, 0}, {2, 0}, {3, 0}}}, 0.1, "(0,0)(3,0)(0,0)"},
        {"flat within tolerance", {origin, CurveTo{{0, 10}, {10, 10}, {10, 0}}}, 10.01, "(0,0)(10,0)(0,0)"},
        {"one halving", {origin, CurveTo{{0, 10}, {10, 10}, {10, 0}}}, 10, "(0,0)(5,7.5)(10,0)(0,0)"},
        {"coinciding ends measure from the start", {origin, CurveTo{{3, 4}, {0, 0}, {0, 0}}}, 5.01, "(0,0)(0,0)"},
        {"not-a-number distances are ignored", {origin, CurveTo{{nan, 0}, {0, 0}, {1, 1}}}, 1, "(0,0)(1,1)(0,0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(flatten_path(c.path, c.tolerance)), c.polylines) << c.name;
}

TEST(FlattenPath, SubdivisionIsBoundedForHugeAndInfiniteCurves) {
    const std::size_t most = (std::size_t(1) << max_curve_depth) + 2;
    const Path paths[] = {
        {MoveTo{{0, 0}}, CurveTo{{inf, 0}, {0, 0}, {1, 1}}},
        {MoveTo{{0, 0}}, CurveTo{{1e300, 1e300}, {-1e300, 1e300}, {0, 0}}},
        {MoveTo{{0, 0}}, CurveTo{{1e6, 1e6}, {-1e6, 1e6}, {1, 0}}},
        {MoveTo{{nan, 0}}, CurveTo{{1, 1}, {2, 2}, {3, 3}}},
    };
    for (const Path& path : paths) {
        for (double tolerance : {0.5, 0.0, nan, -1.0}) {
            const auto lines = flatten_path(path, tolerance);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_LE(lines[0].size(), most);
        }
    }
    // A curve bowing out by a million units still meets half a unit.
    const auto big = flatten_path(paths[2], 0.5);
    EXPECT_LT(big[0].size(), most - 1);
}

TEST(FillPolygons, SpansFollowTheCoverageRules) {
    const auto square = [](double x0, double y0, double x1, double y1) {
        return Polyline{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    };
    const struct {
        const char* name;
        std::vector<Polyline> polygons;
        Colour colour;
        const char* spans;
    } cases[] = {
        {"whole pixels", {square(2, 2, 6, 6)}, opaque_black, "2-5: 2-5 000000"},
        {"sample line at the half", {square(0, 2.5, 4, 6.5)}, opaque_black, "2-5: 0-3 000000"},
        {"just short of the sample line", {square(0, 2.51, 4, 6.49)}, opaque_black, "3-5: 0-3 000000"},
        {"exactly one pixel wide", {square(3, 0, 4, 10)}, opaque_black, "0-9: 3 000000"},
        {"narrower than a pixel", {square(3.2, 0, 3.9, 10)}, opaque_black, ""},
        {"wider but no whole pixel", {square(3.5, 0, 4.9, 10)}, opaque_black, ""},
        {"no implicit closing edge", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, opaque_black, ""},
        {"even-odd across polygons", {square(0, 0, 6, 6), square(3, 3, 9, 9)}, opaque_black,
         "0-2: 0-5 000000 | 3-5: 0-2 000000, 6-8 000000 | 6-8: 3-8 000000"},
        {"huge coordinates", {square(-1e300, -1e300, 1e300, 1e300)}, opaque_black, "0-9: 0-9 000000"},
        {"infinite edge", {square(0, 0, inf, 10)}, opaque_black, ""},  // inf − inf: no crossing
        {"not-a-number crossings are dropped", {{{0, 0}, {nan, 5}, {0, 10}, {0, 0}}}, opaque_black, ""},
        {"not-a-number rows cross nothing", {{{0, 0}, {5, nan}, {5, 10}, {0, 0}}}, opaque_black, ""},
        {"colour bytes in RGBA order", {square(0, 0, 1, 1)}, 0xFF332211u, "0: 0 112233"},
        {"transparent colour leaves white", {square(0, 0, 10, 10)}, 0x000000FFu, ""},
        {"half alpha over white", {square(0, 0, 1, 1)}, 0x800000FFu, "0: 0 ff7f7f"},
        {"outside the canvas", {square(-20, -20, -10, -10), square(20, 20, 30, 30)}, opaque_black, ""},
        {"no polygons", {}, opaque_black, ""},
    };
    for (const auto& c : cases) {
        Canvas canvas = make_canvas(10, 10);
        fill_polygons(canvas, c.polygons, c.colour);
        EXPECT_EQ(spans(canvas), c.spans) << c.name;
    }
}

// The rule read literally: every edge tested on every row of the canvas.
Canvas plain_fill(std::uint32_t size, const std::vector<Polyline>& polygons) {
    Canvas canvas = make_canvas(size, size);
    for (std::uint32_t row = 0; row < size; ++row) {
        const double yc = row + 0.5;
        std::vector<double> xs;
        for (const Polyline& p : polygons)
            for (std::size_t i = 0; i + 1 < p.size(); ++i) {
                const Point a = p[i], b = p[i + 1];
                if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y))
                    xs.push_back(a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y));
            }
        std::sort(xs.begin(), xs.end());
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
            for (double x = std::max(0.0, std::ceil(xs[i])); x < std::min<double>(size, std::floor(xs[i + 1])); ++x)
                std::fill_n(&canvas.rgba[(std::size_t(row) * size + std::size_t(x)) * 4], 3, 0);
    }
    return canvas;
}

TEST(FillPolygons, MatchesAPlainScanOfEveryEdge) {
    std::mt19937 random(11);
    const auto coordinate = [&](double span) {
        const double v = std::uniform_real_distribution<double>(-10, span)(random);
        return random() % 3 == 0 ? std::round(v) + (random() % 2 ? 0.5 : 0) : v;
    };
    for (int round = 0; round < 400; ++round) {
        const double span = round % 2 ? 20 : 90;  // short shapes and tall ones
        std::vector<Polyline> polygons(1 + random() % 3);
        for (Polyline& polygon : polygons) {
            polygon.resize(2 + random() % 12);
            for (Point& p : polygon) p = {coordinate(90), coordinate(span)};
            if (random() % 2) polygon.push_back(polygon.front());
        }
        Canvas canvas = make_canvas(80, 80);
        fill_polygons(canvas, polygons, opaque_black);
        ASSERT_EQ(spans(canvas), spans(plain_fill(80, polygons))) << "round " << round;
    }
}

TEST(FillPolygons, SkipsPixelsOutsideAShortBuffer) {
    Canvas canvas = make_canvas(10, 10);
    canvas.rgba.resize(4 * 10 * 5 + 8);  // five rows and two pixels
    const Polyline all{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    fill_polygons(canvas, std::span(&all, 1), opaque_black);
    EXPECT_EQ(canvas.rgba[4 * 10 * 5 + 4], 0);  // the last pixel that exists
}

TEST(ToDevice, AppliesTheCtmThenFlipsRows) {
    const Point p = to_device(Matrix{2, 0, 0, 3, 10, 20}, 1.5, 100, Point{1, 2});
    EXPECT_DOUBLE_EQ(p.x, (2 * 1 + 10) * 1.5);
    EXPECT_DOUBLE_EQ(p.y, 100 - (3 * 2 + 20) * 1.5);
}

// Inputs that once broke rendering or text extraction, kept from fuzzing.
TEST(RenderPage, FuzzRegressionsStayFixed) {
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / "render";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = open(std::move(bytes));
        if (!doc) continue;
        for (std::size_t i = 0; i < doc->pages.size() && i < 20; ++i) {
            const Canvas canvas = render_page(*doc, i, 0.1);
            EXPECT_EQ(canvas.rgba.size(), std::size_t(canvas.width) * canvas.height * 4);
            (void)page_text(*doc, i);
        }
    }
}

}  // namespace
}  // namespace zoror
