/*
 * Checks how content streams are split into operations and how the text of a page is put together
 * from them. The first part turns each parsed Operation back into a short line of text, so a table
 * can pair a stream with the operations expected from it. The second part builds small PDFs, opens
 * them and compares the result of page_text. Both parts share one theme: malformed pieces are
 * skipped and the rest still counts.
 */
#include "graphics/content.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <random>

#include "page_pdf.hpp"
#include "pdf_builder.hpp"
#include "syntax/token.hpp"

// GCC 12 warns about members left to their defaults in designated
// initializers, which the case tables rely on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zoror {
namespace {

using testing::PagePdf;
using testing::page_pdf;
using testing::to_bytes;

// Uses EXPECT because ASSERT needs a function returning void. On failure the test is marked as
// failed and goes on with an empty Document, so callers need no check of their own.
Document open_pdf(const std::string& pdf) {
    auto doc = open(to_bytes(pdf));
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
    return doc ? std::move(*doc) : Document{};
}

// ---- operation lists ----

constexpr const char* kind_names[] = {
    "q",  "Q",  "cm", "m",  "l",  "c",  "v",  "y",  "re", "h",  "f",  "f*", "S",
    "s",  "B",  "B*", "b",  "b*", "W",  "W*", "w",  "J",  "j",  "M",  "d",  "g",
    "G",  "rg", "RG", "k",  "K",  "cs", "CS", "ri", "BT", "ET", "Tm", "Td", "TD",
    "T*", "TL", "Tz", "Tc", "Tw", "Ts", "Tf", "Tr", "Tj", "'",  "\"", "TJ", "Do", "n",
    "sc", "SC", "gs", "sh", "BI", "BDC", "EMC", "?"};
// kind_names is indexed by OpKind, so it needs one entry per enumerator, in the same order, with
// Unrecognised last. This catches a missing entry but not two that are swapped.
static_assert(std::size(kind_names) == std::size_t(OpKind::Unrecognised) + 1);

// %g keeps six significant digits and drops trailing zeros, so .5 prints as 0.5 and 12.0 as 12.
std::string number_text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// "RG 1 0 1", "Tf /F1 12", "Tj (a) (b)", "TJ [(Hel) -20 (lo)]", "?BDC":
// numbers up to the last non-zero one.
std::string show(const Operation& op) {
    std::string out = kind_names[std::size_t(op.kind)];
    // The name is glued to the question mark and nothing else is shown, so operands before an
    // unknown operator do not appear: "1 2 Tjx" gives "?Tjx".
    if (op.kind == OpKind::Unrecognised) return out + op.name;
    if (!op.name.empty()) out += " /" + op.name;
    if (!op.properties_name.empty()) out += " /" + op.properties_name;
    if (!op.properties.empty()) {
        out += " <<";
        // Keys are listed without their values, so the cases check which properties were kept and
        // not what they hold.
        for (const auto& [key, value] : op.properties) out += "/" + key;
        out += ">>";
    }
    // Trailing zeros are cut because the text cannot tell an unused slot from a zero operand. "1 0
    // 0 RG" shows as "RG 1", and "0 0 m" as a bare "m". Zeros before a later non-zero number stay,
    // as in "RG 0 1".
    std::size_t count = 6;
    while (count > 0 && op.numbers[count - 1] == 0) --count;
    for (std::size_t i = 0; i < count; ++i) out += " " + number_text(op.numbers[i]);
    // An integer of 0 is left out for the same reason; the "i" marks the value as coming from the
    // integer field and not from numbers.
    if (op.integer != 0) out += " i" + std::to_string(op.integer);
    if (op.inline_image)
        out += " <" + std::string(op.inline_image->data.begin(), op.inline_image->data.end()) + ">";
    for (const Bytes& s : op.strings) out += " (" + std::string(s.begin(), s.end()) + ")";
    if (!op.values.empty()) {
        out += " <";
        for (std::size_t i = 0; i < op.values.size(); ++i) out += (i ? " " : "") + number_text(op.values[i]);
        out += ">";
    }
    if (!op.items.empty()) {
        out += " [";
        for (std::size_t i = 0; i < op.items.size(); ++i) {
            if (i) out += " ";
            // Items of a TJ array are either numbers or strings, kept in one list because their
            // order matters.
            if (auto* n = std::get_if<double>(&op.items[i]))
                out += number_text(*n);
            else
                out += "(" + std::string(std::get<Bytes>(op.items[i]).begin(),
                                         std::get<Bytes>(op.items[i]).end()) + ")";
        }
        out += "]";
    }
    return out;
}

std::string show_all(const std::string& stream) {
    std::string out;
    for (const Operation& op : parse_operations(to_bytes(stream))) out += (out.empty() ? "" : "; ") + show(op);
    return out;
}

TEST(ParseOperations, RecordsOperandsAsTheOperatorKeepsThem) {
    // Surplus operands are dropped from the end: "1 2 3 4 5 m" keeps 1 and 2. Integer operands are
    // cut towards zero, 2.9 to 2 and -3.7 to -3, and held to the int range, so 99999999999 becomes
    // 2147483647. BMC is recorded as a BDC without properties. In the inline image of 6 x 1
    // samples at 8 bits, the length is 6 bytes, which is why the " EI " inside "( EI )" does not
    // end it.
    const struct {
        const char* stream;
        const char* operations;
    } cases[] = {
        {"1 0 1 RG 1 0 0 RG", "RG 1 0 1; RG 1"},  // `0 0 RG` is not a reference
        {"q 1 0 0 1 10 20 cm Q", "q; cm 1 0 0 1 10 20; Q"},
        {"1 2 3 4 5 m", "m 1 2"},
        {"m", ""},                                               // too few operands: skipped
        {"1 2 3 4 5 6 c 1 2 3 4 v 5 6 7 8 y 1 2 3 4 re h", "c 1 2 3 4 5 6; v 1 2 3 4; y 5 6 7 8; re 1 2 3 4; h"},
        {"f F f* S s B B* b b* W W* n", "f; f; f*; S; s; B; B*; b; b*; W; W*; n"},
        {".5 g 0.25 G 1 0 0 rg 0 1 0 RG 0 0 0 1 k 1 0 0 0 K", "g 0.5; G 0.25; rg 1; RG 0 1; k 0 0 0 1; K 1"},
        {"/P <</MCID 0>> BDC EMC", "BDC /P <</MCID>>; EMC"},
        {"/Span /MC0 BDC /Tx BMC EMC", "BDC /Span /MC0; BDC /Tx; EMC"},
        {"q ) } > { Q", "q; Q"},                                 // stray closers are skipped
        {"/F1 12 Tf (a) (b) Tj", "Tf /F1 12; Tj (a) (b)"},
        {"[(Hel) -20 (lo)] TJ", "TJ [(Hel) -20 (lo)]"},
        {"(a) ' 1 2 (b) \"", "' (a); \" 1 2 (b)"},
        {"[1 2] 3 d", "d 3 <1 2>"},                              // the dash array and phase
        {"/P0 scn 0.5 0 1 2 0.1 0.2 0.3 scn 1 SC /GS1 gs /Sh1 sh", "sc /P0; sc <0.5 0 1 2 0.1 0.2 0.3>; SC <1>; gs /GS1; sh /Sh1"},
        {"/N (s) [(x)] /M 7 Tf", "Tf /N 7"},                     // the first name wins
        {"2.9 J -3.7 j 99999999999 Tr", "J i2; j i-3; Tr i2147483647"},
        {"<48 69> Tj <</A (x)>> Tj", "Tj (Hi)"},                 // a Tj without a string is skipped
        {"5 1 0 R 7 l", "l 5 7"},                                // so are references
        {"/a#20b cs /DeviceRGB CS /Im1 Do /Perceptual ri", "cs /a#20b; CS /DeviceRGB; Do /Im1; ri /Perceptual"},
        {"BT 1 2 3 4 5 6 Tm 1 2 Td 3 4 TD T* 1 TL 2 Tz 3 Tc 4 Tw 5 Ts ET",
         "BT; Tm 1 2 3 4 5 6; Td 1 2; TD 3 4; T*; TL 1; Tz 2; Tc 3; Tw 4; Ts 5; ET"},
        {"% comment q\r2 w 3 M", "w 2; M 3"},
        // Inline images: the data is one piece, by length when the
        // dictionary gives it, else up to an EI followed by content.
        {"BI /W 1 /H 1 ID xyz EI q", "BI <xyz>; q"},
        {"BI /W 6 /H 1 /BPC 8 /CS /G ID ( EI )EI q", "BI <( EI )>; q"},
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID (a\nEI\n Q", "BI <(a>; Q"},  // short data: EI found
        {"BI /W 2 /H 2 /F /DCT ID \xff\xd8 EI\x80\x81 EI Q", "BI <\xff\xd8 EI\x80\x81>; Q"},
        {"q BI /W 1 /H 1 ID xyz", "q"},                          // no EI: the rest is image data
        {"BI /W 1 ID (x EI Q", "BI <(x>; Q"},
        {"BI /W 1 ID a\nEIb EI", "BI <a\nEIb>"},                 // EI inside the data is not the end
        {"1 2 Tjx abc re1", "?Tjx; ?abc; ?re1"},
        {"", ""},
        // What does not parse is skipped with the operands gathered so far;
        // the rest of the stream runs.
        {"q 0 0 m (abc", "q; m; ?abc"},
        {"q <4G> Tj Q", "q; Q"},
        {"q - m 1 2 l", "q; l 1 2"},
        {"q . m", "q"},
        {"q << /A 1 ", "q"},
    };
    for (const auto& c : cases) EXPECT_EQ(show_all(c.stream), c.operations) << c.stream;
}

// ---- page text ----

TEST(PageText, JoinsStreamsOfThePage) {
    // The streams become objects 4, 5 and so on, and extra objects start at 20, which is what the
    // references in contents rely on. Text follows the order of the streams, not the height on the
    // page: with [5 0 R 4 0 R], B at height 0 comes before A at height 20, and the change of line
    // puts a break between them.
    const struct {
        const char* name;
        PagePdf page;
        const char* text;
    } cases[] = {
        {"one text object over two streams", {.streams = {"BT /F1 12 Tf (A) Tj", "(B) Tj ET"}}, "AB"},
        {"no Contents", {.contents = "null"}, ""},
        {"single stream reference", {.streams = {"BT /F1 9 Tf (A) Tj", "BT /F1 9 Tf (B) Tj"}, .contents = "5 0 R"}, "B"},
        {"indirect array",
         {.streams = {"BT /F1 9 Tf 0 20 Td (A) Tj ET", "BT /F1 9 Tf (B) Tj"}, .objects = {"[5 0 R 4 0 R]"}, .contents = "20 0 R"},
         "B\nA"},
        {"non-streams and dangling references skipped",
         {.streams = {"BT /F1 9 Tf (A) Tj"}, .objects = {"(not a stream)"}, .contents = "[99 0 R 20 0 R 4 0 R (x) [4 0 R]]"},
         "A"},
        {"Contents of another kind", {.streams = {"BT /F1 9 Tf (A) Tj"}, .contents = "(A)"}, ""},
        {"a broken string is skipped, the rest runs", {.streams = {"BT /F1 9 Tf (A) Tj", "(unclosed Tj", "(B) Tj"}}, "AB"},
    };
    for (const auto& c : cases) {
        Document doc = open_pdf(page_pdf(c.page));
        auto text = page_text(doc, 0);
        ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

TEST(PageText, FailsOnBadIndexOnly) {
    Document doc = open_pdf(page_pdf({.streams = {"BT /F1 9 Tf (A) Tj ET"}}));
    // Page indexes start at 0, so 1 is the first one past the end of this single page. The message
    // is compared word for word.
    EXPECT_EQ(page_text(doc, 1), std::unexpected(std::string("页码超出范围")));

    // A stream the filters cannot read is skipped; the page's other streams still count.
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] "
                      "/Resources << /Font << /F1 << /Type /Font /BaseFont /Helvetica >> >> >> >>";
    spec.objects[4] = "<< /Length 20 >>\nstream\nBT /F1 9 Tf (A) Tj\nendstream";
    // If the filter were ignored and the raw bytes read as content, they would show a B and the
    // result would be "AB".
    spec.objects[5] = "<< /Length 9 /Filter /JBIG2Decode >>\nstream\n(B) Tj ET\nendstream";
    Document bad = open_pdf(build_pdf(spec));
    EXPECT_EQ(page_text(bad, 0), std::string("A"));
}

}  // namespace
}  // namespace zoror
