/*
 * Tests how Type0 fonts with predefined CJK encodings turn string bytes into CIDs, text, advances
 * and vertical origins, and how the tables behind them are loaded and checked. The font tests
 * build a small PDF with cid_font, load its font and look at what decode_string yields. The tables
 * belong to the whole process, so UseCommittedData points them at the data directory for one test
 * and clears them afterwards. The CjkTables tests do without it, to control when a table arrives
 * and what it holds.
 */
#include "fonts/cjk_data.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fonts/font.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::to_bytes;

// Gives nullopt when the file cannot be opened, which is how a loader says it has no such table.
std::optional<Bytes> data_file(std::string_view name) {
    std::ifstream in(std::string(ZOROR_CJK_DATA) + "/" + std::string(name), std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The process's tables read from the committed data, as the tool reads them.
struct UseCommittedData {
    // Starts from empty tables, so nothing an earlier test loaded can take part. The guard has to
    // be a named local: a temporary would clear the loader again at the end of its own statement.
    UseCommittedData() {
        cjk_tables() = CjkTables{};
        cjk_tables().loader = data_file;
    }
    ~UseCommittedData() { cjk_tables() = CjkTables{}; }
};

// Holds the two together so that the document lives as long as the font loaded from it.
struct FontDoc {
    Document doc;
    Font font;
};

// A Type0 font (object 10) over the CIDFont `descendant` (object 11), with
// `extra` as objects 12 on.
FontDoc cid_font(const std::string& type0, const std::string& descendant, std::vector<std::string> extra = {}) {
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
    spec.objects[10] = type0;
    spec.objects[11] = descendant;
    // The first extra becomes object 12, the number a caller's "/ToUnicode 12 0 R" refers to.
    for (std::size_t i = 0; i < extra.size(); ++i) spec.objects[std::uint32_t(12 + i)] = extra[i];
    auto doc = open(to_bytes(build_pdf(spec)));
    EXPECT_TRUE(doc.has_value());
    FontDoc out{std::move(*doc), {}};
    // If object 10 cannot be fetched the font stays default-constructed, and the caller's
    // expectations fail instead.
    if (auto object = get_object(out.doc, 10, 0)) out.font = load_font(out.doc, *object);
    return out;
}

// `more` is pasted into the dictionary as raw PDF source, for entries such as ToUnicode. The
// descendant is fixed as object 11, where cid_font puts it.
std::string type0(std::string_view encoding, std::string_view more = "") {
    return "<< /Type /Font /Subtype /Type0 /BaseFont /Song /Encoding /" + std::string(encoding) +
           " /DescendantFonts [11 0 R] " + std::string(more) + " >>";
}

// `ordering` names the character collection, which decides what a CID means; `more` carries the
// width entries, such as DW, W, DW2 and W2.
std::string cid_font_dict(std::string_view ordering, std::string_view more = "") {
    return "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Song /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
           std::string(ordering) + ") /Supplement 2 >> " + std::string(more) + " >>";
}

struct Shown {
    std::u32string text;
    std::vector<std::uint32_t> cids;
};

// CIDs are returned beside the text because different CIDs can read as the same character, as the
// vertical comma does.
Shown show(const Font& font, const std::string& bytes) {
    std::vector<ShownGlyph> glyphs;
    decode_string(font, to_bytes(bytes), glyphs);
    Shown out;
    for (const ShownGlyph& glyph : glyphs) {
        append_glyph_text(font, glyph, out.text);
        out.cids.push_back(glyph.cid);
    }
    return out;
}

TEST(CjkEncodings, EachFamilyReadsItsCodes) {
    UseCommittedData data;
    // A literal is split before a letter such as the "A" after \xB1, since a hex escape would
    // otherwise take the letter as another digit. The UTF-16 case is a surrogate pair: D840 DC0B
    // is 0x10000 + (0x40 << 10) + 0x0B = U+2000B.
    const struct {
        const char* encoding;
        const char* ordering;
        std::string bytes;
        std::u32string text;
        bool vertical;
    } cases[] = {
        {"GB-EUC-H", "GB1", "\xD6\xD0\xCE\xC4", U"中文", false},
        {"GBK-EUC-H", "GB1", "\xD8\xA1" "A", U"亍A", false},
        {"GBK2K-H", "GB1", "\x81\x39\xEE\x39\xD6\xD0", U"㐀中", false},  // four-byte codes
        {"UniGB-UCS2-H", "GB1", "\x4E\x2D", U"中", false},
        {"UniGB-UTF16-V", "GB1", "\xD8\x40\xDC\x0B", U"\U0002000B", true},
        {"B5pc-H", "CNS1", "\xA4\xA4\xA4\xE5", U"中文", false},
        {"ETen-B5-V", "CNS1", "\xA4\xA4", U"中", true},
        {"UniCNS-UCS2-H", "CNS1", "\x65\x87", U"文", false},
        {"90ms-RKSJ-H", "Japan1", "\x93\xFA\x96\x7B\xB1" "A", U"日本ｱA", false},  // one- and two-byte codes
        {"EUC-H", "Japan1", "\xC6\xFC\xCB\xDC", U"日本", false},
        {"UniJIS-UCS2-H", "Japan1", "\x65\xE5", U"日", false},
        {"KSC-EUC-H", "Korea1", "\xC7\xD1\xB1\xB9", U"한국", false},
        {"KSCms-UHC-H", "Korea1", "\x8C\x63", U"똠", false},
        {"UniKS-UCS2-V", "Korea1", "\xD5\x5C", U"한", true},
    };
    for (const auto& c : cases) {
        FontDoc fd = cid_font(type0(c.encoding), cid_font_dict(c.ordering));
        EXPECT_EQ(show(fd.font, c.bytes).text, c.text) << c.encoding;
        // The writing direction comes from the encoding: the cases whose names end in V are the
        // vertical ones.
        EXPECT_EQ(fd.font.vertical, c.vertical) << c.encoding;
    }
}

TEST(CjkEncodings, VerticalEncodingsPickVerticalGlyphs) {
    UseCommittedData data;
    // The ideographic comma is CID 634 across a line and 7887 down a column;
    // both read as U+3001.
    FontDoc across = cid_font(type0("90ms-RKSJ-H"), cid_font_dict("Japan1"));
    // The same font as above but for the encoding, so the different CID for code 81 41 can only
    // come from there.
    FontDoc down = cid_font(type0("90ms-RKSJ-V"), cid_font_dict("Japan1"));
    EXPECT_EQ(show(across.font, "\x81\x41").cids, std::vector<std::uint32_t>{634});
    EXPECT_EQ(show(down.font, "\x81\x41").cids, std::vector<std::uint32_t>{7887});
    EXPECT_EQ(show(down.font, "\x81\x41").text, U"、");
    EXPECT_TRUE(down.font.vertical);
}

TEST(CjkEncodings, VerticalGlyphsHangFromTheirOrigin) {
    UseCommittedData data;
    // Font units are thousandths. Without other entries x is half the width, 1000 / 2 = 500 or
    // 0.5, and y is 0.88. DW2 raises y to 900, and the W width of 600 makes x 0.3. In W2 the three
    // numbers are the vertical advance, then x and y of the origin, so 250 and 800 are used
    // directly. The entries name CID 7887, the vertical glyph, not the code 81 41.
    const struct {
        const char* name;
        std::string encoding;
        std::string widths;
        double x, y;
    } cases[] = {
        {"across a line: none", "90ms-RKSJ-H", "", 0, 0},
        {"half the advance, 0.88 up", "90ms-RKSJ-V", "/DW 1000", 0.5, 0.88},
        {"DW2 and W across", "90ms-RKSJ-V", "/DW2 [900 -1000] /W [7887 [600]]", 0.3, 0.9},
        {"W2 of the CID", "90ms-RKSJ-V", "/W2 [7887 [-1000 250 800]]", 0.25, 0.8},
    };
    for (const auto& c : cases) {
        FontDoc fd = cid_font(type0(c.encoding), cid_font_dict("Japan1", c.widths));
        std::vector<ShownGlyph> glyphs;
        decode_string(fd.font, to_bytes("\x81\x41"), glyphs);
        // The two bytes must form a single code, and glyphs[0] below needs that glyph to exist.
        ASSERT_EQ(glyphs.size(), 1u) << c.name;
        const VerticalOrigin origin = vertical_origin(fd.font, glyphs[0]);
        EXPECT_DOUBLE_EQ(origin.x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(origin.y, c.y) << c.name;
    }
}

TEST(CjkEncodings, WidthsFollowTheMappedCids) {
    UseCommittedData data;
    // 'A' is code 0x0041 in UniJIS-UCS2-H and CID 34 in Adobe-Japan1.
    FontDoc fd = cid_font(type0("UniJIS-UCS2-H"), cid_font_dict("Japan1", "/DW 1000 /W [34 [500]]"));
    std::vector<ShownGlyph> glyphs;
    // The length is given because the string starts with a zero byte, where a plain literal would
    // end.
    decode_string(fd.font, to_bytes(std::string("\0A\x65\xE5", 4)), glyphs);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].cid, 34u);
    // W gives CID 34 a width of 500, and the other glyph falls back to DW. Looking widths up by
    // the code 0x41, which is 65, would miss the W entry and give 1.0 here.
    EXPECT_DOUBLE_EQ(glyphs[0].advance, 0.5);
    EXPECT_DOUBLE_EQ(glyphs[1].advance, 1.0);
}

TEST(CjkText, CidsOfTheCollectionWithoutToUnicode) {
    UseCommittedData data;
    // Under Identity-H each pair of bytes is the CID itself: 0C D4 is 3284 and 00 22 is 34. In the
    // ToUnicode case the map turns 0022 into X, while 0023 is not in the map and gets its B from
    // the GB1 collection. Strings with zero bytes carry their length.
    const struct {
        const char* name;
        std::string type0;
        std::string descendant;
        std::vector<std::string> extra;
        std::string bytes;
        std::u32string text;
    } cases[] = {
        {"Identity-H, Japan1 collection", type0("Identity-H"), cid_font_dict("Japan1"), {},
         std::string("\x0C\xD4\x0E\x8A\0\x22", 6), U"日本A"},
        {"Identity-H, Korea1 collection", type0("Identity-H"), cid_font_dict("Korea1"), {},
         std::string("\x0C\xE0\x04\xB4", 4), U"한국"},
        {"Identity-H, an unknown collection says nothing", type0("Identity-H"), cid_font_dict("Identity"), {},
         std::string("\x0C\xD4", 2), U""},
        // The ToUnicode map wins where it speaks; the collection fills its gaps.
        {"ToUnicode missing a code", type0("Identity-H", "/ToUnicode 12 0 R"), cid_font_dict("GB1"),
         {"<< /Length 94 >>\nstream\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
          "1 beginbfchar <0022> <0058> endbfchar\nendstream"},
         std::string("\0\x22\0\x23\x11\xCF", 6), U"XB中"},
        {"CID 0 is no character", type0("Identity-H"), cid_font_dict("GB1"), {}, std::string("\0\0", 2), U""},
    };
    for (const auto& c : cases) {
        FontDoc fd = cid_font(c.type0, c.descendant, c.extra);
        EXPECT_EQ(show(fd.font, c.bytes).text, c.text) << c.name;
    }
}

TEST(CjkTables, WantedUntilHandedOver) {
    // No loader is set, so a missing table can only be reported as wanted and handed over by the
    // test.
    cjk_tables() = CjkTables{};
    FontDoc fd = cid_font(type0("GBK-EUC-H"), cid_font_dict("GB1"));
    // Without its data the encoding shows no characters and asks for the file.
    EXPECT_EQ(show(fd.font, "\xD6\xD0").text, U"");
    // Only the encoding is asked for at first: until it is there, no CIDs are known that would
    // need the collection's table.
    EXPECT_EQ(take_wanted(cjk_tables()), std::vector<std::string>{"GBK-EUC-H.cmap"});
    ASSERT_TRUE(add_cjk_table(cjk_tables(), "GBK-EUC-H.cmap", *data_file("GBK-EUC-H.cmap")).has_value());
    // The font was loaded before the table came and is not loaded again, so tables must be looked
    // up when a string is decoded. Now that codes give CIDs, the table from CIDs to Unicode is the
    // next one missing.
    EXPECT_EQ(show(fd.font, "\xD6\xD0").text, U"");
    EXPECT_EQ(take_wanted(cjk_tables()), std::vector<std::string>{"Adobe-GB1-UCS2.cmap"});
    ASSERT_TRUE(add_cjk_table(cjk_tables(), "Adobe-GB1-UCS2.cmap", *data_file("Adobe-GB1-UCS2.cmap")).has_value());
    EXPECT_EQ(show(fd.font, "\xD6\xD0").text, U"中");
    EXPECT_TRUE(take_wanted(cjk_tables()).empty());
    // There is no guard object in this test, so the tables handed over are cleared by hand.
    cjk_tables() = CjkTables{};
}

TEST(CjkTables, NamesAndDataAreChecked) {
    // A local object, so the process's tables are not touched.
    CjkTables tables;
    // A valid encoding table, so the cases that reuse it fail for their name, their cut length or
    // the wrong kind of table, not for their content.
    const Bytes good = *data_file("KSC-EUC-H.cmap");
    const struct {
        const char* name;
        std::string_view file;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"a name not in the list", "../KSC-EUC-H.cmap", good, "未知的替代字体"},
        {"a face's name", "DejaVuSans.ttf", good, "未知的替代字体"},
        {"not data", "KSC-EUC-H.cmap", to_bytes("%!PS-Adobe-3.0 Resource-CMap"), "字符映射表无法读取"},
        {"cut short", "KSC-EUC-H.cmap", Bytes(good.begin(), good.begin() + good.size() / 2), "字符映射表无法读取"},
        {"an encoding where a CID table belongs", "Adobe-Korea1-UCS2.cmap", good, "字符映射表无法读取"},
        // One range of span 2^32 - 1 starting at 1: past the last code.
        {"a range past the last code", "KSC-EUC-H.cmap",
         Bytes{'Z', 'C', 'M', '1', 1, 0, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}, "字符映射表无法读取"},
        {"more ranges than bytes", "KSC-EUC-H.cmap", Bytes{'Z', 'C', 'M', '1', 1, 0, 0, 0x7F, 0, 0, 0}, "字符映射表无法读取"},
        // A value delta near 2^63, which summed would overflow.
        {"a delta past any value", "KSC-EUC-H.cmap",
         Bytes{'Z', 'C', 'M', '1', 1, 0, 0, 1, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0},
         "字符映射表无法读取"},
    };
    for (const auto& c : cases) {
        // One `tables` object serves all cases, and the lookups below still expect nullptr for
        // KSC-EUC-H.cmap, so a refused table must leave nothing behind.
        auto added = add_cjk_table(tables, c.file, c.bytes);
        ASSERT_FALSE(added.has_value()) << c.name;
        EXPECT_EQ(added.error(), c.error) << c.name;
    }
    // Counts loader calls. One name gets unreadable data and the other gets nothing, which covers
    // both ways a load can fail.
    int asked = 0;
    tables.loader = [&](std::string_view name) -> std::optional<Bytes> {
        ++asked;
        return name == "KSC-EUC-H.cmap" ? std::optional<Bytes>(to_bytes("broken")) : std::nullopt;
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cjk_table(tables, "KSC-EUC-H.cmap"), nullptr);
        EXPECT_EQ(cjk_table(tables, "EUC-H.cmap"), nullptr);
        EXPECT_EQ(cjk_table(tables, "Identity-H.cmap"), nullptr);  // no such file: not even asked
    }
    // Two names, each asked for once: the second pass has to remember both failures, or the count
    // would be 4.
    EXPECT_EQ(asked, 2);
    // Tables that the loader failed to supply are not listed as wanted either.
    EXPECT_TRUE(take_wanted(tables).empty());
}

}  // namespace
}  // namespace zoror
