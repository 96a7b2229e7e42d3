/*
 * Feeds small hand-written PDF font objects, byte strings, glyph names and sample font programs to
 * the font code and compares the results with expected values. The width cases go the whole way:
 * objects become a PDF in memory, the PDF is opened, its font loaded, and a shown string decoded
 * into advances. Code splitting and glyph naming are called directly, with one table of cases per
 * test. The last tests read files below ZOROR_FUZZ_CORPUS and its sibling corpus directory, so
 * they depend on that macro and on the files being there.
 */
#include "fonts/font.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fonts/cff.hpp"
#include "fonts/encodings.hpp"
#include "pdf_builder.hpp"
#include "fonts/truetype.hpp"
#include "fonts/type1.hpp"

namespace zoror {
namespace {

using testing::to_bytes;

// A document whose object 1 is the font under test (and 2, 3... its parts).
struct FontDoc {
    Document doc;
    Font font;
};

// Entry i of objects becomes PDF object 10 + i, so the first is the font itself and the cases
// refer to the second and third as 11 0 R and 12 0 R. Objects 1 and 2 are an empty catalog and
// page tree, so keep the cases' own parts at 10 and up.
FontDoc font_of(const std::vector<std::string>& objects) {
    testing::PdfSpec spec;
    for (std::size_t i = 0; i < objects.size(); ++i) spec.objects[std::uint32_t(10 + i)] = objects[i];
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
    auto doc = open(to_bytes(build_pdf(spec)));
    EXPECT_TRUE(doc.has_value());
    FontDoc out{std::move(*doc), {}};
    // The lookup goes through out.doc because doc has already been moved from.
    auto object = get_object(out.doc, 10, 0);
    if (object) out.font = load_font(out.doc, *object);
    return out;
}

// Decodes the string as a text-showing operator would and gives one advance per glyph, in
// thousandths of an em. Rounding to three decimals strips floating-point noise, so an advance of
// 0.667 compares exactly equal to 667.
std::vector<double> advances(const Font& font, const std::string& bytes) {
    std::vector<ShownGlyph> glyphs;
    decode_string(font, to_bytes(bytes), glyphs);
    std::vector<double> out;
    for (const auto& g : glyphs) out.push_back(std::round(g.advance * 1000 * 1000) / 1000);
    return out;
}

TEST(FontWidths, ComeFromTheRightSource) {
    // Worked example for W: [1 [100 200] 5 6 300] gives CID 1 the width 100, CID 2 200, CIDs 5 to
    // 6 300, and CID 7 falls back to DW, 900. In the Type3 case 50 times the matrix's 0.01 is half
    // an em, hence 500. Strings holding zero bytes need an explicit length, or they would end at
    // the first one.
    const struct {
        const char* name;
        std::vector<std::string> objects;
        std::string shown;
        // Vertical cases put the downward advance here, so those numbers are negative: code 3 lies
        // in the W2 range 2 to 3 and gives -700, code 4 takes -1000 from DW2.
        std::vector<double> widths;  // glyph space
    } cases[] = {
        {"standard 14 metrics by glyph name", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, "Ai ", {667, 222, 278}},
        // ± · µ ¯ ÷: glyphs whose advances the stand-in faces do not share.
        {"standard advances of Helvetica beyond its clone's",
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
         "\xB1\xB7\xB5\xAF\xF7", {584, 278, 556, 333, 584}},
        {"standard advances of Times-Italic beyond its clone's",
         {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>"},
         "\xB1\xB7\xB5\xAF\xF7", {675, 250, 500, 333, 675}},
        {"Arial,Bold is Helvetica-Bold", {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>"}, "A", {722}},
        {"Widths from FirstChar, MissingWidth elsewhere",
         {"<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /Widths [500 11 0 R] /FontDescriptor 12 0 R >>",
          "600", "<< /Type /FontDescriptor /MissingWidth 333 >>"},
         "ABC", {500, 600, 333}},
        {"W lists and ranges over DW",
         {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType2 /DW 900 /W [1 [100 200] 5 6 300] >>"},
         std::string("\0\1\0\2\0\5\0\6\0\7", 10), {100, 200, 300, 300, 900}},
        {"W2 and DW2 for vertical writing",
         {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType0 /DW2 [880 -1000] /W2 [1 [-500 250 880] 2 3 -700 250 880] >>"},
         std::string("\0\1\0\3\0\4", 6), {-500, -700, -1000}},
        {"Type3 widths through the font matrix",
         {"<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 97 /Widths [50] "
          "/CharProcs << >> /Encoding << /Differences [97 /a] >> >>"},
         "a", {500}},
    };
    for (const auto& c : cases) {
        FontDoc fd = font_of(c.objects);
        EXPECT_EQ(advances(fd.font, c.shown), c.widths) << c.name;
    }
}

TEST(CMapCodes, SplitByTheCodespace) {
    // One-byte codes run from 00 to 80; two-byte codes start at 81 40, each byte having its own
    // range.
    const std::vector<CodeSpaceRange> mixed = {{0x00, 0x80, 1}, {0x8140, 0xFFFF, 2}};
    const struct {
        std::vector<CodeSpaceRange> codespace;
        // The literal "\x40" "B" is split in two because a hex escape would otherwise swallow the
        // B as another digit.
        std::string bytes;
        // Each pair is the code's value and the number of bytes it used up.
        std::vector<std::pair<std::uint32_t, int>> codes;
    } cases[] = {
        {mixed, "A\x81\x40" "B", {{0x41, 1}, {0x8140, 2}, {0x42, 1}}},
        {mixed, "\x81", {{0x81, 1}}},                       // a lone lead byte at the end
        {mixed, "\x81\x20", {{0x8120, 2}}},                 // partial match: the lead byte's length
        {{}, "\x01\x02\x03", {{0x0102, 2}, {0x03, 1}}},    // no codespace: two bytes a code
        {{{0, 0xFFFFFFFF, 4}}, std::string("\0\1\2\3", 4), {{0x00010203, 4}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint32_t, int>> got;
        std::size_t pos = 0;
        // This ends only because next_code moves pos forward on each call, even for a truncated or
        // unmatched code.
        while (pos < c.bytes.size()) {
            const CharCode code = next_code(c.codespace, to_bytes(c.bytes), pos);
            got.emplace_back(code.code, code.bytes);
        }
        EXPECT_EQ(got, c.codes) << c.bytes;
    }
}

// Covers joined names (f_i), hex names, a suffix dropped after the dot, and refusals: surrogates,
// lowercase hex and unknown names give empty text. The name a1 has a meaning only when the
// dingbats flag is set.
TEST(GlyphNames, MapToText) {
    const struct {
        const char* name;
        bool dingbats;
        std::u32string text;
    } cases[] = {
        {"A", false, U"A"},        {"f_i", false, U"fi"},         {"uni4E2D", false, U"\u4E2D"},
        {"uni00410042", false, U"AB"}, {"u1F600", false, U"\U0001F600"}, {"Aacute.sc", false, U"\u00C1"},
        {"a1", true, U"\u2701"},   {"a1", false, U""},            {"g17", false, U""},
        {"uniD800", false, U""},   {"uni4e2d", false, U""},       {".notdef", false, U""},
        // The stored list's ends, a name sharing 27 bytes with the one before it,
        // two code points, and a name between two listed ones.
        {"zukatakana", false, U"\u30BA"},                      {"dalethatafpatah", false, U"\u05D3\u05B2"},
        {"blacklenticularbracketright", false, U"\u3011"},
        {"blacklenticularbracketrightvertical", false, U"\uFE3C"}, {"AEs", false, U""},
    };
    for (const auto& c : cases) EXPECT_EQ(glyph_name_text(c.name, c.dingbats), c.text) << c.name;
}

// A file that cannot be opened yields empty Bytes, so the failure shows up in the parser's result.
Bytes seed(const std::string& path) {
    std::ifstream in(std::string(ZOROR_FUZZ_CORPUS) + "/../corpus/" + path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every outline closes its contours and stays near the em square.
void expect_sane(const Path& path, double em, const std::string& what) {
    // The assertion leaves this helper at once, which keeps front() and back() from being called
    // on an empty path.
    ASSERT_FALSE(path.empty()) << what;
    EXPECT_TRUE(std::holds_alternative<MoveTo>(path.front())) << what;
    EXPECT_TRUE(std::holds_alternative<ClosePath>(path.back())) << what;
    // The bound applies to line end points and is loose, 2000 units for a 1000-unit em, since real
    // glyphs may reach outside the em square.
    for (const auto& segment : path)
        if (auto* line = std::get_if<LineTo>(&segment))
            EXPECT_TRUE(std::abs(line->p.x) < 2 * em && std::abs(line->p.y) < 2 * em) << what;
}

TEST(FontPrograms, DrawTheirGlyphs) {
    auto tt = parse_truetype(seed("truetype/chromium_subset.ttf"));
    ASSERT_TRUE(tt.has_value()) << tt.error();
    int drawn = 0;
    // Blank glyphs such as a space are legitimate, so empty outlines are skipped; the count
    // checked afterwards catches a decoder that returns nothing for all of them.
    for (std::uint16_t glyph = 0; glyph < tt->glyph_count; ++glyph)
        if (!truetype_outline(*tt, glyph).empty()) expect_sane(truetype_outline(*tt, glyph), tt->units_per_em, "ttf"), ++drawn;
    EXPECT_GT(drawn, 5);

    auto cff = parse_cff(seed("cff/subset.cff"));
    ASSERT_TRUE(cff.has_value()) << cff.error();
    drawn = 0;
    // Starts at 1 because glyph 0 is .notdef in a CFF font.
    for (std::uint16_t g = 1; g < cff->charstrings.items.size(); ++g)
        if (!cff_outline(*cff, g).empty()) expect_sane(cff_outline(*cff, g), 1000, "cff"), ++drawn;
    EXPECT_GT(drawn, 5);

    auto t1 = parse_type1(seed("type1/subset.pfa"));
    ASSERT_TRUE(t1.has_value()) << t1.error();
    drawn = 0;
    // Type 1 glyphs are looked up by name, not by index, and the name doubles as the failure
    // message.
    for (const auto& [name, charstring] : t1->glyphs)
        if (!type1_outline(*t1, name).empty()) expect_sane(type1_outline(*t1, name), 1000, name), ++drawn;
    EXPECT_GT(drawn, 3);
}

}  // namespace
}  // namespace zoror

namespace zoror {
namespace {

// Saved fuzzing finds: each must be read and drawn without running on.
TEST(FontPrograms, FuzzFindsStayHandled) {
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / "truetype";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        auto font = parse_truetype(Bytes(std::istreambuf_iterator<char>(in), {}));
        if (!font) continue;
        // Caps the expansion at 262144 entries per table, so a damaged cmap with huge ranges
        // cannot grow without limit.
        for (const auto& table : font->cmaps) EXPECT_LE(cmap_entries(*font, table).size(), std::size_t(1) << 18);
        ++files;
    }
    // Only files that parsed are counted, so this fails if the directory is empty or the parser
    // refuses everything.
    EXPECT_GT(files, 0);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZOROR_FUZZ_CORPUS) / "type1")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes(std::istreambuf_iterator<char>(in), {});
        auto font = parse_type1(bytes);
        if (!font) continue;  // refused with a message is handled too
        // The outline is thrown away: finishing without a crash or a hang is the whole check here.
        for (const auto& [name, charstring] : font->glyphs) (void)type1_outline(*font, name);
    }
}

}  // namespace
}  // namespace zoror
