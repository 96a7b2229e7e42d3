/*
 * Drives the PDF renderer from page content to finished pixels and checks what lands on the
 * canvas. Content strings go into an in-memory PDF, which is opened and drawn; the canvas is then
 * judged as a text listing of its coloured runs, by byte comparison with a second page that should
 * or should not look the same, or by single pixels rounded for gradients. Later tests feed in
 * extreme numbers, hostile files and fuzz inputs, where the main demand is to finish with a
 * correctly sized buffer. The substitute font set outlives a test, so the one that fills it also
 * resets it.
 */
#include "graphics/render.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "graphics/content.hpp"
#include "page_pdf.hpp"
#include "pdf_builder.hpp"
#include "fonts/substitute.hpp"

// GCC 12 warns about members left to their defaults in designated
// initializers, which the case tables rely on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zoror {
namespace {

using namespace std::literals;
using testing::PagePdf;
using testing::page_pdf;
using testing::to_bytes;

// Comparisons with nan are false, so a size check written as scale <= 0 lets nan through; that is
// why it has rows of its own in the tables below.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a PDF around the page description, opens it and draws page 0. EXPECT is used because
// gtest's ASSERT macros need a function returning void. When opening fails, the test is marked
// failed and a default Canvas comes back, so the caller can carry on.
Canvas render(const PagePdf& page, double scale = 1) {
    auto doc = open(to_bytes(page_pdf(page)));
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    return render_page(*doc, 0, scale);
}

// Non-white pixels as runs, rows with the same runs grouped:
// "642-691: 100-299 0000ff", "0: 7 ff0000" or "0-2: 0-5 000000 | 3-5: 0-2 000000, 6-8 000000".
std::string spans(const Canvas& canvas) {
    // previous holds the runs of the group being gathered and group_start its first row. The -1
    // keeps the first flush from writing, and the empty previous lets blank rows at the top pass
    // as no change.
    std::string out, group, previous;
    std::int64_t group_start = -1;
    // Writes the group that ends just before end_row. Blank rows form groups too, but their text
    // is empty and they are left out, so a gap in the listed row numbers means white rows.
    const auto flush = [&](std::int64_t end_row) {
        if (group_start >= 0 && !previous.empty()) {
            out += (out.empty() ? "" : " | ") + std::to_string(group_start);
            if (end_row - 1 != group_start) out += "-" + std::to_string(end_row - 1);
            out += ": " + previous;
        }
    };
    // Runs one step past the last row. On that step no pixel is read and runs stays empty, which
    // forces out a group that reaches the bottom edge, such as rows 10-19 of a 20-row page.
    for (std::uint32_t y = 0; y <= canvas.height; ++y) {
        std::string runs;
        for (std::uint32_t x = 0; y < canvas.height && x < canvas.width;) {
            // Widened before multiplying, so the byte offset is not worked out in 32 bits on a
            // large canvas.
            const std::uint8_t* p = &canvas.rgba[(std::size_t(y) * canvas.width + x) * 4];
            // Only opaque white counts as background. White with a lower alpha is listed, so a
            // canvas left partly transparent does not pass for a blank page.
            if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) {
                ++x;
                continue;
            }
            // end is one past the run. All four bytes must match for it to grow, so neighbours one
            // step apart in colour or alpha form separate runs, and anti-aliased edges show up in
            // the listing.
            std::uint32_t end = x + 1;
            while (end < canvas.width &&
                   std::equal(p, p + 4, &canvas.rgba[(std::size_t(y) * canvas.width + end) * 4]))
                ++end;
            char colour[16];
            // Alpha is printed only when it is not 255. Both formats receive four values and the
            // shorter one ignores the last, which C allows.
            std::snprintf(colour, sizeof colour, p[3] == 255 ? "%02x%02x%02x" : "%02x%02x%02x%02x",
                          p[0], p[1], p[2], p[3]);
            runs += (runs.empty() ? "" : ", ") + std::to_string(x);
            if (end - 1 != x) runs += "-" + std::to_string(end - 1);
            runs += std::string(" ") + colour;
            x = end;
        }
        // Rows merge when their run text is identical. At the first different row the old group is
        // closed with y as its exclusive end, and y opens the next one.
        if (runs != previous || y == canvas.height) {
            flush(y);
            previous = runs;
            group_start = y;
        }
    }
    return out;
}

