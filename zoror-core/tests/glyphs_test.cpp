/*
 * Tests the built-in glyph outlines from the choice of font down to painted pixels. The first part
 * feeds resource dictionaries to select_font, and the second turns outline paths into text with
 * describe and compares the strings. The third runs draw_string and looks at either the text
 * matrix left in the state or the canvas. text_state supplies a state that uses the shared glyph
 * set, and device builds the flipped matrix the pixel tests need. Glyph coordinates are
 * thousandths of the font size, so an edge at 452 falls at 45.2 when the size is 100.
 */
#include "fonts/glyphs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "graphics/paint.hpp"
#include "graphics/text_draw.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::to_bytes;

// References are only parsed here: "5 0 R" stays a reference until select_font is given the
// document. A failed parse is recorded and yields an empty Object, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Object parse(const std::string& text) {
    const Bytes bytes = to_bytes(text);
    auto parsed = parse_object_body(bytes, 0);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? parsed->object : Object{};
}

// ---- font selection ----

// Object 5 is Arial,Bold and 6 Calibri; 7 is a whole Font dictionary.
Document font_document() {
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    spec.objects[5] = "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>";
    spec.objects[6] = "<< /Type /Font /Subtype /TrueType /BaseFont /Calibri >>";
    spec.objects[7] = "<< /F1 << /BaseFont /Helvetica >> >>";
    auto doc = open(to_bytes(testing::build_pdf(spec)));
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
    return doc ? std::move(*doc) : Document{};
}

TEST(SelectFont, FamilyFromBaseFontOrTheTfName) {
    struct Case {
        const char* resources;  // nullptr: no resources at all
        const char* name;
        bool selected;
    };
    // A usable BaseFont settles the outcome even when it matches no family, so /Helvetica with
    // BaseFont /Calibri selects nothing. The Tf name counts only when BaseFont is missing, empty
    // or not a direct name, which is why /Arial with BaseFont 6 0 R is selected. #2F is an escaped
    // slash in a PDF name, so /#2FHelvetica is a key that itself begins with a slash.
    const Case cases[] = {
        {nullptr, "F1", false},
        {"<< >>", "F1", false},
        {"<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> >> >>", "F1", true},
        {"<< /Font << /F1 << /BaseFont /Calibri >> >> >>", "F1", false},
        {"<< /Font << /F1 << /BaseFont /TimesNewRomanPSMT >> >> >>", "F1", true},
        {"<< /Font << /F1 << /BaseFont /Helvetica-Oblique >> >> >>", "F1", true},
        {"<< /Font << /F1 << /BaseFont /COURIER >> >> >>", "F1", true},
        {"<< /Font << /F1 << /BaseFont /Symbol >> /F2 << /BaseFont /ZapfDingbats >> >> >>", "F2", true},
        {"<< /Font << /F1 << /BaseFont /ABCDEF+Arial >> >> >>", "F1", false},
        {"<< /Font << /F1 << /BaseFont /Helvetica >> >> >>", "F2", false},
        // No usable BaseFont: the Tf name itself is the family key.
        {"<< /Font << /Helvetica << /Type /Font >> >> >>", "Helvetica", true},
        {"<< /Font << /Helvetica << /BaseFont /Calibri >> >> >>", "Helvetica", false},
        {"<< /Font << /Courier << /BaseFont / >> >> >>", "Courier", true},
        {"<< /Font << /Arial << /BaseFont (Calibri) >> >> >>", "Arial", true},
        {"<< /Font << /Times 12 >> >>", "Times", true},
        {"<< /Font << /F1 << /Type /Font >> >> >>", "F1", false},
        {"<< /Font << /F1 << /BaseFont 5 0 R >> >> >>", "F1", false},  // BaseFont must be direct
        {"<< /Font << /Arial << /BaseFont 6 0 R >> >> >>", "Arial", true},
        // One leading slash of the key is dropped, not two.
        {"<< /Font << /F1 << /BaseFont /#2FHelvetica >> >> >>", "F1", true},
        {"<< /Font << /F1 << /BaseFont /#2F#2FHelvetica >> >> >>", "F1", false},
        {"<< /Font << >> >>", "Helvetica", false},
        // References inside the Font dictionary are resolved, and so is an
        // indirect Font dictionary.
        {"<< /Font << /F1 5 0 R >> >>", "F1", true},
        {"<< /Font << /F1 6 0 R >> >>", "F1", false},
        {"<< /Font << /Helvetica 99 0 R >> >>", "Helvetica", false},
        {"<< /Font 7 0 R >>", "F1", true},
        {"<< /Font [<< /BaseFont /Helvetica >>] >>", "F1", false},
    };
    Document doc = font_document();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resources ? c.resources : "(none)") + " " + c.name);
        // dict points into resources, so this object has to live until select_font returns.
        const Object resources = c.resources ? parse(c.resources) : Object{};
        const Dictionary* dict = c.resources ? as_dict(resources) : nullptr;
        const GlyphSet* font = select_font(dict, doc, c.name);
        // The families share one glyph set, so a match is checked by address and says nothing
        // about which family was found.
        EXPECT_EQ(font, c.selected ? &glyph_set() : nullptr);
    }
}

