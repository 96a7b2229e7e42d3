#include "text/text.hpp"

#include <gtest/gtest.h>

#include "page_pdf.hpp"
#include "pdf_builder.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zoror {
namespace {

using testing::PagePdf;
using testing::page_pdf;
using testing::to_bytes;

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
const std::string identity_to_unicode = stream_object(
    "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <0001> <0048> <000A> <0020> endbfchar\n"
        "2 beginbfrange <0002> <0003> <0065> <0004> <0005> [<0066006C> <D83DDE00>] endbfrange\n"
        "endcmap end end");

TEST(PageText, ReadsAsWritten) {
    const std::string simple_fonts =
        "<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> "
        "/W << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> "
        "/D << /Type /Font /Subtype /Type1 /BaseFont /Courier "
        "/Encoding << /Differences [65 /f_i /uni4E2D /u1F600 /g17 /Aacute.sc] >> >> >> "
        "/XObject << /Fm 20 0 R >> >>";
    const std::string form = stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                           "BT /F1 12 Tf (form) Tj ET");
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
         {.streams = {"BT /F1 12 Tf (a) Tj ET q 1 0 0 1 0 -40 cm /Fm Do Q"}, .resources = simple_fonts,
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

}  // namespace
}  // namespace zoror
