/*
 * Builds small PDF files in memory and checks what load_xref makes of them. Loading finds the
 * startxref offset near the end of the file, reads the section there, either a classic table or a
 * cross-reference stream, and follows Prev to older sections, with newer entries taking
 * precedence. RawPdf appends text and records where each object starts, so objects must be added
 * before the sections that name their offsets. Further helpers encode the rows, filter and
 * compression of cross-reference streams. Tests compare either whole tables or, through offsets,
 * just the in-file entries.
 */
#include "file/xref.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::to_bytes;

// Raw file text with recorded object offsets, for hand-made sections.
struct RawPdf {
    // The header is nine bytes long, so the first thing added starts at offset 9.
    std::string text = "%PDF-1.7\n";
    // Holds the latest offset per number: adding the same number again overwrites the earlier one,
    // as an incremental update does.
    std::map<std::uint32_t, std::size_t> at;

    // Records the offset before appending, so it points at the object number, where a
    // cross-reference entry has to point. The body is put in unchanged and may hold binary data.
    std::size_t object(std::uint32_t number, const std::string& body) {
        at[number] = text.size();
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        return at[number];
    }
    // A classic section, one subsection per entry; returns its offset.
    std::size_t table(const std::map<std::uint32_t, std::size_t>& entries, const std::string& trailer) {
        // Taken before the keyword is appended, so the result can be used directly as a startxref
        // or Prev value.
        const std::size_t offset = text.size();
        text += "xref\n";
        // Each number gets a subsection of its own, which allows gaps: {1, 4} becomes "1 1" and "4
        // 1", each with one row. The rows are in use with generation 0, so a test that needs a
        // free row writes its table by hand.
        for (const auto& [number, where] : entries) {
            char line[64];
            std::snprintf(line, sizeof line, "%u 1\n%010zu 00000 n \n", number, where);
            text += line;
        }
        text += "trailer\n" + trailer + "\n";
        return offset;
    }
    // The caller chooses which section is the entry point. The pointer has to come last, so
    // nothing should be added to the text after this call.
    std::vector<std::uint8_t> finish(std::size_t startxref) {
        text += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
        return to_bytes(text);
    }
};