// PDF y grows upwards while canvas rows count down, so a box from y 0 to 10 on a 20-unit page is
// listed as rows 10-19. The blue rectangle reaches from y 100 to 150 on the default page and fills
// rows 642-691, since 792 - 150 = 642.
TEST(RenderPage, PaintsPixels) {
    // /A halves fill and stroke opacity, and /W sets the line width to 4. Red at half strength
    // over white leaves 255 * 0.5 = 127.5 in green and blue, hence the ff7f7f expected below.
    const std::string alpha = "<< /ExtGState << /A << /ca 0.5 /CA 0.5 >> /W << /LW 4 >> >> >>";
    // A Type3 font: "A" is a half-width box, "B" a bar whose procedure shows
    // "B" again (a glyph that reaches itself is drawn once).
    const auto stream_object = [](const std::string& data) {
        // Length is taken from the data, so a procedure can be edited without recounting. The
        // newline before endstream is not part of it.
        return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // Extra objects are numbered from 20 in list order: the font is 20, its procedures 21 and 22,
    // and inserting one between them breaks the references. At size 10 the 500-unit box is 5
    // pixels wide and the 1000-unit advance is 10, so (AA) fills columns 0-4 and 10-14. The bar is
    // 100 units high, which is the single row 19.
    const std::vector<std::string> type3 = {
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
        " /CharProcs << /box 21 0 R /bar 22 0 R >> /Encoding << /Differences [65 /box /bar] >>"
        " /FirstChar 65 /LastChar 66 /Widths [1000 1000] >>",
        stream_object("1000 0 d0 0 0 500 1000 re f"),
        stream_object("1000 0 d0 BT /T3 1 Tf (B) Tj ET 0 0 1000 100 re f")};
    // The font has no Resources of its own, so the /T3 inside the bar procedure can refer only to
    // this page entry.
    const std::string type3_resources = "<< /Font << /T3 20 0 R >> >>";
    // Edge shades follow covered area. A box from x 10.3 to 15.3 covers 0.7 of column 10, leaving
    // about 0.3 * 255 = 77 (4d), and 0.3 of column 15, leaving about 178 (b2). A line of width 1
    // centred on a row boundary covers half of two rows, giving 7f in both.
    const struct {
        const char* name;
        // Several streams make up the content of a single page. The graphics state, an unfinished
        // path and the q stack must carry from one to the next, which the rows with two or three
        // streams test.
        PagePdf page;
        double scale;
        // In the dash row, [4 2] with phase 1 uses up one unit of the first dash: 3 pixels are
        // drawn and 2 skipped, then 4 drawn and 2 skipped, giving 0-2, 5-8, 11-14 and 17-19.
        const char* spans;
    } cases[] = {
        {"blue rectangle", {.streams = {"0 0 1 rg 100 100 200 50 re f"}}, 1, "642-691: 100-299 0000ff"},
        {"empty page", {.streams = {}, .width = 20, .height = 20}, 1, ""},
        {"cmyk black", {.streams = {"0 0 0 1 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"cmyk cyan", {.streams = {"1 0 0 0 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 00ffff"},
        {"cmyk clamped", {.streams = {"-1 2 0 0.5 k 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 800080"},
        {"grey rounds", {.streams = {"0.5 g 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 808080"},
        {"rgb clamped", {.streams = {"2 -1 0.2 rg 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 ff0033"},
        {"edge pixels by area", {.streams = {"10.3 0 5 10 re f"}, .width = 20, .height = 20}, 1,
         "10-19: 10 4d4d4d, 11-14 000000, 15 b2b2b2"},
        {"stroke straddles two rows", {.streams = {"10 10 m 100 10 l S"}, .width = 120, .height = 100}, 1,
         "89-90: 10-99 7f7f7f"},
        {"stroke colour", {.streams = {"0 0 0 1 K 0 10 m 20 10 l 2 w S"}, .width = 20, .height = 20}, 1, "9-10: 0-19 000000"},
        {"zero width is one pixel", {.streams = {"0 w 0 5.5 m 20 5.5 l S"}, .width = 20, .height = 20}, 1, "14: 0-19 000000"},
        {"wide stroke", {.streams = {"4 w 0 10 m 20 10 l S"}, .width = 20, .height = 20}, 1, "8-11: 0-19 000000"},
        {"width through the CTM", {.streams = {"2 0 0 2 0 0 cm 0 2.5 m 10 2.5 l S"}, .width = 30, .height = 20}, 1,
         "14-15: 0-19 000000"},
        {"square caps", {.streams = {"2 w 2 J 4 10 m 16 10 l S"}, .width = 20, .height = 20}, 1, "9-10: 3-16 000000"},
        {"dashes", {.streams = {"2 w [4 2] 1 d 0 10 m 20 10 l S"}, .width = 20, .height = 20}, 1,
         "9-10: 0-2 000000, 5-8 000000, 11-14 000000, 17-19 000000"},
        {"CTM carries into the next stream", {.streams = {"1 0 0 1 5 5 cm", "0 0 5 5 re f"}, .width = 20, .height = 20}, 1,
         "10-14: 5-9 000000"},
        {"colour carries into the next stream", {.streams = {"1 0 0 rg", "0 0 10 10 re f"}, .width = 20, .height = 20}, 1,
         "10-19: 0-9 ff0000"},
        {"path carries into the next stream", {.streams = {"0 0 10 10 re", "f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"q in the first stream, Q in the last", {.streams = {"q 1 0 0 1 10 10 cm", "0 0 5 5 re f", "Q 0 0 5 5 re f"}, .width = 20, .height = 20}, 1,
         "5-9: 10-14 000000 | 15-19: 0-4 000000"},
        {"Q restores the colour", {.streams = {"q 1 0 0 rg Q 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 000000"},
        {"Q on an empty stack", {.streams = {"Q Q 0 1 0 rg 0 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-9 00ff00"},
        {"q keeps the CTM", {.streams = {"1 0 0 1 5 5 cm q 1 0 0 1 5 5 cm Q 0 0 5 5 re f"}, .width = 20, .height = 20}, 1, "10-14: 5-9 000000"},
        {"a broken string is skipped, what came before it paints", {.streams = {"0 0 5 5 re f (abc", "10 10 5 5 re f"}, .width = 20, .height = 20}, 1, "5-9: 10-14 000000 | 15-19: 0-4 000000"},
        {"later streams draw over", {.streams = {"0 0 10 10 re f", "1 0 0 rg 5 0 10 10 re f"}, .width = 20, .height = 20}, 1, "10-19: 0-4 000000, 5-14 ff0000"},
        {"page larger than drawing is clipped", {.streams = {"-5 -5 10 10 re f"}, .width = 10, .height = 10}, 1, "5-9: 0-4 000000"},
        {"nonzero for f", {.streams = {"0 0 6 6 re 3 3 6 6 re f"}, .width = 10, .height = 10}, 1,
         "1-3: 3-8 000000 | 4-6: 0-8 000000 | 7-9: 0-5 000000"},
        {"even-odd for f*", {.streams = {"0 0 6 6 re 3 3 6 6 re f*"}, .width = 10, .height = 10}, 1,
         "1-3: 3-8 000000 | 4-6: 0-2 000000, 6-8 000000 | 7-9: 0-5 000000"},
        {"fill alpha", {.streams = {"1 0 0 rg /A gs 0 0 10 10 re f"}, .width = 20, .height = 20, .resources = alpha}, 1,
         "10-19: 0-9 ff7f7f"},
        {"gs line width", {.streams = {"/W gs 0 10 m 20 10 l S"}, .width = 20, .height = 20, .resources = alpha}, 1,
         "8-11: 0-19 000000"},
        {"clip", {.streams = {"0 0 5 20 re W n 0 0 20 20 re f"}, .width = 20, .height = 20}, 1, "0-19: 0-4 000000"},
        {"clips intersect", {.streams = {"0 0 10 20 re W n 5 0 15 20 re W n 0 0 20 20 re f"}, .width = 20, .height = 20}, 1,
         "0-19: 5-9 000000"},
        {"Q restores the clip", {.streams = {"q 0 0 5 20 re W n Q 0 10 20 10 re f"}, .width = 20, .height = 20}, 1,
         "0-9: 0-19 000000"},
        {"clip edges are anti-aliased", {.streams = {"0 0 5.5 20 re W n 0 0 20 20 re f"}, .width = 20, .height = 20}, 1,
         "0-19: 0-4 000000, 5 7f7f7f"},
        {"even-odd clip", {.streams = {"0 0 10 10 re 2 2 6 6 re W* n 0 0 10 10 re f"}, .width = 10, .height = 10}, 1,
         "0-1: 0-9 000000 | 2-7: 0-1 000000, 8-9 000000 | 8-9: 0-9 000000"},
        {"MediaBox origin", {.streams = {"100 100 5 5 re f"}, .width = 10, .height = 10, .page_entries = "/MediaBox [100 100 110 110]"}, 1,
         "5-9: 0-4 000000"},
        {"CropBox within the MediaBox", {.streams = {"5 5 5 5 re f"}, .width = 20, .height = 20, .page_entries = "/CropBox [5 5 15 30]"}, 1,
         "10-14: 0-4 000000"},
        {"rotated a quarter turn", {.streams = {"0 0 5 5 re f"}, .width = 20, .height = 10, .page_entries = "/Rotate 90"}, 1,
         "0-4: 0-4 000000"},
        {"rotated a half turn", {.streams = {"0 0 5 5 re f"}, .width = 20, .height = 10, .page_entries = "/Rotate 180"}, 1,
         "0-4: 15-19 000000"},
        {"rotated three quarters", {.streams = {"0 0 5 5 re f"}, .width = 20, .height = 10, .page_entries = "/Rotate 270"}, 1,
         "15-19: 5-9 000000"},
        {"Type3 glyphs run their procedures",
         {.streams = {"1 0 0 rg BT /T3 10 Tf (AA) Tj ET"}, .width = 20, .height = 20, .resources = type3_resources,
          .objects = type3},
         1, "10-19: 0-4 ff0000, 10-14 ff0000"},
        {"a Type3 glyph that shows itself is drawn once",
         {.streams = {"BT /T3 10 Tf (B) Tj ET"}, .width = 20, .height = 20, .resources = type3_resources, .objects = type3},
         1, "19: 0-9 000000"},
        {"invisible Type3 text", {.streams = {"BT 3 Tr /T3 10 Tf (AA) Tj ET"}, .width = 20, .height = 20,
                                  .resources = type3_resources, .objects = type3}, 1, ""},
    };
    for (const auto& c : cases) {
        const Canvas canvas = render(c.page, c.scale);
        EXPECT_EQ(spans(canvas), c.spans) << c.name;
    }
}

// Rotation swaps the sides of the canvas itself, not just the drawing on it.
TEST(RenderPage, RotationTurnsTheCanvas) {
    const Canvas canvas = render({.streams = {}, .width = 20, .height = 10, .page_entries = "/Rotate 90"});
    EXPECT_EQ(canvas.width, 10u);
    EXPECT_EQ(canvas.height, 20u);
}

// Pairs of content that must, or must not, paint the same pixels.
TEST(RenderPage, EquivalentContent) {
    // Glyph positions on the right come from Helvetica's widths. H is 0.722 em, so at size 10 the
    // second H starts at 20 + 7.22 = 27.22. A is 0.667 em and a TJ value of 1000 moves back one
    // em, so B starts at 20 + 6.67 - 10 = 16.67.
    const struct {
        const char* name;
        const char* left;
        // TD with 0 -12 moves down and also sets the leading to 12, so the T* after it ends at 50
        // - 12 - 12 = 26. In the miter row the corner of about 9.5 degrees has a miter ratio near
        // 12, far over the limit of 1.2, so it must match the bevel chosen by 2 j.
        const char* right;
        // The false rows guard the true ones: they show that an operator changes pixels at all, so
        // a renderer that ignored it or drew nothing would fail.
        bool same;
    } cases[] = {
        {"open subpaths stay open", "10 10 m 50 10 l 50 50 l S", "10 10 m 50 10 l 50 50 l h S", false},
        {"s closes", "10 10 m 50 10 l 50 50 l s", "10 10 m 50 10 l 50 50 l h S", true},
        {"a move starts a subpath", "0 0 m 10 0 l 10 10 l 20 20 m 30 20 l 30 30 l f",
         "0 0 m 10 0 l 10 10 l h 20 20 m 30 20 l 30 30 l h f", true},
        {"f and f* differ on a star", "50 90 m 73 20 l 13 65 l 87 65 l 27 20 l h f",
         "50 90 m 73 20 l 13 65 l 87 65 l 27 20 l h f*", false},
        {"B fills then strokes", "5 w 1 0 0 RG 10 10 50 50 re B", "10 10 50 50 re f 5 w 1 0 0 RG 10 10 50 50 re S", true},
        {"b closes, fills and strokes", "5 w 10 10 m 60 10 l 60 60 l b", "10 10 m 60 10 l 60 60 l h f 5 w 10 10 m 60 10 l 60 60 l h S", true},
        {"W n clips what follows", "10 10 50 50 re W n 0 0 5 5 re f", "", true},
        {"n ends the path", "0 0 10 10 re n f", "", true},
        {"v takes the current point", "10 10 m 10 60 60 10 v f", "10 10 m 10 10 10 60 60 10 c f", true},
        {"y repeats the end point", "10 10 m 10 60 60 10 y f", "10 10 m 10 60 60 10 60 10 c f", true},
        {"v after a curve does nothing", "0 0 m 5 50 50 5 50 0 c 9 9 90 0 v 90 90 l f",
         "0 0 m 5 50 50 5 50 0 c 90 90 l f", true},
        {"unknown resources draw as black", "/P1 cs /Im0 Do /X gs 0 0 10 10 re f", "0 0 10 10 re f", true},
        {"caps and joins change strokes", "8 w 1 J 1 j 20 20 m 80 20 l 80 80 l S", "8 w 20 20 m 80 20 l 80 80 l S", false},
        {"miter limit bevels sharp corners", "8 w 1.2 M 20 20 m 80 20 l 20 30 l S", "8 w 2 j 20 20 m 80 20 l 20 30 l S", true},
        {"cm multiplies on the left", "1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 0 0 5 5 re f", "10 0 10 10 re f", true},
        {"opaque colours replace", "1 0 0 rg 0 0 50 50 re f 0 0 1 rg 0 0 50 50 re f", "0 0 1 rg 0 0 50 50 re f", true},
        {"sc in DeviceRGB", "/DeviceRGB cs 0 0 1 sc 0 0 50 50 re f", "0 0 1 rg 0 0 50 50 re f", true},
        {"SCN in DeviceCMYK", "/DeviceCMYK CS 0 1 0 0 SCN 10 w 0 20 m 90 20 l S", "0 1 0 0 K 10 w 0 20 m 90 20 l S", true},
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
        // Text: upright baselines sit on pixel edges; the horizontal position stays exact.
        {"a baseline a third of a pixel up snaps down", "BT /F1 20 Tf 10 20.3 Td (H) Tj ET", "BT /F1 20 Tf 10 20 Td (H) Tj ET", true},
        {"a baseline past half a pixel snaps up", "BT /F1 20 Tf 10 20.6 Td (H) Tj ET", "BT /F1 20 Tf 10 21 Td (H) Tj ET", true},
        {"horizontal positions are not snapped", "BT /F1 20 Tf 10.3 20 Td (H) Tj ET", "BT /F1 20 Tf 10 20 Td (H) Tj ET", false},
        {"no font draws nothing", "BT /F9 10 Tf 20 20 Td (H) Tj ET", "", true},
        {"text is drawn", "BT /F1 10 Tf 20 20 Td (H) Tj ET", "", false},
    };
    for (const auto& c : cases) {
        const Canvas left = render({.streams = {c.left}, .width = 100, .height = 100});
        const Canvas right = render({.streams = {c.right}, .width = 100, .height = 100});
        // Both sides have the same page size, so equal bytes mean equal pixels, with no tolerance.
        // The spans only make a failure readable.
        EXPECT_EQ(left.rgba == right.rgba, c.same) << c.name << "\n" << spans(left) << "\n" << spans(right);
    }
}

// Render modes with glyphs from a real face (Helvetica's stand-in): each
// outline is one path, so a clip by it and a fill of it cover alike.
TEST(RenderPage, TextRenderModes) {
    std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
    // Changes the shared substitute set, which the render calls below depend on for real outlines.
    // The face comes from a system path, so the font must be installed; ASSERT ends the test here
    // if it cannot be added.
    ASSERT_TRUE(add_substitute(substitute_fonts(), "NimbusSans-Regular.t1", Bytes(std::istreambuf_iterator<char>(in), {}))
                    .has_value());
    // Modes 4 to 7 are modes 0 to 3 plus adding the glyphs to the clip. The pairs for 4, 5 and 6
    // rely on that: the right side paints in the plain mode, then shows the same text with 7 Tr,
    // and the red page-wide fill reveals the clip each side ended with.
    const struct {
        const char* name;
        const char* left;
        // An empty right side stands for a blank page. A space shown in mode 7 has no outline, so
        // the clip becomes empty and the fill has nowhere to land, whereas a text object that
        // shows nothing leaves the clip as it was.
        const char* right;
        bool same;
    } cases[] = {
        {"7 Tr clips to the glyphs", "BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET 0 0 100 100 re f",
         "BT /F1 60 Tf 10 20 Td (H) Tj ET", true},
        {"the text clip is every glyph of the text object", "BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj (I) Tj ET 0 0 100 100 re f",
         "BT /F1 60 Tf 10 20 Td (HI) Tj ET", true},
        {"the text clip takes effect at ET", "BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj 0 0 100 100 re f ET",
         "0 0 100 100 re f", true},
        {"4 Tr fills, then clips", "BT 4 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f",
         "BT /F1 60 Tf 10 20 Td (H) Tj ET BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f", true},
        {"5 Tr strokes, then clips", "3 w BT 5 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f",
         "3 w BT 1 Tr /F1 60 Tf 10 20 Td (H) Tj ET BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f", true},
        {"6 Tr fills, strokes, then clips", "0 0 1 RG 3 w BT 6 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f",
         "0 0 1 RG 3 w BT 2 Tr /F1 60 Tf 10 20 Td (H) Tj ET BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET 1 0 0 rg 0 0 100 100 re f",
         true},
        {"the text clip meets the earlier clip", "0 0 30 100 re W n BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET 0 0 100 100 re f",
         "0 0 30 100 re W n BT /F1 60 Tf 10 20 Td (H) Tj ET", true},
        {"Q ends a text clip", "q BT 7 Tr /F1 60 Tf 10 20 Td (H) Tj ET Q 0 0 100 100 re f", "0 0 100 100 re f", true},
        {"a text object showing nothing keeps the clip", "BT 7 Tr ET 0 0 100 100 re f", "0 0 100 100 re f", true},
        {"a clipping space clips everything away", "BT 7 Tr /F1 60 Tf 10 20 Td ( ) Tj ET 0 0 100 100 re f", "", true},
        {"3 Tr neither paints nor clips", "BT 3 Tr /F1 60 Tf 10 20 Td (H) Tj ET 0 0 100 100 re f", "0 0 100 100 re f", true},
        {"2 Tr strokes over the fill", "1 0 0 RG 3 w BT 2 Tr /F1 60 Tf 10 20 Td (H) Tj ET",
         "1 0 0 RG 3 w BT /F1 60 Tf 10 20 Td (H) Tj ET BT 1 Tr /F1 60 Tf 10 20 Td (H) Tj ET", true},
        {"1 Tr outlines, it does not fill", "1 0 0 RG BT 1 Tr /F1 60 Tf 10 20 Td (H) Tj ET",
         "1 0 0 rg BT /F1 60 Tf 10 20 Td (H) Tj ET", false},
        {"1 Tr outlines with the line width", "1 w BT 1 Tr /F1 60 Tf 10 20 Td (H) Tj ET",
         "4 w BT 1 Tr /F1 60 Tf 10 20 Td (H) Tj ET", false},
    };
    for (const auto& c : cases) {
        const Canvas left = render({.streams = {c.left}, .width = 100, .height = 100});
        const Canvas right = render({.streams = {c.right}, .width = 100, .height = 100});
        EXPECT_EQ(left.rgba == right.rgba, c.same) << c.name << "\n" << spans(left) << "\n" << spans(right);
    }
    // Puts back a default set, so tests that run later in this process do not draw their text with
    // the added face.
    substitute_fonts() = SubstituteFonts{};
}

// The break falls inside a text object, between Tf and Td, so both the open BT and the chosen font
// have to survive the end of a stream.
TEST(RenderPage, FontCarriesIntoTheNextStream) {
    const Canvas split = render({.streams = {"BT /F1 10 Tf", "20 20 Td (H) Tj ET"}, .width = 100, .height = 100});
    const Canvas whole = render({.streams = {"BT /F1 10 Tf 20 20 Td (H) Tj ET"}, .width = 100, .height = 100});
    // Without this, two blank canvases would count as equal and the test would pass with no text
    // drawn.
    EXPECT_NE(spans(split), "");
    EXPECT_EQ(split.rgba, whole.rgba);
}

// RGB of pixel (x, y) as "rrggbb", each channel rounded to a multiple of 8
// (gradients are compared loosely).
std::string pixel(const Canvas& canvas, std::uint32_t x, std::uint32_t y) {
    // x and y must lie inside the canvas, as they index the buffer directly. Row 0 is the top.
    const std::uint8_t* p = &canvas.rgba[(std::size_t(y) * canvas.width + x) * 4];
    // Adding 4 before the division rounds to the nearest step: 127 gives 131 / 8 = 16, so 128
    // (80), and 3 gives 0. From 252 up the result would be 256, which needs three hex digits, so
    // it is held at 255.
    const auto level = [](int v) { return std::min(255, (v + 4) / 8 * 8); };
    char out[8];
    std::snprintf(out, sizeof out, "%02x%02x%02x", level(p[0]), level(p[1]), level(p[2]));
    return out;
}

TEST(RenderPage, ShadingsPatternsFormsAndAnnotations) {
    // The gradient runs from x 10 to 90 without Extend. Taken at its middle, column 50 is (50.5 -
    // 10) / 80 = 0.506 of the way, which gives red 126 and blue 129; pixel() rounds both to 80.
    const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 90 0] /Function 20 0 R >>";
    const std::string ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const auto stream = [](std::string dict, std::string data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // The fill runs from -5 to 45 in form space, well past the 10-unit box, so the box is what
    // limits it. Matrix doubles that to 20 page units; column 25 would be red without the clip.
    const std::string form = stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0]", "1 0 0 rg -5 -5 50 50 re f");
    // Names itself as /Me in its own resources, so drawing it without a guard would not end.
    const std::string selfish = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Me 22 0 R >> >>",
                                       "0 0 10 10 re f /Me Do");
    // Black covers the left 5 of every 10 units. Columns 2 and 92 sit at the same place in a tile
    // and must match, while column 7 is in the bare half.
    const std::string tile = stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                                    "0 0 5 10 re f");
    // The box is one unit wide, so mapping it onto a 20-unit Rect shows as scaling; unscaled it
    // would cover a single pixel.
    const std::string appearance = stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 1 rg 0 0 1 1 re f");
    const std::string resources = "<< /Shading << /Ax " + axial + " /Rad << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] /Function 20 0 R >> >>"
        " /Pattern << /P << /PatternType 2 /Shading " + axial + " >> /T 23 0 R >>"
        " /XObject << /F 21 0 R /Me 22 0 R >> >>";
    // The references 20 to 24 in the strings above follow this order, so a new object belongs at
    // the end.
    const std::vector<std::string> objects = {ramp, form, selfish, tile, appearance};
    const auto page = [&](std::string content, std::string entries = "") {
        return render({.streams = {std::move(content)}, .width = 100, .height = 100, .resources = resources,
                       .objects = objects, .page_entries = std::move(entries)});
    };
    {
        const Canvas c = page("/Ax sh");
        EXPECT_EQ(pixel(c, 2, 50), "ffffff") << "no Extend: nothing before the start";
        EXPECT_EQ(pixel(c, 10, 50), "ff0000");
        EXPECT_EQ(pixel(c, 50, 50), "800080");
        EXPECT_EQ(pixel(c, 89, 50), "0000ff");
    }
    {
        const Canvas c = page("/Rad sh");
        // This pixel's middle is about 0.7 units from the centre of a 40-unit circle, so red has
        // dropped to about 250, which rounds to f8. Column 69 is 19.5 units out, close to half.
        EXPECT_EQ(pixel(c, 50, 49), "f80008") << "next to the centre";
        EXPECT_EQ(pixel(c, 69, 49), "800080") << "half way out";
        EXPECT_EQ(pixel(c, 99, 50), "ffffff") << "outside the last circle";
    }
    {
        const Canvas c = page("0 0 50 100 re W n /Ax sh");
        EXPECT_EQ(pixel(c, 60, 50), "ffffff") << "sh stays inside the clip";
    }
    {
        // The rectangle covers rows 40-59, so white at row 30 shows that the pattern paints inside
        // the path and not across the page.
        const Canvas c = page("/Pattern cs /P scn 0 40 100 20 re f");
        EXPECT_EQ(pixel(c, 50, 50), "800080") << "shading pattern through the fill";
        EXPECT_EQ(pixel(c, 50, 30), "ffffff");
    }
    {
        const Canvas c = page("/Pattern cs /T scn 0.5 scn 0 0 100 100 re f");  // a colour alone keeps the pattern
        EXPECT_EQ(pixel(c, 2, 95), "000000") << "tile's left half";
        EXPECT_EQ(pixel(c, 7, 95), "ffffff") << "tile's right half";
        EXPECT_EQ(pixel(c, 92, 5), "000000") << "repeated";
    }
    {
        // The form sets red and is drawn through a doubling matrix. If the colour leaked, the
        // square after it would be red; if the matrix leaked, it would start at x 100, off the
        // page.
        const Canvas c = page("/F Do 50 50 10 10 re f");
        EXPECT_EQ(pixel(c, 10, 90), "ff0000") << "form through its Matrix";
        EXPECT_EQ(pixel(c, 25, 90), "ffffff") << "clipped to its BBox (20 units)";
        EXPECT_EQ(pixel(c, 55, 45), "000000") << "state comes back after the form";
    }
    {
        const Canvas c = page("/Me Do");
        EXPECT_EQ(pixel(c, 5, 95), "000000") << "a form reaching itself draws once";
    }
    // The second annotation has flag value 2, Hidden in the PDF format. Pixel (10, 90) lies inside
    // its Rect, so white there means it was skipped.
    const std::string annot = "/Annots [<< /Type /Annot /Subtype /Square /Rect [40 40 60 60] /AP << /N 24 0 R >> >>"
                              " << /Type /Annot /Subtype /Square /F 2 /Rect [0 0 20 20] /AP << /N 24 0 R >> >>]";
    {
        const Canvas c = page("", annot);
        EXPECT_EQ(pixel(c, 50, 50), "0000ff") << "appearance stretched onto Rect";
        EXPECT_EQ(pixel(c, 38, 50), "ffffff");
        EXPECT_EQ(pixel(c, 10, 90), "ffffff") << "hidden annotation";
    }
}

// Marks in a Separation whose colorant is /None (or an Indexed space over
// one) leave the page untouched: fills, strokes, stencil masks in that
// fill colour and images in that space; the same marks in a named spot
// colour do paint.
TEST(RenderPage, GroupsAndSoftMasksLandWhereTheirBoxesAndClipsAllow) {
    const auto stream = [](std::string dict, std::string data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // 20: a group whose blue square runs past its box; 21, 22: mask shapes.
    const std::vector<std::string> objects = {
        stream("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency >>",
               "1 0 0 rg 0 0 40 40 re f 0 0 1 rg 20 20 40 40 re f"),
        stream("/Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >>", "0 0 10 10 re f"),
        stream("/Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 0 0] /Group << /S /Transparency >>",
               "0 g 0 0 10 10 re f"),
    };
    // /Alpha uses the opacity of object 21, so a page-wide fill survives just in that 10-unit
    // corner. /Light uses brightness: the backdrop /BC [1] is white and lets the fill through,
    // while the black square of object 22 hides the corner. The two results are complements.
    const std::string resources =
        "<< /XObject << /G 20 0 R >> /ExtGState << /Half << /ca 0.5 >>"
        " /Alpha << /SMask << /S /Alpha /G 21 0 R >> >>"
        " /Light << /SMask << /S /Luminosity /G 22 0 R /BC [1] >> >> >> >>";
    struct Case {
        const char* content;
        std::string expected;
    };
    // In the first case the group's blue square runs to 60 but the box cuts it at 40, which the
    // shift by 30 turns into columns 50-69. Half opacity applies to the finished group, so blue
    // over white gives 7f7fff. Applied to the two squares separately, it would let red show
    // through and give about 7f3fbf.
    const Case cases[] = {
        {"q /Half gs 1 0 0 1 30 30 cm /G Do Q", "30-49: 30-49 ff7f7f, 50-69 7f7fff | 50-69: 30-69 ff7f7f"},
        {"q 0 0 45 100 re W n /Half gs 1 0 0 1 30 30 cm /G Do Q", "30-69: 30-44 ff7f7f"},
        {"q 0 0 100 100 re W n 90 90 20 20 re W n /Half gs 1 0 0 1 30 30 cm /G Do Q", ""},  // clipped away
        {"q 1 0 0 1 200 200 cm /Half gs /G Do Q", ""},                                       // off the page
        {"q /Alpha gs 0 0 100 100 re f Q", "90-99: 0-9 000000"},
        {"q /Light gs 0 0 100 100 re f Q", "0-89: 0-99 000000 | 90-99: 10-99 000000"},
    };
    for (const Case& c : cases) {
        const Canvas canvas =
            render({.streams = {c.content}, .width = 100, .height = 100, .resources = resources, .objects = objects});
        EXPECT_EQ(spans(canvas), c.expected) << c.content;
    }
}

TEST(RenderPage, ColorantNoneMarksNothing) {
    // Tint 0 maps to white and tint 1 to black, so a full tint in /Spot is plainly visible. The
    // indexed spaces hold one entry, ff, which is a full tint reached by sample 0.
    const std::string tint = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
    const std::string resources = "<< /ColorSpace << /None [/Separation /None /DeviceGray " + tint +
                                  "] /Spot [/Separation /Spot /DeviceGray " + tint +
                                  "] /IxNone [/Indexed [/Separation /None /DeviceGray " + tint +
                                  "] 0 <ff>] /IxSpot [/Indexed [/Separation /Spot /DeviceGray " + tint +
                                  "] 0 <ff>] >> >>";
    struct Case {
        const char* what;
        // A std::string, with the s suffix on rows that carry image data, because a zero byte
        // would end a C string in the middle of the content.
        std::string content;
        bool paints;
    };
    // By default a stencil paints where its sample is 0, so \x00 is the marking value there, while
    // in the 8-bit separation images \xff is the full tint.
    const Case cases[] = {
        {"spot fill", "/Spot cs 1 scn 10 10 50 50 re f", true},
        {"none fill", "/None cs 1 scn 10 10 50 50 re f", false},
        {"none stroke", "/None CS 1 SCN 5 w 10 10 50 50 re S", false},
        {"none fill, spot stroke", "/None cs 1 scn /Spot CS 1 SCN 10 10 50 50 re B", true},
        {"stencil in spot", "/Spot cs 1 scn q 50 0 0 50 10 10 cm BI /W 1 /H 1 /IM true ID \x00 EI Q"s, true},
        {"stencil in none", "/None cs 1 scn q 50 0 0 50 10 10 cm BI /W 1 /H 1 /IM true ID \x00 EI Q"s, false},
        {"spot image", "q 50 0 0 50 10 10 cm BI /W 1 /H 1 /BPC 8 /CS /Spot ID \xff EI Q"s, true},
        {"none image", "q 50 0 0 50 10 10 cm BI /W 1 /H 1 /BPC 8 /CS /None ID \xff EI Q"s, false},
        {"indexed over spot", "q 50 0 0 50 10 10 cm BI /W 1 /H 1 /BPC 8 /CS /IxSpot ID \x00 EI Q"s, true},
        {"indexed over none", "q 50 0 0 50 10 10 cm BI /W 1 /H 1 /BPC 8 /CS /IxNone ID \x00 EI Q"s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Canvas canvas = render({.streams = {c.content}, .width = 100, .height = 100, .resources = resources});
        EXPECT_EQ(spans(canvas).empty(), !c.paints) << spans(canvas);
    }
}

// Colour and scale are set 5000 saves deep. The last box comes out black and 10 units wide only if
// the restores pair up with the saves; a leaked state would make it red or 20 units wide.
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
    // The document has one page, so index 1 is past the end. The result is still a usable 1 by 1
    // canvas.
    const Canvas outside = render_page(*doc, 1, 1);
    EXPECT_EQ(outside.width, 1u);
    EXPECT_EQ(outside.height, 1u);

    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Mixes a stream whose data does not suit its filter (4), a plain one (5) and a number given
    // no object here (9). Stream 5 must still be drawn, so a failing stream may not stop the page.
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents [4 0 R 5 0 R 9 0 R] >>";
    // Read without decoding, this data would blacken the whole page, so the expected 10-unit box
    // also shows that the raw bytes were not used as content.
    spec.objects[4] = "<< /Length 14 /Filter /JBIG2Decode >>\nstream\n0 0 20 20 re f\nendstream";
    spec.objects[5] = "<< /Length 14 >>\nstream\n0 0 10 10 re f\nendstream";
    auto mixed = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(spans(render_page(*mixed, 0, 1)), "10-19: 0-9 000000");
}

TEST(RenderPage, A0AtTwoHundredPercentRendersWhole) {
    // The box fills the top right 10 units, which at scale 2 are columns 4748-4767 and rows 0-19;
    // (4747, 20) is one step outside its inner corner. The canvas has 4768 * 6740 = 32,136,320
    // pixels, so a pixel cap below that breaks this test.
    const Canvas canvas = render({.streams = {"2374 3360 10 10 re f"}, .width = 2384, .height = 3370}, 2);
    // ASSERT, because the reads below index the buffer on the strength of these sizes.
    ASSERT_EQ(canvas.width, 4768u);
    ASSERT_EQ(canvas.height, 6740u);
    // Hides the pixel function above and returns just the red byte, which is enough to tell black
    // (0) from white (255).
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
    // The matrix scale grows by 2^63 with each cm. At page scale 1 the 17th passes the largest
    // double, near 2^1024, and becomes infinite; multiplying that by the zero entries then gives
    // nan.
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
        // The CanvasSize test pins scales of 0, -1 and nan to a 1 by 1 canvas for an ordinary
        // page. Here they also have to get through drawing, and the buffer must hold exactly four
        // bytes per pixel of the size chosen.
        for (double scale : {1.0, 0.1, 1e-300, 0.0, -1.0, nan}) {
            const Canvas canvas = render({.streams = {stream}, .width = 100, .height = 100}, scale);
            EXPECT_EQ(canvas.rgba.size(), std::size_t(canvas.width) * canvas.height * 4) << stream;
        }
    }
}

TEST(RenderPage, HostilePagesDrawOrStopWithTheWarning) {
    // Small versions of pages made to exhaust a reader (scripts/hostile):
    // each draws in full or stops with the warning, keeping what it drew.
    // Where the picture is known it is given as spans ("" for unchecked).
    struct Case {
        const char* file;
        // A filled-in picture also means that the warning is not accepted; an empty string leaves
        // both unchecked.
        std::string expected;
    };
    // Spans list upper rows first, so the green square in rows 442-491 goes before the mark, and
    // the red pixel in row 791, the last of the page, after it.
    const std::string mark = "492-691: 100-299 0000ff";  // drawn before each flood
    const Case cases[] = {
        // 40 nested 1×1 clips, then a fill of the page: one red pixel.
        {"clip-flood.pdf", mark + " | 791: 0 ff0000"},
        // 2000 saves of a 0.001 shift, restored before the green square.
        {"save-flood.pdf", "442-491: 300-349 00ff00 | " + mark},
        {"group-nesting.pdf", ""},
        {"form-fan-out.pdf", ""},
        {"huge-image.pdf", ""},
        {"tiny-segments.pdf", ""},
        {"deep-tree.pdf", ""},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(ZOROR_FIXTURES) + "/hostile/" + c.file, std::ios::binary);
        // The extra parentheses around the first argument keep this from being read as a function
        // declaration.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = open(bytes);
        if (!doc) {
            // Recorded without ending the test, so one fixture that does not open leaves the
            // others to run.
            ADD_FAILURE() << c.file << ": " << doc.error();
            continue;
        }
        std::vector<std::string> warnings;
        const Canvas canvas = render_page(*doc, 0, 1, &warnings);
        EXPECT_GT(canvas.width, 0u) << c.file;
        EXPECT_EQ(canvas.rgba.size(), std::size_t(canvas.width) * canvas.height * 4) << c.file;
        if (!c.expected.empty()) {
            EXPECT_EQ(spans(canvas), c.expected) << c.file;
            // The text says that the page content is too complex and drawing has stopped. Whole
            // strings are compared, so it must match the renderer's wording exactly, or the count
            // stays 0 whatever happens.
            EXPECT_EQ(std::ranges::count(warnings, "页面内容过于复杂，已停止绘制"s), 0) << c.file;
        }
    }
}

TEST(CanvasSize, CeilsScaledExtentAndCapsThePixels) {
    // Scaled sides round up, as 595.5 does to 596, and are at least 1 pixel in these rows, also
    // for a zero, negative or nan side or scale.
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
    // Some rows pair a huge side with a tiny one. A width of 1e-300 still takes a whole pixel, so
    // there the height has to be cut to meet the limit.
    const struct {
        double width, height, scale;
    } capped[] = {
        {14400, 14400, 10}, {612, 792, inf}, {1e300, 1, 1}, {1, 1e300, 1e300},
        {1e-300, 1e300, 1e10}, {1.7e308, 1.7e308, 1.7e308},
    };
    for (const auto& c : capped) {
        const CanvasSize size = canvas_size(c.width, c.height, c.scale);
        // Widened first, as the product of two 32-bit sides can pass 2^32.
        const std::uint64_t pixels = std::uint64_t(size.width) * size.height;
        EXPECT_LE(pixels, max_canvas_pixels) << c.width << " x " << c.height << " @ " << c.scale;
        // The lower bound keeps the cap from overshooting: a canvas shrunk to half the allowance
        // or less fails.
        EXPECT_GT(pixels, max_canvas_pixels / 2) << c.width << " x " << c.height << " @ " << c.scale;
        // The scale returned is the reduced one. For a requested inf it must be smaller, so inf
        // itself fails, and so does nan, for which no such comparison holds.
        EXPECT_LT(size.scale, c.scale);
    }
    // Capping keeps the page's proportions.
    const CanvasSize page = canvas_size(612, 792, 1e6);
    // Sides are whole pixels, so the ratio can only be close to the page's, not equal.
    EXPECT_NEAR(double(page.width) / page.height, 612.0 / 792.0, 1e-3);
}

// Inputs that once broke rendering or text extraction, kept from fuzzing.
TEST(RenderPage, FuzzRegressionsStayFixed) {
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / "render";
    // ASSERT and not EXPECT, because directory_iterator throws on a missing folder.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = open(std::move(bytes));
        // Being refused by open is an accepted outcome for a damaged file; the checks are for
        // those that get further.
        if (!doc) continue;
        // Twenty pages per file at a tenth of full size bound the time a saved input with a long
        // page list can take.
        for (std::size_t i = 0; i < doc->pages.size() && i < 20; ++i) {
            const Canvas canvas = render_page(*doc, i, 0.1);
            EXPECT_EQ(canvas.rgba.size(), std::size_t(canvas.width) * canvas.height * 4);
            (void)page_text(*doc, i);
        }
    }
}

}  // namespace
}  // namespace zoror
