#include "fonts/substitute.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fonts/cjk_data.hpp"
#include "page_pdf.hpp"
#include "pdf_builder.hpp"
#include "graphics/render.hpp"

namespace zoror {
namespace {

using testing::page_pdf;
using testing::to_bytes;

// The Debian packages the build copies the faces from.
Bytes system_face(std::string_view name) {
    // The .t1 ending is tested first, and a name that matches none of the three tests is looked up
    // among the Liberation faces.
    const std::string folder = name.ends_with(".t1")          ? "type1/urw-base35"
                               : name.starts_with("DejaVu") ? "truetype/dejavu"
                               : name.starts_with("Droid")  ? "truetype/droid"
                                                            : "truetype/liberation2";
    std::ifstream in("/usr/share/fonts/" + folder + "/" + std::string(name), std::ios::binary);
    // A file that can't be opened gives empty bytes and no error here, so a missing package shows
    // up only later, when the face is added or drawn.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The flags are the PDF font descriptor's bits: 1 fixed pitch, 2 serif, 4 symbolic, 32
// nonsymbolic, 64 italic and 1 << 18 force bold. So 34 is a nonsymbolic serif font. Style words in
// a known name count even when the flags are 0, as for Courier-BoldOblique. For an unknown name 4
// alone picks the symbol-rich DejaVu Sans, but 4 | 32 goes back to the plain sans.
TEST(SubstituteAsset, ByNameThenFlags) {
    struct Case {
        const char* base_font;
        std::int64_t flags;
        const char* asset;
    } cases[] = {
        // Adobe's standard names: URW's clones; Microsoft's: Liberation.
        {"Helvetica", 32, "NimbusSans-Regular.t1"},
        {"Helvetica-BoldOblique", 32, "NimbusSans-BoldItalic.t1"},
        {"Helvetica,Bold", 32, "NimbusSans-Bold.t1"},
        {"Arial,Bold", 32, "LiberationSans-Bold.ttf"},
        {"ArialMT", 32, "LiberationSans-Regular.ttf"},
        {"Verdana-Bold", 2, "LiberationSans-Bold.ttf"},  // the name wins over a stray Serif flag
        {"Times-Roman", 0, "NimbusRoman-Regular.t1"},
        {"Times-Italic", 0, "NimbusRoman-Italic.t1"},
        {"Times-BoldItalic", 34, "NimbusRoman-BoldItalic.t1"},
        {"TimesNewRomanPS-BoldItalicMT", 34, "LiberationSerif-BoldItalic.ttf"},
        {"TimesNewRoman", 34, "LiberationSerif-Regular.ttf"},
        {"Georgia", 32, "LiberationSerif-Regular.ttf"},
        {"Courier", 0, "NimbusMonoPS-Regular.t1"},
        {"Courier-BoldOblique", 0, "NimbusMonoPS-BoldItalic.t1"},
        {"CourierNewPS-BoldMT", 0, "LiberationMono-Bold.ttf"},
        {"Symbol", 4, "StandardSymbolsPS.t1"},
        {"ZapfDingbats", 4, "D050000L.t1"},
        {"Wingdings-Regular", 4, "DejaVuSans.ttf"},
        // Unknown names: the descriptor's flags pick among the standard faces.
        {"Foo", 0, "NimbusSans-Regular.t1"},
        {"Foo", 1, "NimbusMonoPS-Regular.t1"},
        {"Foo", 2, "NimbusRoman-Regular.t1"},
        {"Foo", 2 | 64, "NimbusRoman-Italic.t1"},
        {"Foo", 32 | (1 << 18), "NimbusSans-Bold.t1"},
        {"Foo", 4, "DejaVuSans.ttf"},
        {"Foo", 4 | 32, "NimbusSans-Regular.t1"},
        {"", 0, "NimbusSans-Regular.t1"},
        {"CenturyGothic", 32, "LiberationSans-Regular.ttf"},  // "gothic" alone is not Japanese
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_asset(c.base_font, c.flags), c.asset) << c.base_font << " " << c.flags;
}

// Chinese, Japanese and Korean fonts: by name in any spelling producers
// write, or by the CID ordering of a composite font.
TEST(SubstituteAsset, CjkByNameOrOrdering) {
    // Either key is enough: a known CJK name needs no ordering, and an unknown name needs one of
    // the four CJK orderings. Identity names no script, so Foo then falls back to the Latin choice
    // by flags.
    struct Case {
        const char* base_font;
        const char* ordering;
        const char* asset;
    } cases[] = {
        {"SimSun", "", "DroidSansFallbackFull.ttf"},
        {"STSong-Light", "", "DroidSansFallbackFull.ttf"},
        {"MS-Mincho", "", "DroidSansFallbackFull.ttf"},
        {"MSGothic,Bold", "", "DroidSansFallbackFull.ttf"},
        {"Batang", "", "DroidSansFallbackFull.ttf"},
        {"MicrosoftYaHei", "", "DroidSansFallbackFull.ttf"},
        {"\xCB\xCE\xCC\xE5", "", "DroidSansFallbackFull.ttf"},          // 宋体 in GBK
        {"\xE5\xAE\x8B\xE4\xBD\x93", "", "DroidSansFallbackFull.ttf"},  // 宋体 in UTF-8
        {"Foo", "GB1", "DroidSansFallbackFull.ttf"},
        {"Foo", "Japan1", "DroidSansFallbackFull.ttf"},
        {"Foo", "CNS1", "DroidSansFallbackFull.ttf"},
        {"Foo", "Korea1", "DroidSansFallbackFull.ttf"},
        {"Foo", "Identity", "NimbusSans-Regular.t1"},
        {"ArialMT", "UCS", "LiberationSans-Regular.ttf"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_asset(c.base_font, 32, c.ordering), c.asset) << c.base_font;
}

TEST(SubstituteFonts, FacesAreKnownNamesAndWantedOnce) {
    SubstituteFonts fonts;
    // The bytes here are a real font, so it is the name that gets refused: only the exact names of
    // known faces are accepted, not paths that end in one.
    EXPECT_EQ(add_substitute(fonts, "../LiberationSans-Regular.ttf", system_face("LiberationSans-Regular.ttf")).error(),
              "未知的替代字体");
    EXPECT_EQ(add_substitute(fonts, "LiberationSans-Regular.ttf", to_bytes("not a font")).error(), "替代字体无法读取");
    EXPECT_EQ(add_substitute(fonts, "NimbusSans-Regular.t1", system_face("LiberationSans-Regular.ttf")).error(),
              "替代字体无法读取");  // a TrueType face under a Type 1 name

    EXPECT_EQ(substitute_face(fonts, "LiberationSerif-Regular.ttf"), nullptr);
    EXPECT_EQ(substitute_face(fonts, "DejaVuSans.ttf"), nullptr);
    EXPECT_EQ(substitute_face(fonts, "LiberationSerif-Regular.ttf"), nullptr);
    // Three misses on two names leave two entries, in name order and not in the order of asking.
    // Taking the list also empties it, so a second take finds nothing until another lookup misses.
    EXPECT_EQ(take_wanted(fonts), (std::vector<std::string>{"DejaVuSans.ttf", "LiberationSerif-Regular.ttf"}));
    EXPECT_TRUE(take_wanted(fonts).empty());

    ASSERT_TRUE(add_substitute(fonts, "DejaVuSans.ttf", system_face("DejaVuSans.ttf")).has_value());
    EXPECT_NE(substitute_face(fonts, "DejaVuSans.ttf"), nullptr);
    // A lookup that succeeds must not mark its face as wanted.
    EXPECT_TRUE(take_wanted(fonts).empty());
}

TEST(SubstituteFonts, TheLoaderIsAskedOncePerName) {
    SubstituteFonts fonts;
    int asked = 0;
    // The three names cover the loader's possible outcomes: a readable face, bytes that are no
    // font, and no answer at all. The last two both leave the lookup with a null face.
    fonts.loader = [&](std::string_view name) -> std::optional<Bytes> {
        ++asked;
        if (name == "LiberationMono-Regular.ttf") return system_face(name);
        return name == "LiberationSans-Bold.ttf" ? std::optional<Bytes>(to_bytes("broken")) : std::nullopt;
    };
    // The second round must be served from what the first one left behind, failures included.
    // Without remembering failures, a missing face would be loaded again at each lookup, and the
    // count would be 5 and not 3.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(substitute_face(fonts, "LiberationMono-Regular.ttf"), nullptr);
        EXPECT_EQ(substitute_face(fonts, "LiberationSans-Bold.ttf"), nullptr);
        EXPECT_EQ(substitute_face(fonts, "LiberationSerif-Bold.ttf"), nullptr);
    }
    EXPECT_EQ(asked, 3);
    // With a loader set, even the names it failed on are not reported as wanted.
    EXPECT_TRUE(take_wanted(fonts).empty());
}

struct Ink {
    // The -1 marks a canvas without ink, as 0 is a real column.
    int left = -1, right = -1, pixels = 0;
};

Ink ink_of(const Canvas& canvas) {
    // A pixel counts as ink when its red byte is under 128, so faint edge pixels are left out and
    // the box may be slightly narrower than the glyphs.
    Ink ink;
    for (std::uint32_t y = 0; y < canvas.height; ++y)
        for (std::uint32_t x = 0; x < canvas.width; ++x)
            if (canvas.rgba[(std::size_t(y) * canvas.width + x) * 4] < 128) {
                ++ink.pixels;
                if (ink.left < 0 || int(x) < ink.left) ink.left = int(x);
                ink.right = std::max(ink.right, int(x));
            }
    return ink;
}

// Draws one line of text at size 40 from x = 10 on the first page, with the font dictionary given
// as PDF source. The text goes into a PDF literal string as it is, so parentheses and backslashes
// would need escaping by the caller. Faces come from the shared store, and a missing one is noted
// there.
Canvas render_text(const std::string& font, const std::string& text) {
    testing::PagePdf page{.streams = {"BT /F1 40 Tf 10 20 Td (" + text + ") Tj ET"}, .width = 400, .height = 80};
    page.resources = "<< /Font << /F1 " + font + " >> >>";
    auto doc = open(to_bytes(page_pdf(page)));
    // The ASSERT macros return without a value and can't be used in a function that returns a
    // canvas, so a failed open is recorded here and an empty canvas handed back.
    EXPECT_TRUE(doc.has_value());
    return doc ? render_page(*doc, 0, 1) : Canvas{};
}

// Helvetica's H is 722/1000 wide, as is Liberation Sans's; Widths may say otherwise.
TEST(SubstituteDrawing, FacesDrawAtTheDocumentsWidths) {
    // The right bounds follow from the widths: four H at 722/1000 and size 40 advance 115.5,
    // ending at 125.5. At 1083 they end at 183.3. There the glyphs themselves must stretch: with
    // only the advances changed, the last H would start at 140 and its cell of 28.9 would end at
    // 169, below the minimum of 170.
    struct Case {
        const char* name;
        std::string font;
        std::string text;
        const char* face;
        int right_min, right_max;
    } cases[] = {
        {"standard metrics", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "HHHH",
         "NimbusSans-Regular.t1", 115, 126},
        {"wider widths stretch", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 72 /LastChar 72 /Widths [1083] >>",
         "HHHH", "NimbusSans-Regular.t1", 170, 184},
        {"narrower widths squeeze a Type 1 face", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 72 /LastChar 72 /Widths [300] >>",
         "HHHH", "NimbusMonoPS-Regular.t1", 50, 62},
        {"standard metrics", "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>", "HHHH",
         "LiberationSans-Regular.ttf", 115, 126},
        {"narrower widths squeeze", "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 72 /LastChar 72 /Widths [500] >>",
         "HHHH", "LiberationSans-Regular.ttf", 80, 90},
        {"Symbol draws its Greek", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "abg", "StandardSymbolsPS.t1",
         40, 80},
        {"Wingdings draws by Unicode", "<< /Type /Font /Subtype /TrueType /BaseFont /Wingdings /FirstChar 97 /LastChar 99 "
         "/Widths [600 600 600] /Encoding << /Differences [97 /alpha /beta /gamma] >> >>", "abc", "DejaVuSans.ttf", 40, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty store makes the first render miss its face, whatever an earlier
        // case or test has added.
        substitute_fonts() = SubstituteFonts{};
        const Canvas builtin = render_text(c.font, c.text);
        // The list must be taken between the two renders. It proves which face the font asked for,
        // and leaves the list empty so that the check after the second render speaks for that
        // render alone.
        EXPECT_EQ(take_wanted(substitute_fonts()), std::vector<std::string>{c.face});
        ASSERT_TRUE(add_substitute(substitute_fonts(), c.face, system_face(c.face)).has_value());
        const Canvas drawn = render_text(c.font, c.text);
        EXPECT_TRUE(take_wanted(substitute_fonts()).empty());
        // Without this, a face that was added but not used could still pass the bounds below.
        EXPECT_NE(drawn.rgba, builtin.rgba);
        const Ink ink = ink_of(drawn);
        EXPECT_GT(ink.pixels, 100);
        EXPECT_GE(ink.left, 10);
        EXPECT_LE(ink.left, 16);
        EXPECT_GE(ink.right, c.right_min);
        EXPECT_LE(ink.right, c.right_max);
    }
}

// A glyph name the URW face lacks is drawn by its text from the Liberation
// sibling, fetched when first needed.
TEST(SubstituteDrawing, NamesTheType1FaceLacksComeFromItsSibling) {
    // The name uni0048 stands for U+0048, the letter H, so its text is known even where a face has
    // no glyph of that name.
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [72 /uni0048] >> >>";
    substitute_fonts() = SubstituteFonts{};
    render_text(font, "H");
    EXPECT_EQ(take_wanted(substitute_fonts()), std::vector<std::string>{"NimbusSans-Regular.t1"});
    ASSERT_TRUE(add_substitute(substitute_fonts(), "NimbusSans-Regular.t1", system_face("NimbusSans-Regular.t1")).has_value());
    // The sibling is only asked for now: until the Type 1 face is there, nothing can tell that it
    // lacks the name. That is why this takes three renders, with one face added between each.
    const Canvas builtin = render_text(font, "H");
    EXPECT_EQ(take_wanted(substitute_fonts()), std::vector<std::string>{"LiberationSans-Regular.ttf"});
    ASSERT_TRUE(add_substitute(substitute_fonts(), "LiberationSans-Regular.ttf",
                               system_face("LiberationSans-Regular.ttf")).has_value());
    const Canvas drawn = render_text(font, "H");
    EXPECT_NE(drawn.rgba, builtin.rgba);
    const Ink ink = ink_of(drawn);
    EXPECT_GT(ink.pixels, 100);
    EXPECT_GE(ink.right, 30);  // one H, 26 px of ink
    EXPECT_LE(ink.right, 40);
    substitute_fonts() = SubstituteFonts{};
}

// A CID font without a program: 中 from the CJK face, A (which that face
// lacks) from the Latin one, each fetched when first needed; until then A is
// the built-in letter.
TEST(SubstituteDrawing, CjkFontDrawsIdeographsAndLatin) {
    // Maps code 1 to 中 (U+4E2D) and code 2 to A (U+0041). Under Identity-H the two-byte codes are
    // the CIDs as well, so the same numbers index the W array, with widths 1000 and 600.
    const std::string to_unicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                                   "<0000> <FFFF> endcodespacerange 2 beginbfchar <0001> <4E2D> <0002> <0041> "
                                   "endbfchar endcmap end end";
    testing::PagePdf page{.streams = {"BT /F1 40 Tf 10 20 Td <00010002> Tj ET"}, .width = 200, .height = 80};
    page.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /Identity-H "
                     "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light "
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /W [1 [1000 600]] "
                     "/FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6 >> >>] "
                     "/ToUnicode 20 0 R >> >> >>";
    // Length counts the stream's data alone, without the line break before endstream. The font
    // refers to this stream as object 20, so the number page_pdf gives it has to match.
    page.objects = {"<< /Length " + std::to_string(to_unicode.size()) + " >>\nstream\n" + to_unicode + "\nendstream"};
    auto doc = open(to_bytes(page_pdf(page)));
    ASSERT_TRUE(doc.has_value());
    substitute_fonts() = SubstituteFonts{};
    // Counts ink in the columns from `from` up to but not including `to`. `to` must not exceed the
    // canvas width, or the index runs on into the next row.
    const auto ink_in = [](const Canvas& canvas, std::uint32_t from, std::uint32_t to) {
        int pixels = 0;
        for (std::uint32_t y = 0; y < canvas.height; ++y)
            for (std::uint32_t x = from; x < to; ++x) pixels += canvas.rgba[(std::size_t(y) * canvas.width + x) * 4] < 128;
        return pixels;
    };
    // Only the wanted list matters in this first render, so its canvas is dropped.
    render_page(*doc, 0, 1);
    EXPECT_EQ(take_wanted(substitute_fonts()), std::vector<std::string>{"DroidSansFallbackFull.ttf"});
    ASSERT_TRUE(add_substitute(substitute_fonts(), "DroidSansFallbackFull.ttf",
                               system_face("DroidSansFallbackFull.ttf")).has_value());
    const Canvas cjk_only = render_page(*doc, 0, 1);
    EXPECT_GT(ink_in(cjk_only, 10, 50), 100);  // 中: 40 px wide at 1000/1000
    // The Latin face is wanted only once the CJK face is loaded and found to lack A.
    EXPECT_EQ(take_wanted(substitute_fonts()), std::vector<std::string>{"LiberationSerif-Regular.ttf"});
    ASSERT_TRUE(add_substitute(substitute_fonts(), "LiberationSerif-Regular.ttf",
                               system_face("LiberationSerif-Regular.ttf")).has_value());
    const Canvas both = render_page(*doc, 0, 1);
    EXPECT_GT(ink_in(both, 50, 75), 50);  // A: 24 px at 600/1000
    EXPECT_NE(both.rgba, cjk_only.rgba);    // no longer the built-in stand-in letter
    EXPECT_TRUE(take_wanted(substitute_fonts()).empty());
    substitute_fonts() = SubstituteFonts{};
}

// The ink's box (device pixels) of a page drawn after the face and the
// encoding's data files are there.
struct InkBox {
    int pixels = 0;
    // Top and left start at the largest value so that the first ink pixel replaces them. On a
    // blank page top stays above bottom, so check the pixel count before trusting the box.
    std::uint32_t top = ~0u, bottom = 0, left = ~0u, right = 0;
};

// Draws one string at size 100 from x = 50, with its codes given in hex and read through the named
// encoding. The font has no ToUnicode map, so the encoding has to lead to the glyph. Unlike the
// tests above, this supplies the face and a data loader beforehand, so a single render is enough.
InkBox cjk_ink(const std::string& encoding, const std::string& shown) {
    testing::PagePdf page{.streams = {"BT /F1 100 Tf 50 100 Td <" + shown + "> Tj ET"}, .width = 200, .height = 200};
    page.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /" + encoding +
                     " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light "
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> "
                     "/FontDescriptor << /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 >> >>] >> >> >>";
    auto doc = open(to_bytes(page_pdf(page)));
    EXPECT_TRUE(doc.has_value());
    substitute_fonts() = SubstituteFonts{};
    EXPECT_TRUE(add_substitute(substitute_fonts(), "DroidSansFallbackFull.ttf",
                               system_face("DroidSansFallbackFull.ttf")).has_value());
    cjk_tables() = CjkTables{};
    // The loader runs during the render, when a table is first needed. A file that can't be opened
    // comes back as empty bytes, not as nullopt.
    cjk_tables().loader = [](std::string_view name) -> std::optional<Bytes> {
        std::ifstream in(std::string(ZOROR_CJK_DATA) + "/" + std::string(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Canvas canvas = render_page(*doc, 0, 1);
    // Both stores are emptied again, so this loader and face don't reach later tests. The canvas
    // already holds the pixels, so counting can follow.
    substitute_fonts() = SubstituteFonts{};
    cjk_tables() = CjkTables{};
    InkBox ink;
    for (std::uint32_t y = 0; y < canvas.height; ++y)
        for (std::uint32_t x = 0; x < canvas.width; ++x)
            if (canvas.rgba[(std::size_t(y) * canvas.width + x) * 4] < 128) {
                ++ink.pixels;
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            }
    return ink;
}

TEST(SubstituteDrawing, CjkEncodingsWithoutToUnicodeDrawThroughTheirCollection) {
    // 日 in Shift-JIS: its text comes from the encoding's data and the
    // collection's table, then the stand-in face draws it.
    EXPECT_GT(cjk_ink("90ms-RKSJ-H", "93FA").pixels, 500);
    // The ideographic comma sits low on the left across a line, high on the
    // right down a column (its vertical form), within the same 100 px cell.
    const InkBox across = cjk_ink("90ms-RKSJ-H", "8141");
    // Same code and font, with only the encoding's last letter changed from H to V, so a
    // difference in position comes from the writing direction.
    const InkBox down = cjk_ink("90ms-RKSJ-V", "8141");
    // These stop the test on blank output, whose starting values would make the comparisons below
    // meaningless: a blank `down` would even pass them, with left at its maximum and bottom at 0.
    ASSERT_GT(across.pixels, 20);
    ASSERT_GT(down.pixels, 20);
    EXPECT_LT(across.right, 50u + 50u);
    EXPECT_GT(down.left, across.right);
    // Rows count downwards, so the lowest ink of the vertical form must still lie above the
    // highest ink of the horizontal one.
    EXPECT_LT(down.bottom, across.top);
}

TEST(SubstituteDrawing, Type3FontsWantNoFace) {
    substitute_fonts() = SubstituteFonts{};
    render_text("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                "/FirstChar 72 /LastChar 72 /Widths [500] /Encoding << /Differences [72 /H] >> >>",
                "HH");
    EXPECT_TRUE(take_wanted(substitute_fonts()).empty());
}

}  // namespace
}  // namespace zoror