std::string zlib(const std::string& data) {
    // compressBound gives the largest size the output can need. compress then stores the real size
    // in the same variable, and the resize drops the unused tail.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// Rows of big-endian fields over the widths w.
std::string rows(const std::vector<std::array<std::uint64_t, 3>>& entries, std::array<int, 3> w) {
    // A width of 0 writes nothing for that field, and a value too wide loses its high bytes. The
    // entry {1, 300, 0} over {1, 2, 1} becomes the bytes 01 01 2C 00.
    std::string out;
    for (const auto& entry : entries)
        for (int f = 0; f < 3; ++f)
            for (int b = w[f] - 1; b >= 0; --b) out.push_back(static_cast<char>((entry[f] >> (8 * b)) & 0xFF));
    return out;
}

// The same rows with the PNG Up filter before each, as Predictor 12 expects.
std::string png_up(const std::string& data, std::size_t columns) {
    // The row before the first one counts as all zeros, so the first row passes unchanged after
    // its filter byte. Each row grows by one byte: with 7 columns, 35 bytes of data become 40.
    std::string out, previous(columns, '\0');
    for (std::size_t at = 0; at < data.size(); at += columns) {
        const std::string row = data.substr(at, columns);
        out.push_back(2);
        // The difference may be negative; the cast keeps its low eight bits, which is the modulo
        // 256 arithmetic the filter is defined with.
        for (std::size_t i = 0; i < row.size(); ++i) out.push_back(static_cast<char>(row[i] - previous[i]));
        previous = row;
    }
    return out;
}

// Length is worked out from the data, so the entries passed in must not contain one. Taking the
// data as std::string lets it hold NUL bytes.
std::string stream_body(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Offsets of the in-file entries only.
using Offsets = std::map<std::uint32_t, std::uint64_t>;
// Names the map type for braced rows. The parentheses of the call also keep the commas of the list
// from splitting the arguments of a gtest macro.
Offsets table_of(std::initializer_list<std::pair<const std::uint32_t, std::uint64_t>> entries) {
    return Offsets(entries);
}
// Free and compressed entries are dropped, so a comparison through this cannot tell a free entry
// from a missing one. Tests that care about the kind compare the whole XrefTable.
Offsets offsets(const XrefTable& table) {
    Offsets out;
    for (const auto& [number, entry] : table)
        if (entry.kind == XrefKind::in_file) out.emplace(number, entry.offset);
    return out;
}

TEST(LoadXref, FindsTheStartxrefPointer) {
    const struct {
        std::string file;
        std::string message;
    } failures[] = {
        {"", "未找到 startxref"},
        {"startxre", "未找到 startxref"},
        {"%PDF-1.4\ntrailer << >>\n%%EOF\n", "未找到 startxref"},
        // too far from the end: only the last 4096 bytes are searched
        {"startxref\n0\n" + std::string(4096, ' '), "未找到 startxref"},
        {"startxref\n%%EOF\n", "startxref 数字非法: "},
        {"startxref\n99999999999999999999\n", "startxref 数字非法: 99999999999999999999"},
        // the offset lies beyond the end of the file
        {"startxref\n5000\n%%EOF", "数据结束"},
    };
    // One of the files is over 4 KB long, so the trace shows just its first 40 bytes.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.file.substr(0, 40));
        const auto loaded = load_xref(to_bytes(c.file));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.message);
    }

    // Non-digits of any kind are skipped before the first digit run; the last
    // occurrence of the keyword is the one used.
    const std::string good = "xref\n0 2\n0000000000 65535 f \n0000000099 00000 n \ntrailer\n<< /Size 2 >>\n";
    // The first tail has 7 as its first digit run, so the 12 after it is ignored. The second names
    // offset 9 and then, after the last keyword, offset 0.
    for (const std::string tail : {"startxref\nx7 12", "startxref 9 startxref\n\x01z0\n%%EOF"}) {
        // The section has to lie where the tail points: seven filler bytes put it at offset 7, and
        // without them it starts at 0. Object 1 is expected at 99 although no object is there, as
        // loading records offsets without following them.
        const std::string file = tail.find('7') != std::string::npos ? "1234567" + good + tail : good + tail;
        const auto loaded = load_xref(to_bytes(file));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(offsets(loaded->table), table_of({{1, 99}}));
    }
}