// ---- primitives ----

// "M x y", "L x y", "C x1 y1 x2 y2 x y", "h", coordinates rounded to 1e-4.
std::string describe(const Path& path) {
    std::string out;
    auto add = [&](Point p) {
        char buffer[64];
        // Adding 0.0 turns an exact negative zero into a positive one. A tiny negative such as
        // -0.00001 still prints as -0.0000, so the loop below rewrites that text; with four fixed
        // decimals the match cannot be part of a longer number.
        std::snprintf(buffer, sizeof buffer, " %.4f %.4f", p.x + 0.0, p.y + 0.0);
        std::string text = buffer;
        for (std::string neg = " -0.0000"; text.find(neg) != std::string::npos;)
            text.replace(text.find(neg), neg.size(), " 0.0000");
        out += text;
    };
    for (const PathSegment& segment : path) {
        if (!out.empty()) out += " |";
        if (auto* m = std::get_if<MoveTo>(&segment)) out += " M", add(m->p);
        if (auto* l = std::get_if<LineTo>(&segment)) out += " L", add(l->p);
        if (auto* c = std::get_if<CurveTo>(&segment)) out += " C", add(c->c1), add(c->c2), add(c->end);
        if (std::holds_alternative<ClosePath>(segment)) out += " h";
    }
    return out;
}

std::string arc(double cx, double cy, double r, double a0, double a1) {
    Path path;
    append_arc(path, cx, cy, r, a0, a1);
    return describe(path);
}

