/*
 * Checks text extraction on one-page PDFs built in memory. Most tests walk a table of cases: a
 * PagePdf is turned into bytes, opened, and read with page_text or page_words, and the result is
 * compared with plain text, warnings or word boxes. The expected numbers follow from Helvetica's
 * glyph widths and the default 612 by 792 page, so changing a font, size or position in a case
 * means working out its box again.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "page_pdf.hpp"
#include "pdf_builder.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zoror {
namespace {

using testing::PagePdf;
using testing::page_pdf;
using testing::to_bytes;

// Errors come back as text too, so a failed open or read shows its message in the comparison
// instead of stopping the remaining cases.
std::string text_of(const PagePdf& page) {
    auto doc = open(to_bytes(page_pdf(page)));
    if (!doc) return "OPEN FAILED: " + doc.error();
    auto text = page_text(*doc, 0);
    return text ? *text : "FAILED: " + text.error();
}

std::string stream_object(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A Type0 font over Identity-H whose ToUnicode (object 20) exercises
// bfchar, bfrange with a base and with an array, ligatures and surrogates.
constexpr const char* identity_font =
    "<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> "
    "/C0 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 20 0 R "
    "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /DW 500 /W [1 [600 700] 10 20 250] >>] >> >> >>";
// Codes 1 to 5 read as "H", "e", "f", "fl" and U+1F600. The first range counts up from 0065, while
// the second takes one array item per code, the last being a surrogate pair. Code 10 maps to a
// space.
const std::string identity_to_unicode = stream_object(
    "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <0001> <0048> <000A> <0020> endbfchar\n"
        "2 beginbfrange <0002> <0003> <0065> <0004> <0005> [<0066006C> <D83DDE00>] endbfrange\n"
        "endcmap end end");

TEST(PageText, ReadsAsWritten) {
    // Differences start at 65, so "ABCDE" selects the five names in turn: f_i gives "fi", uni4E2D
    // and u1F600 give their code points, g17 gives nothing, and Aacute.sc loses its suffix and
    // reads as Á.
    const std::string simple_fonts =
        "<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> "
        "/W << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> "
        "/D << /Type /Font /Subtype /Type1 /BaseFont /Courier "
        "/Encoding << /Differences [65 /f_i /uni4E2D /u1F600 /g17 /Aacute.sc] >> >> >> "
        "/XObject << /Fm 20 0 R >> >>";
    // Supplied as object 20, which /Fm refers to. Its case draws it 40 units higher, hence the
    // line break before "form".
    const std::string form = stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                           "BT /F1 12 Tf (form) Tj ET");
    // TJ numbers are thousandths of the font size, subtracted from the position. At size 12, -300
    // opens a gap of 3.6, wider than Helvetica's 3.34 space, so the words separate; -20 opens 0.24
    // and the letters join. A positive 300 moves back and must not split the word.
    const struct {
        const char* name;
        PagePdf page;
        const char* text;
    } cases[] = {
        {"strings in order", {.streams = {"BT /F1 12 Tf 72 712 Td (Hello) Tj ( World) Tj ET"}}, "Hello World"},
        {"small TJ offsets join", {.streams = {"BT /F1 12 Tf [(Hel) -20 (lo)] TJ ET"}}, "Hello"},
        {"a TJ offset as wide as a space separates", {.streams = {"BT /F1 12 Tf [(Hello) -300 (World)] TJ ET"}}, "Hello World"},
        {"a gap on the line separates", {.streams = {"BT /F1 12 Tf (A) Tj 40 0 Td (B) Tj ET"}}, "A B"},
        {"a new baseline breaks the line",
         {.streams = {"BT /F1 12 Tf 72 712 Td (Line one) Tj 0 -14 Td (Line two) Tj ET"}}, "Line one\nLine two"},
        {"advances go through a scaled text matrix",
         {.streams = {"BT /F1 1 Tf 12 0 0 12 72 700 Tm (Hel) Tj (lo) Tj 0 -1.2 Td (next) Tj ET"}}, "Hello\nnext"},
        {"kerned back on the same line", {.streams = {"BT /F1 10 Tf [(AV) 300 (A)] TJ ET"}}, "AVA"},
        {"' and \" move to the next line",
         {.streams = {"BT /F1 12 Tf 14 TL 72 700 Td (a) Tj (b) ' 1 0 (c) \" ET"}}, "a\nb\nc"},
        {"invisible text is text", {.streams = {"BT 3 Tr /F1 12 Tf (OCR) Tj ET"}}, "OCR"},
        {"no font, no text", {.streams = {"BT (x) Tj ET"}}, ""},
        {"WinAnsi", {.streams = {"BT /W 12 Tf (\\200 \\351t\\351) Tj ET"}, .resources = simple_fonts},
         "\xE2\x82\xAC \xC3\xA9t\xC3\xA9"},
        {"Differences through the glyph list",
         {.streams = {"BT /D 12 Tf (ABCDE) Tj ET"}, .resources = simple_fonts},
         "fi\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\x81"},
        {"ActualText stands for what it marks",
         {.streams = {"BT /F1 12 Tf /Span << /ActualText <FEFF0066006C> >> BDC (x) Tj (y) Tj EMC (z) Tj ET"}},
         "flz"},
        {"a form XObject's text",
         {.streams = {"BT /F1 12 Tf (a) Tj ET q 1 0 0 1 0 40 cm /Fm Do Q"}, .resources = simple_fonts,
          .objects = {form}},
         "a\nform"},
        {"ToUnicode: bfchar, bfrange, arrays, surrogates",
         {.streams = {"BT /C0 12 Tf <00010002000300040005> Tj ET"}, .resources = identity_font,
          .objects = {identity_to_unicode}},
         "Hef" "fl" "\xF0\x9F\x98\x80"},
        {"a mapped space glyph", {.streams = {"BT /C0 12 Tf <0001000A0001> Tj ET"}, .resources = identity_font,
                                  .objects = {identity_to_unicode}},
         "H H"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.page), c.text) << c.name;
}

// Damaged content reads as readers read it: what cannot be read is skipped,
// the rest runs, and the page tells what it skipped.
TEST(PageText, SkipsWhatItCannotReadAndTellsIt) {
    const std::string gs_font = "<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> >> "
                                "/ExtGState << /G << /Font [20 0 R 12] >> >> >>";
    const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // In the undecodable case, object 20 is a second content stream, so Contents is spelled out to
    // include it. For <FEFF00480069>, only bytes 48 and 69 have characters in the font's encoding,
    // leaving "Hi". In the q/Q case the font set in the first stream still serves "b" in the
    // second, but Q restores the state without a font, so "c" gives no text, and no warning
    // either.
    const struct {
        const char* name;
        PagePdf page;
        const char* text;
        const char* warning;  // one of the page's warnings, or "" for none at all
    } cases[] = {
        {"an unterminated string", {.streams = {"BT /F1 12 Tf 72 712 Td (ok) Tj (abc ET"}}, "ok",
         "内容流中有无法读取的数据，已跳过"},
        {"an unknown operator drops its operands only", {.streams = {"BT /F1 12 Tf (a) Tj 1 2 zz (b) Tj ET"}}, "ab",
         "未知的内容操作符 zz，已跳过"},
        {"Tf without a size is skipped", {.streams = {"BT /F1 Tf (a) Tj /F1 12 Tf (b) Tj ET"}}, "b",
         "内容操作符 Tf 的操作数有误，已跳过"},
        {"a bad hex string", {.streams = {"BT /F1 12 Tf <4G> Tj (c) Tj ET"}}, "c", "内容流中有无法读取的数据，已跳过"},
        {"an undecodable stream among good ones",
         {.streams = {"BT /F1 12 Tf (A) Tj ET"}, .objects = {stream_object("/Filter /JBIG2Decode", "(B) Tj")},
          .contents = "[4 0 R 20 0 R]"},
         "A", "内容流无法解码: "},
        {"known operators that draw nothing are not warned of", {.streams = {"BX 0 0 d0 EX BT /F1 9 Tf (a) Tj ET"}}, "a", ""},
        {"a graphics state's Font", {.streams = {"BT /G gs (x) Tj ET"}, .resources = gs_font, .objects = {helvetica}}, "x", ""},
        {"codes the encoding leaves undefined give no text", {.streams = {"BT /F1 12 Tf <FEFF00480069> Tj ET"}}, "Hi", ""},
        {"the font carries over q/Q and the next stream",
         {.streams = {"q BT /F1 12 Tf (a) Tj ET", "BT (b) Tj ET Q BT (c) Tj ET"}}, "ab", ""},
    };
    for (const auto& c : cases) {
        auto doc = open(to_bytes(page_pdf(c.page)));
        // An ASSERT ends the whole test, so the cases after a failing one don't run; the EXPECT
        // checks let the loop go on.
        ASSERT_TRUE(doc.has_value()) << c.name;
        auto words = page_words(*doc, 0);
        ASSERT_TRUE(words.has_value()) << c.name;
        EXPECT_EQ(words_text(words->lines), c.text) << c.name;
        if (std::string_view(c.warning).empty()) {
            EXPECT_TRUE(words->warnings.empty()) << c.name << ": " << (words->warnings.empty() ? "" : words->warnings[0]);
        } else {
            // Only the beginning is compared, since the decoding message goes on after its colon.
            // Other warnings may be present as well.
            const bool told = std::any_of(words->warnings.begin(), words->warnings.end(),
                                          [&](const std::string& w) { return w.starts_with(c.warning); });
            EXPECT_TRUE(told) << c.name;
        }
    }
}

struct WordCase {
    const char* name;
    PagePdf page;
    std::vector<std::string> words;  // every word, in order
    // The upright case shows the sums: the baseline is at 792 - 700 = 92, so y runs from 92 - 7.18
    // = 84.82 to 92 + 2.07 = 94.07. "Hi" is 0.722 + 0.222 wide, which at size 10 ends at 109.44.
    Box first;                       // the first word's box
    double angle = 0;
    bool vertical = false;
};

// Word boxes on the rendered page at scale 1: CropBox origin, Rotate
// applied, y down; Helvetica reaches 0.718 above the baseline and 0.207 below.
TEST(PageWords, BoxesOnTheRenderedPage) {
    // No widths or vertical metrics are given, so the defaults apply: each glyph is centred on x =
    // 100 and advances 10 down, and two of them span 92 to 112.
    const std::string vertical_font =
        "<< /Font << /V << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /ToUnicode 20 0 R "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 >>] >> >> >>";
    // An "m" 0.3 wide: letters half the usual size, boxed so.
    const std::string type3_font =
        "<< /Font << /T << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << >> /Encoding << /Differences [109 /m] >> /FirstChar 109 /LastChar 109 /Widths [300] >> >> >>";
    // With Tz 50, "a" shrinks from 5.56 to 2.78, and the box leaves out the character spacing.
    // Rotate 90 turns height above the baseline into x, so the box runs from 700 - 2.07 to 700 +
    // 7.18. In the CropBox case the origin moves to (100, 300): x is 150 - 100 = 50 and the
    // baseline 300 - 150 = 150, while "out" begins at (550, 550), beyond the box. "HiX" ends at
    // 100 + 9.44 + 8.00, with X measured at size 12.
    const WordCase cases[] = {
        {"upright", {.streams = {"BT /F1 10 Tf 100 700 Td (Hi there) Tj ET"}}, {"Hi", "there"},
         {100, 84.82, 109.44, 94.07}},
        {"Tz, Tc and Tw narrow and widen",
         {.streams = {"BT /F1 10 Tf 50 Tz 2 Tc 10 Tw 100 700 Td (a b) Tj ET"}}, {"a", "b"},
         {100, 84.82, 102.78, 94.07}},
        {"a page turned a quarter", {.streams = {"BT /F1 10 Tf 100 700 Td (Hi) Tj ET"}, .page_entries = "/Rotate 90"},
         {"Hi"}, {697.93, 100, 707.18, 109.44}, 90},
        {"the CropBox is the origin and leaves out what lies outside",
         {.streams = {"BT /F1 10 Tf 150 150 Td (in) Tj 400 400 Td (out) Tj ET"},
          .page_entries = "/CropBox [100 100 300 300]"},
         {"in"}, {50, 142.82, 57.78, 152.07}},
        {"a word running on in another font keeps its first glyph's height, as pdftotext's does",
         {.streams = {"BT /F1 10 Tf 100 700 Td (Hi) Tj /F1 12 Tf (X) Tj ET"}}, {"HiX"},
         {100, 84.82, 117.44, 94.07}},
        {"invisible text", {.streams = {"BT 3 Tr /F1 10 Tf 100 700 Td (OCR) Tj ET"}}, {"OCR"},
         {100, 84.82, 122.22, 94.07}},
        {"ActualText takes the place of what it spans",
         {.streams = {"BT /F1 10 Tf 100 700 Td /Span << /ActualText (fi) >> BDC (xy) Tj EMC ET"}}, {"fi"},
         {100, 84.82, 110, 94.07}},
        {"Type3 letters sized by their width", {.streams = {"BT /T 10 Tf 100 700 Td (mm) Tj ET"}, .resources = type3_font},
         {"mm"}, {100, 87.25, 106, 93.75}},
        {"vertical writing",
         {.streams = {"BT /V 10 Tf 100 700 Td <00010001> Tj ET"}, .resources = vertical_font,
          .objects = {identity_to_unicode}},
         {"HH"}, {95, 92, 105, 112}, 90, true},
    };
    for (const auto& c : cases) {
        auto doc = open(to_bytes(page_pdf(c.page)));
        ASSERT_TRUE(doc.has_value()) << c.name;
        auto words = page_words(*doc, 0);
        ASSERT_TRUE(words.has_value()) << c.name;
        std::vector<std::string> texts;
        // Points into words->lines, which outlives its use below. The ASSERT_NE on it must come
        // before the box checks, as a page without words leaves it null.
        const PageWord* first = nullptr;
        for (const PageLine& line : words->lines)
            for (const PageWord& w : line.words) {
                texts.push_back(w.text);
                if (!first) first = &w;
            }
        EXPECT_EQ(texts, c.words) << c.name;
        ASSERT_NE(first, nullptr) << c.name;
        // The expected values are rounded to two decimals, hence the tolerance; the angle is
        // compared exactly.
        EXPECT_NEAR(first->box.x0, c.first.x0, 0.01) << c.name;
        EXPECT_NEAR(first->box.y0, c.first.y0, 0.01) << c.name;
        EXPECT_NEAR(first->box.x1, c.first.x1, 0.01) << c.name;
        EXPECT_NEAR(first->box.y1, c.first.y1, 0.01) << c.name;
        EXPECT_EQ(first->angle, c.angle) << c.name;
        EXPECT_EQ(first->vertical, c.vertical) << c.name;
    }
}

// The second word starts after "Hi" and a space, 100 + 9.44 + 2.78 = 112.22, and its two quotes
// and "x" add 12.10. The line's box covers both words, and the quotes come out escaped in the
// JSON.
TEST(PageWords, JsonShape) {
    auto doc = open(to_bytes(page_pdf({.streams = {"BT /F1 10 Tf 100 700 Td (Hi \"x\") Tj ET"}})));
    ASSERT_TRUE(doc.has_value());
    auto words = page_words(*doc, 0);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(page_words_json(*words),
              "{\"w\":612,\"h\":792,\"lines\":[{\"b\":[100,84.82,124.32,94.07],\"words\":["
              "{\"t\":\"Hi\",\"b\":[100,84.82,109.44,94.07],\"s\":10},"
              "{\"t\":\"\\\"x\\\"\",\"b\":[112.22,84.82,124.32,94.07],\"s\":10}]}],\"warnings\":[]}");
    // Page indexes start at 0, so 1 is already past the end of a one-page document.
    EXPECT_EQ(page_words(*doc, 1), std::unexpected(std::string("页码超出范围")));
}

}  // namespace
}  // namespace zoror