// Each section is at the start of the file, matching the startxref 0 added in the loop. In the row
// read across lines, "0 5" asks for five entries but one row follows it, so the next heading "7 1"
// is taken as the second entry and object 1 gets offset 7.
TEST(LoadXref, ReadsClassicTables) {
    const struct {
        std::string name;
        std::string section;
        Offsets expected;
    } cases[] = {
        {"free entries are not recorded",
         "xref\n0 3\n0000000000 65535 f \n0000000017 00000 n \n0000000081 00000 n \ntrailer\n<< >>\n",
         table_of({{1, 17}, {2, 81}})},
        {"several subsections",
         "xref\n0 1\n0000000009 00000 n \n5 2\n0000000100 00000 n\r\n0000000200 00001 n\r\ntrailer\n<< >>\n",
         table_of({{0, 9}, {5, 100}, {6, 200}})},
        {"entries are read by their numbers, not as 20-byte records",
         "xref\n3 2\n15 0 n\n  16   2   n   trailing words\r27 0 f\ntrailer<<>>",
         table_of({{3, 15}, {4, 16}})},
        {"entries are taken by their numbers, even across lines",
         "xref\n0 5\n0000000010 00000 n \n7 1\n0000000070 00000 n \ntrailer\n<< >>\n",
         table_of({{0, 10}, {1, 7}})},
        {"a negative count ends the subsections",
         "xref\n0 -1\n0000000010 00000 n \ntrailer\n<< >>\n", table_of({})},
        {"no trailer keyword keeps the entries", "xref\n1 1\n0000000044 00000 n \n", table_of({{1, 44}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.section + "\nstartxref\n0\n%%EOF\n";
        const auto loaded = load_xref(to_bytes(file));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(offsets(loaded->table), c.expected);
    }
}

TEST(LoadXref, KeepsTheNewestTrailerAndOffsetsAcrossPrev) {
    RawPdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [] >>");
    pdf.object(4, "(old)");
    // Must be written before object 4 is added again, because that call overwrites the offset in
    // pdf.at which this table is meant to list.
    const std::size_t old_xref = pdf.table(pdf.at, "<< /Size 5 /Root 1 0 R /Old true >>");
    const std::size_t new4 = pdf.object(4, "(new)");
    const std::size_t new_xref = pdf.table({{4, new4}}, "<< /Size 5 /Root 1 0 R /Prev " + std::to_string(old_xref) + " >>");
    const auto loaded = load_xref(pdf.finish(new_xref));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Both sections list object 4 and the newer offset wins. Objects 1 and 2 come from the older
    // section alone, which makes three entries in total.
    EXPECT_EQ(loaded->table.at(4).offset, new4);
    EXPECT_EQ(loaded->table.size(), 3u);
    // The trailer returned is the newest one as it stands: it has Prev, and the older trailer's
    // Old entry is not merged into it.
    EXPECT_TRUE(get(loaded->trailer, "Prev"));
    EXPECT_FALSE(get(loaded->trailer, "Old"));
}

// A Prev that cannot be followed is no error: what was read so far is kept. In the last row
// "%PDF\n" is five bytes, so Prev 5 lands on an ordinary object, and the newest section's single
// entry and its trailer still come back.
TEST(LoadXref, EndsTheChainQuietly) {
    const std::string section = "xref\n1 1\n0000000010 00000 n \ntrailer\n";
    const struct {
        std::string name;
        std::string before;  // startxref points just after this
        std::string newest;  // "{self}" stands for the section's own offset
        std::size_t entries;
        bool has_trailer;
    } cases[] = {
        // read 100 times, then loading returns normally
        {"Prev pointing back to its own section", "%PDF-1.4\n", section + "<< /Prev {self} >>\n", 1, true},
        {"Prev as an indirect reference", "%PDF-1.4\n", section + "<< /Prev 9 0 R >>\n", 1, true},
        {"Prev zero", "%PDF-1.4\n", section + "<< /Prev 0 >>\n", 1, true},
        {"Prev negative", "%PDF-1.4\n", section + "<< /Prev -9 >>\n", 1, true},
        {"a trailer that is not a dictionary", "%PDF-1.4\n", section + "[/Prev 9]\n", 1, false},
        {"an object that is not a cross-reference stream", "%PDF-1.4\n", "1 0 obj\n<< /Type /Catalog >>\nendobj\n", 0, false},
        {"an older section that is not a cross-reference stream", "%PDF\n1 0 obj\n<< >>\nendobj\n",
         section + "<< /Prev 5 >>\n", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string newest = c.newest;
        // The marker is six characters long. Replacing it cannot move the section, because the
        // section's offset depends only on the text in front of it.
        if (const std::size_t self = newest.find("{self}"); self != std::string::npos)
            newest.replace(self, 6, std::to_string(c.before.size()));
        const std::string file = c.before + newest + "startxref\n" + std::to_string(c.before.size()) + "\n%%EOF\n";
        const auto loaded = load_xref(to_bytes(file));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->table.size(), c.entries);
        // When no section supplies a dictionary, loading still succeeds and the trailer holds some
        // other kind of value, so callers have to check the kind before reading keys from it.
        EXPECT_EQ(std::holds_alternative<Dictionary>(loaded->trailer.value()), c.has_trailer);
    }
}

TEST(LoadXref, PassesOnAnUnreadableTrailer) {
    // The string after Root is never closed and runs to the end of the file, past the startxref
    // text. The pointer is still found because it is searched for in the raw bytes. Unlike a
    // trailer of the wrong kind, one that cannot be parsed fails the load.
    const auto loaded = load_xref(to_bytes("xref\n0 0\ntrailer\n<< /Size 3 /Root (x\nstartxref\n0\n"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "字符串未闭合");
}

TEST(LoadXref, HybridFilesReadXRefStmWithTheirSection) {
    RawPdf pdf;
    const std::size_t one = pdf.object(1, "<< >>");
    const std::size_t old4 = pdf.object(4, "(old)");
    const std::size_t older = pdf.table({{4, old4}, {5, old4}}, "<< /Size 6 >>");
    // The stream: 1 elsewhere (the table wins), 2 compressed (fills a free
    // row), 3 in the file (fills a number the table leaves out), 4 compressed
    // (hides the older section's offset).
    const std::string data = rows({{1, 999, 0}, {2, 9, 0}, {1, 333, 0}, {2, 9, 1}}, {1, 2, 1});
    const std::size_t stream = pdf.object(8, stream_body("/Type /XRef /W [1 2 1] /Index [1 4] /Size 5", data));
    // This table is written by hand because it needs a free row for object 2, which RawPdf::table
    // does not produce.
    const std::size_t xref = pdf.text.size();
    pdf.text += "xref\n1 2\n" + std::string(10 - std::to_string(one).size(), '0') + std::to_string(one) +
                " 00000 n \n0000000000 00001 f \ntrailer\n<< /Size 6 /XRefStm " + std::to_string(stream) +
                " /Prev " + std::to_string(older) + " >>\n";
    const auto loaded = load_xref(pdf.finish(xref));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The order of precedence is in-use rows of the table, then its XRefStm, then the Prev
    // section. Object 5 is listed in the older section alone and so keeps old4. Comparing whole
    // entries also proves the kinds, which offsets would hide.
    const XrefTable expected = {{1, in_file_entry(one)},           {2, compressed_entry(9, 0)},
                                {3, in_file_entry(333)},           {4, compressed_entry(9, 1)},
                                {5, in_file_entry(old4)}};
    EXPECT_EQ(loaded->table, expected);
}

TEST(LoadXref, RecordsEntryKindsAndAFreeEntryHidesOlderOnes) {
    RawPdf pdf;
    const std::size_t three = pdf.object(3, "(three)");
    const std::size_t older = pdf.table({{3, three}, {4, three}}, "<< /Size 5 >>");
    // Index [0 2 3 2] assigns the four rows to objects 0, 1, 3 and 4. Object 3 is compressed here,
    // which replaces its older offset.
    const std::string data = rows({{0, 0, 7}, {1, 40, 2}, {2, 9, 3}, {0, 0, 1}}, {1, 2, 1});
    const std::size_t at = pdf.object(
        7, stream_body("/Type /XRef /W [1 2 1] /Index [0 2 3 2] /Size 5 /Prev " + std::to_string(older), data));
    const auto loaded = load_xref(pdf.finish(at));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Object 4 stays free although the older table gives it an offset. Free rows of a stream are
    // recorded for this purpose, whereas a free row in a classic table leaves no entry. The third
    // field of a free row, 7 or 1, is kept in the entry.
    const XrefTable expected = {{0, XrefEntry{XrefKind::free, 0, 0, 0, 7}},
                                {1, in_file_entry(40, 2)},
                                {3, compressed_entry(9, 3)},
                                {4, XrefEntry{XrefKind::free, 0, 0, 0, 1}}};
    EXPECT_EQ(loaded->table, expected);
}

// Without Index the rows are numbered from 0. Index [5 1 10 2 99] covers objects 5, 10 and 11, so
// the fourth row is not used. The six-byte value 0x010200000030 keeps its low 32 bits, 0x30. The
// zero-width row comes with a Size of four billion, so the loader must not step through that many
// empty rows. A negative width means that no complete row fits the data.
TEST(LoadXref, ReadsCrossReferenceStreams) {
    const struct {
        std::string name;
        std::string dict;
        std::string data;
        Offsets expected;
    } cases[] = {
        {"types 0, 1 and 2 over W [1 2 1]", "/W [1 2 1] /Size 3",
         rows({{0, 0, 255}, {1, 300, 0}, {2, 9, 1}}, {1, 2, 1}), table_of({{1, 300}})},
        {"W [0 3 0] makes every row type 1", "/W [0 3 0] /Size 2", rows({{0, 70000, 0}, {0, 5, 0}}, {0, 3, 0}),
         table_of({{0, 70000}, {1, 5}})},
        {"Index pairs, an odd last element ignored", "/W [1 1 0] /Index [5 1 10 2 99]",
         rows({{1, 50, 0}, {1, 100, 0}, {1, 110, 0}, {1, 120, 0}}, {1, 1, 0}),
         table_of({{5, 50}, {10, 100}, {11, 110}})},
        {"rows past the data: complete rows only", "/W [1 2 1] /Size 3",
         rows({{1, 10, 0}, {1, 20, 0}}, {1, 2, 1}) + std::string("\x01\x00", 2), table_of({{0, 10}, {1, 20}})},
        {"a field wider than four bytes keeps its low 32 bits", "/W [1 6 0] /Size 1",
         rows({{1, 0x0102'0000'0030ull, 0}}, {1, 6, 0}), table_of({{0, 0x30}})},
        {"a zero-width row describes nothing", "/W [0 0 0] /Size 4000000000", "", table_of({})},
        {"a negative width is a very large one", "/W [1 -1 1] /Size 1", rows({{1, 1, 0}}, {1, 1, 1}), table_of({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPdf pdf;
        const std::size_t at = pdf.object(7, stream_body("/Type /XRef " + c.dict, c.data));
        const auto loaded = load_xref(pdf.finish(at));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(offsets(loaded->table), c.expected);
        // The trailer is the stream's dictionary.
        EXPECT_EQ(as_name(*get(loaded->trailer, "Type")), "XRef");
        // The dictionary alone is handed back and not the stream object, so callers read the
        // trailer the same way for both kinds of section.
        EXPECT_TRUE(std::holds_alternative<Dictionary>(loaded->trailer.value()));
    }
}

// Once the dictionary says /Type /XRef, a defect in it is reported, while an object without that
// type just ends the chain. A W that is missing and a W that is not an array share one message,
// and an unknown filter's error is passed on.
TEST(LoadXref, ReportsBadCrossReferenceStreams) {
    const struct {
        std::string dict;
        std::string message;
    } cases[] = {
        {"/Type /XRef /Size 1", "xref 流缺少 W"},
        {"/Type /XRef /W 3 /Size 1", "xref 流缺少 W"},
        {"/Type /XRef /W [1 2] /Size 1", "xref 流 W 长度不足"},
        {"/Type /XRef /W [1 2 1] /Size 1 /Filter /Foo", "不支持的 Filter: Foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        RawPdf pdf;
        const std::size_t at = pdf.object(7, stream_body(c.dict, "\x01\x00\x10\x00"));
        const auto loaded = load_xref(pdf.finish(at));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.message);
    }
}

TEST(LoadXref, ReadsACompressedStreamWithPredictor12AndAnOlderClassicTable) {
    RawPdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [] >>");
    const std::size_t classic = pdf.table(pdf.at, "<< /Size 3 /Root 1 0 R /Old true >>");
    const std::size_t two = pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::size_t five = pdf.object(5, "(five)");
    // The widths 1, 4 and 2 add up to seven bytes a row, which must agree with the column count
    // given to png_up and with Columns in the dictionary. Index [2 5] assigns the five rows to
    // objects 2 to 6.
    const std::string data = rows({{1, two, 0}, {0, 0, 0}, {0, 0, 0}, {1, five, 0}, {2, 9, 0}}, {1, 4, 2});
    // The filter is applied before compression, because the reader inflates first and then undoes
    // the predictor.
    const std::string compressed = zlib(png_up(data, 7));
    const std::size_t xref = pdf.object(
        6, stream_body("/Type /XRef /W [1 4 2] /Index [2 5] /Size 7 /Root 1 0 R /Prev " + std::to_string(classic) +
                           " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>",
                       compressed));
    const auto loaded = load_xref(pdf.finish(xref));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Object 1 comes from the classic table and object 2 from the stream, which is newer. Objects
    // 3 and 4 are free and 6 is compressed, so offsets leaves them out.
    EXPECT_EQ(offsets(loaded->table), table_of({{1, pdf.at.at(1)}, {2, two}, {5, five}}));
    EXPECT_FALSE(get(loaded->trailer, "Old"));
    // Size 7 is from the stream's dictionary; the classic trailer says 3.
    EXPECT_EQ(as_integer(*get(loaded->trailer, "Size")), 7);
}

}  // namespace
}  // namespace zoror