TEST(GlyphPrimitives, Segments) {
    // 4/3 · tan(22.5°), the control distance of a quarter circle.
    const std::string k = "0.5523";
    struct Case {
        const char* what;
        std::string actual;
        std::string expected;
    };
    // A bar extends half its width to each side of its line, hence y from 1 to -1 for width 2. The
    // arc of 100 degrees becomes two pieces of 50, each with control distance 4/3 · tan(12.5°) =
    // 0.2956, and substr(0, 70) keeps the first piece and the start of the second. In the disc row
    // k.substr(2) is "5523", which makes 10.5523, the centre 10 plus the control distance. A band
    // runs out along the outer arc and back along the inner one.
    const Case cases[] = {
        {"bar along x", describe(bar(0, 0, 10, 0, 2)),
         " M 0.0000 1.0000 | L 10.0000 1.0000 | L 10.0000 -1.0000 | L 0.0000 -1.0000 | L 0.0000 1.0000"},
        {"bar along y", describe(bar(5, 0, 5, 4, 4)),
         " M 3.0000 0.0000 | L 3.0000 4.0000 | L 7.0000 4.0000 | L 7.0000 0.0000 | L 3.0000 0.0000"},
        {"bar of no length", describe(bar(1, 1, 1, 1.0000001, 5)), ""},
        {"box", describe(box(1, 2, 3, 4)),
         " M 1.0000 2.0000 | L 3.0000 2.0000 | L 3.0000 4.0000 | L 1.0000 4.0000 | L 1.0000 2.0000"},
        {"quarter arc", arc(0, 0, 1, 0, 90),
         " M 1.0000 0.0000 | C 1.0000 " + k + " " + k + " 1.0000 0.0000 1.0000"},
        {"clockwise quarter", arc(0, 0, 1, 90, 0),
         " M 0.0000 1.0000 | C " + k + " 1.0000 1.0000 " + k + " 1.0000 0.0000"},
        {"sweep of 100 in two pieces of 50", arc(0, 0, 1, 0, 100).substr(0, 70),
         " M 1.0000 0.0000 | C 1.0000 0.2956 0.8692 0.5760 0.6428 0.7660 | C 0.4"},
        {"zero radius", arc(0, 0, 0, 0, 90), ""},
        {"zero sweep", arc(0, 0, 1, 30, 30), ""},
        {"disc", describe(disc(10, 0, 1)),
         " M 11.0000 0.0000 | C 11.0000 " + k + " 10." + k.substr(2) + " 1.0000 10.0000 1.0000"
         " | C 9.4477 1.0000 9.0000 " + k + " 9.0000 0.0000"
         " | C 9.0000 -" + k + " 9.4477 -1.0000 10.0000 -1.0000"
         " | C 10." + k.substr(2) + " -1.0000 11.0000 -" + k + " 11.0000 0.0000 | L 11.0000 0.0000"},
        {"band", describe(band(0, 0, 2, 1, 0, 90)),
         " M 2.0000 0.0000 | C 2.0000 1.1046 1.1046 2.0000 0.0000 2.0000 | L 0.0000 1.0000"
         " | M 0.0000 1.0000 | C " + k + " 1.0000 1.0000 " + k + " 1.0000 0.0000 | L 2.0000 0.0000"},
        {"band with no inner radius", describe(band(0, 0, 2, 0, 0, 90)),
         " M 2.0000 0.0000 | C 2.0000 1.1046 1.1046 2.0000 0.0000 2.0000 | L 0.0000 0.0000 | L 2.0000 0.0000"},
        {"ring is two discs", describe(ring(0, 0, 2, 1)),
         describe(disc(0, 0, 2)) + " |" + describe(disc(0, 0, 1))},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(GlyphSet, BuiltOnceWithTheTableRows) {
    const GlyphSet& set = glyph_set();
    EXPECT_EQ(&set, &glyph_set());
    // Glyphs are indexed by character code minus 32, so entry 0 is the space, the one entry
    // without an outline; the loop at the end therefore starts at 1.
    EXPECT_TRUE(set.glyphs[0].contours.empty());
    // Percent sign: four discs then a bar, in table order.
    const Glyph& percent = set.glyphs['%' - 32];
    ASSERT_EQ(percent.contours.size(), 5u);
    EXPECT_EQ(describe(percent.contours[2]), describe(disc(570, 620, 40)));
    EXPECT_EQ(describe(percent.contours[4]), describe(bar(160, 140, 840, 560, 85)));
    // Lower-case g ends with its descender ring.
    const Glyph& g = set.glyphs['g' - 32];
    ASSERT_EQ(g.contours.size(), 3u);
    EXPECT_EQ(describe(g.contours[2]), describe(ring(400, -120, 95, 45)));
    for (std::size_t i = 1; i < set.glyphs.size(); ++i)
        EXPECT_FALSE(set.glyphs[i].contours.empty()) << char(32 + i);
}

// ---- advances ----

GraphicsState text_state(double size) {
    GraphicsState state;
    state.font = &glyph_set();
    state.font_size = size;
    return state;
}

TEST(DrawString, AdvancesTheTextMatrix) {
    struct Case {
        std::string text;
        double size, char_spacing, word_spacing, scaling, rise;
        Matrix tm;
        double expected_e;
    };
    const Matrix identity;
    // Expected values are widths in thousandths times the size: A and B are 667 each, which makes
    // 13.34 at size 10. A space takes both spacings, 2.78 + 1 + 2 = 5.78, while byte 0xA0 takes
    // only the character spacing. In the row with the doubled matrix 6.67 is added straight to
    // 100; through the matrix it would have been 13.34.
    const Case cases[] = {
        {"AB", 10, 0, 0, 100, 0, identity, 13.34},
        {" ", 10, 1, 2, 100, 0, identity, 5.78},
        {"\xA0", 10, 1, 2, 100, 0, identity, 3.78},  // word spacing is for byte 32 only
        {"\xE9", 10, 0, 0, 100, 0, identity, 2.78},  // outside 32..126: a space
        {"\x1F\x7F", 10, 0, 0, 100, 0, identity, 5.56},
        {"W|~ ", 1000, 0, 0, 100, 0, identity, 944 + 200 + 584 + 278},
        {"A", 10, 0, 0, 50, 0, identity, 3.335},  // horizontal scaling 50
        {"A", 10, 0, 0, 100, 5, identity, 6.67},  // rise leaves the advance alone
        // The advance is added to e as is, not through the matrix.
        {"A", 10, 0, 0, 100, 0, Matrix{2, 0, 0, 2, 100, 700}, 106.67},
        {"", 10, 0, 0, 100, 0, Matrix{1, 0, 0, 1, 5, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Canvas canvas = make_canvas(20, 20);
        GraphicsState state = text_state(c.size);
        state.char_spacing = c.char_spacing;
        state.word_spacing = c.word_spacing;
        state.horizontal_scaling = c.scaling;
        state.text_rise = c.rise;
        state.text_matrix = c.tm;
        draw_string(canvas, state, 1, to_bytes(c.text));
        // e is computed in floating point and gets a tolerance. f and a are compared exactly
        // because the advance must leave them untouched.
        EXPECT_NEAR(state.text_matrix.e, c.expected_e, 1e-9);
        EXPECT_EQ(state.text_matrix.f, c.tm.f);
        EXPECT_EQ(state.text_matrix.a, c.tm.a);
    }
}

TEST(DrawString, NoFontDrawsNothingAndStays) {
    Canvas canvas = make_canvas(50, 50);
    GraphicsState state = text_state(100);
    state.font = nullptr;
    // Starting from a value other than 0 tells a matrix left alone from one that was reset.
    state.text_matrix.e = 3;
    draw_string(canvas, state, 1, to_bytes("HHHH"));
    EXPECT_EQ(state.text_matrix.e, 3);
    EXPECT_EQ(canvas.rgba, make_canvas(50, 50).rgba);
}

// ---- pixels ----

struct Rect {
    int x0, y0, x1, y1;  // painted pixels: x0 <= i < x1, y0 <= j < y1
};

// Pixels inside one of `rects` take the colour; pixels more than one pixel
// away from all of them stay white (edge pixels are partly covered).
void expect_only(const Canvas& canvas, std::vector<Rect> rects, Colour colour) {
    int wrong = 0;
    for (int j = 0; j < int(canvas.height); ++j) {
        for (int i = 0; i < int(canvas.width); ++i) {
            bool inside = false, near = false;
            for (const Rect& r : rects) {
                inside |= i >= r.x0 && i < r.x1 && j >= r.y0 && j < r.y1;
                near |= i >= r.x0 - 1 && i <= r.x1 && j >= r.y0 - 1 && j <= r.y1;
            }
            const std::uint8_t* p = &canvas.rgba[(std::size_t(j) * canvas.width + i) * 4];
            // Red is the lowest byte and alpha the highest. p[3] is converted first because 255
            // shifted left by 24 does not fit in an int.
            const Colour actual = p[0] | p[1] << 8 | p[2] << 16 | Colour(p[3]) << 24;
            if (!inside && near) continue;
            // wrong goes up for each mismatch, but messages stop after five, so a badly placed
            // glyph does not flood the log.
            if (actual != (inside ? colour : 0xFFFFFFFFu) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << i << "," << j << (inside ? " not painted" : " painted");
        }
    }
    EXPECT_EQ(wrong, 0);
}

// User space at `scale` on a canvas `height` pixels high, rows from the top.
Matrix device(const Matrix& ctm, double scale, double height) {
    // ctm applies first, then the scaling and the flip: y becomes height - scale * y, so at scale
    // 1 y = 80 lands on row 20 of a 100-high canvas.
    return multiply(ctm, Matrix{scale, 0, 0, -scale, 0, height});
}

TEST(DrawString, BoxGlyphsPaintTheirPixels) {
    struct Case {
        const char* what;
        std::string text;
        double size, scaling, rise;
        Matrix tm, ctm;
        double scale;
        std::vector<Rect> painted;
    };
    // The dash is expected at x 20 to 80 and rows 60 to 68 for size 100. Horizontal scaling of 50
    // halves its x range only, and a rise of 5 moves it five rows up. After a space it starts 27.8
    // further right, at 47.8 to 107.8, so columns 48 to 106 are full.
    const Matrix identity;
    const Case cases[] = {
        // I: box(452, 0, 548, 700) at 100 from (10, 10) on a 100-high canvas
        // spans x 55.2..64.8 and y 10..80, rows from 100 - 80 down.
        {"I", "I", 100, 100, 0, Matrix{1, 0, 0, 1, 10, 10}, identity, 1, {{56, 20, 64, 90}}},
        {"-", "-", 100, 100, 0, identity, identity, 1, {{20, 60, 80, 68}}},
        {"- raised by 5", "-", 100, 100, 5, identity, identity, 1, {{20, 55, 80, 63}}},
        {"- at half width", "-", 100, 50, 0, identity, identity, 1, {{10, 60, 40, 68}}},
        {"- through CTM and scale", "-", 100, 100, 0, identity, Matrix{2, 0, 0, 2, 0, 0}, 0.5,
         {{20, 60, 80, 68}}},
        {"- drawn by the text matrix", "-", 50, 100, 0, Matrix{2, 0, 0, 2, 0, 0}, identity, 1,
         {{20, 60, 80, 68}}},
        {"second glyph after the advance", " -", 100, 100, 0, identity, identity, 1,
         {{48, 60, 107, 68}}},
        {"quote: two boxes", "\"", 100, 100, 0, identity, identity, 1, {{26, 30, 34, 48}, {66, 30, 74, 48}}},
        {"off the canvas", "I", 100, 100, 0, Matrix{1, 0, 0, 1, -80, 10}, identity, 1, {}},
        // At 10^6 the I's stem is 96000 units wide and covers everything.
        {"huge size", "I", 1e6, 100, 0, Matrix{1, 0, 0, 1, -500000, -1000}, identity, 1,
         {{0, 0, 200, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas = make_canvas(200, 100);
        GraphicsState state = text_state(c.size);
        state.horizontal_scaling = c.scaling;
        state.text_rise = c.rise;
        state.text_matrix = c.tm;
        state.ctm = device(c.ctm, c.scale, 100);
        state.fill = 0xFF0000FFu;  // red
        draw_string(canvas, state, c.scale, to_bytes(c.text));
        expect_only(canvas, c.painted, 0xFF0000FFu);
    }
}

TEST(DrawString, RingsAreHollow) {
    // O: ring(500, 350, 350, 250) at 100: centre (50, 35), radii 35 and 25.
    Canvas canvas = make_canvas(100, 100);
    GraphicsState state = text_state(100);
    state.ctm = device(Matrix{}, 1, 100);
    // Both circles of a ring run the same way round, so the hole depends on overlapping areas
    // cancelling out; a non-zero winding fill would paint it solid.
    draw_string(canvas, state, 1, to_bytes("O"));
    // A pixel counts as painted only when its red byte is 0, so a partly covered edge pixel, which
    // stays lighter, does not.
    auto painted = [&](int i, int j) { return canvas.rgba[(std::size_t(j) * 100 + i) * 4] == 0; };
    const int row = 100 - 35;
    EXPECT_FALSE(painted(50, row));  // the hole
    // Column 18 is 32 left of the centre and column 80 is 30 right of it, both between the radii
    // 25 and 35. Columns 13 and 86 lie just outside the ring.
    EXPECT_TRUE(painted(18, row));
    EXPECT_TRUE(painted(80, row));
    EXPECT_FALSE(painted(13, row));
    EXPECT_FALSE(painted(86, row));
    EXPECT_TRUE(painted(50, 100 - 65));  // top of the ring
}

// Hostile placements neither crash nor hang nor paint stray pixels.
TEST(DrawString, NonFiniteAndDegeneratePlacements) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double size, scaling;
        Matrix tm, ctm;
        double scale;
    };
    // The zero-width row has only finite numbers, but its scaling squeezes each glyph to no area,
    // so it too must leave the canvas white. The text matrix is not checked, since a NaN size has
    // no meaningful advance.
    const Case cases[] = {
        {"NaN text matrix", 10, 100, Matrix{nan, 0, 0, 1, 0, 0}, Matrix{}, 1},
        {"infinite CTM", 10, 100, Matrix{}, Matrix{inf, 0, 0, inf, 0, 0}, 1},
        {"NaN size", nan, 100, Matrix{}, Matrix{}, 1},
        {"infinite size", inf, 100, Matrix{}, Matrix{}, 1},
        {"NaN scale", 10, 100, Matrix{}, Matrix{}, nan},
        {"zero width", 1000, 0, Matrix{}, Matrix{}, 1},
    };
    const Bytes text(100000, 'M');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas = make_canvas(40, 40);
        GraphicsState state = text_state(c.size);
        state.horizontal_scaling = c.scaling;
        state.text_matrix = c.tm;
        state.ctm = device(c.ctm, c.scale, 40);
        draw_string(canvas, state, c.scale, text);
        EXPECT_EQ(canvas.rgba, make_canvas(40, 40).rgba);
    }
}

TEST(DrawString, LongStringRunsOffTheCanvas) {
    Canvas canvas = make_canvas(100, 20);
    GraphicsState state = text_state(20);
    const Bytes text(1'000'000, 'W');
    draw_string(canvas, state, 1, text);
    // W is 944 wide, or 18.88 at size 20, so only about five fit on the canvas, yet the advance of
    // all million must be counted. The tolerance is wider than in the short cases because rounding
    // can build up over so many glyphs.
    EXPECT_NEAR(state.text_matrix.e, 1e6 * 18.88, 1e-2);
    EXPECT_NE(canvas.rgba, make_canvas(100, 20).rgba);  // the first glyphs show
}

}  // namespace
}  // namespace zoror
