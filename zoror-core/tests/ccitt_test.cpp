/*
 * Checks the CCITT fax decoder against several codings of one small page, and the reading of its
 * parameters from a dictionary. The parameterized test decodes each fixture and compares it with
 * the rows of page.pbm through page_bits and differing_rows. The remaining tests cover data cut
 * short, data with no valid code, refused sizes and default parameters. Fixtures are read from the
 * fax directory under ZOROR_FIXTURES.
 */
#include "codecs/ccitt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zoror {
namespace {

// A file that cannot be opened gives empty bytes, not an error.
Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/fax/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Must match the fixtures: the row size, the pad mask and the expected row count all follow from
// these two.
constexpr int page_width = 203, page_height = 61;

// The source bitmap's rows (P4: 1 = black, rows padded to whole bytes).
Bytes page_bits() {
    const Bytes pbm = read_fixture("page.pbm");
    // 203 columns take (203 + 7) / 8 = 26 bytes, so 61 rows take 1586. They are cut from the end
    // of the file, which avoids parsing the PBM header but needs the bitmap to be the last thing
    // in it.
    const std::size_t size = std::size_t(page_width + 7) / 8 * page_height;
    return Bytes(pbm.end() - std::ptrdiff_t(size), pbm.end());
}

// Compares rows ignoring the pad bits past the last column.
int differing_rows(const Bytes& a, const Bytes& b) {
    const std::size_t row = (page_width + 7) / 8;
    // 26 * 8 - 203 = 5 pad bits, so the mask is 0xE0 and keeps the three columns left in the last
    // byte.
    const std::uint8_t last_mask = std::uint8_t(0xFF << (row * 8 - page_width));
    int bad = 0;
    for (int y = 0; y < page_height; ++y) {
        bool same = true;
        for (std::size_t i = 0; i < row; ++i) {
            const std::uint8_t mask = i + 1 == row ? last_mask : 0xFF;
            if ((a[y * row + i] & mask) != (b[y * row + i] & mask)) same = false;
        }
        bad += same ? 0 : 1;
    }
    return bad;
}

// `k` follows the PDF K parameter: negative for Group 4, 0 for one-dimensional Group 3, positive
// for mixed coding.
struct FaxCase {
    const char* file;
    int k;
    bool byte_align;
};

class FaxFromTiffcp : public testing::TestWithParam<FaxCase> {};

// tiffcp's codings of one page decode back to the page, under both
// polarities, with Rows given or left to the data.
TEST_P(FaxFromTiffcp, DecodesToTheSourceBitmap) {
    const FaxCase c = GetParam();
    // With 0 the decoder has to find the height in the data, and it must still come to 61.
    for (const int rows : {0, page_height}) {
        FaxParams p;
        p.k = c.k;
        p.columns = page_width;
        p.rows = rows;
        p.encoded_byte_align = c.byte_align;
        p.black_is_1 = true;
        const auto out = decode_ccitt(read_fixture(c.file), p);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->row_count, page_height);
        EXPECT_TRUE(out->complete);
        ASSERT_EQ(out->rows.size(), page_bits().size());
        EXPECT_EQ(differing_rows(out->rows, page_bits()), 0);

        p.black_is_1 = false;
        auto inverted = decode_ccitt(read_fixture(c.file), p);
        ASSERT_TRUE(inverted);
        // Flipping every bit should give the first polarity again. Pad bits flip too, which does
        // no harm because differing_rows masks them.
        for (auto& b : inverted->rows) b = std::uint8_t(~b);
        EXPECT_EQ(differing_rows(inverted->rows, page_bits()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, FaxFromTiffcp,
                         testing::Values(FaxCase{"g3-1d.fax", 0, false},
                                         FaxCase{"g3-1d-fill.fax", 0, true},
                                         FaxCase{"g3-2d.fax", 1, false},
                                         FaxCase{"g4.fax", -1, false}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "g3-1d-fill.fax" becomes "g3_1d_fill".
                             std::string n = info.param.file;
                             n = n.substr(0, n.find('.'));
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST(Fax, CutOffDataKeepsTheRowsBeforeAndFillsWhite) {
    const Bytes whole = read_fixture("g4.fax");
    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    FaxParams p;
    p.k = -1;
    p.columns = page_width;
    p.rows = page_height;
    p.black_is_1 = true;
    const auto out = decode_ccitt(cut, p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->complete);
    // Rows is given, so the output has the full page size although the data ends early.
    ASSERT_EQ(out->rows.size(), page_bits().size());
    const Bytes page = page_bits();
    // The first rows (the rule at the top) are intact; the last row is white.
    EXPECT_EQ(out->rows[0], page[0]);
    const std::size_t row = (page_width + 7) / 8;
    // With black_is_1 set white is 0, and pad bits must be 0 as well, so whole bytes are compared
    // without the mask.
    for (std::size_t i = 0; i < row; ++i) EXPECT_EQ(out->rows[(page_height - 1) * row + i], 0);
}

TEST(Fax, GarbageStopsWithoutFailing) {
    FaxParams p;
    p.k = -1;
    p.columns = 100;
    const Bytes junk(64, 0x00);  // no valid code anywhere
    const auto out = decode_ccitt(junk, p);
    // Undecodable data is a success with no rows, not an error.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->row_count, 0);
}

TEST(Fax, RefusesHugeOrInvalidParameters) {
    FaxParams p;
    p.columns = 100000;
    p.rows = 100000;
    // At one bit a pixel this page needs 1.25 billion bytes, far above the limit of 64 << 20 =
    // 67108864 passed here.
    EXPECT_EQ(decode_ccitt(Bytes{0x00}, p, 64 << 20).error(), "图像过大");
    p.columns = 0;
    EXPECT_EQ(decode_ccitt(Bytes{0x00}, p).error(), "CCITT 参数无效");
}

TEST(Fax, ReadsDecodeParms) {
    Dictionary d;
    d["K"] = Object(std::int64_t(-1));
    d["Columns"] = Object(std::int64_t(2480));
    d["Rows"] = Object(std::int64_t(3508));
    d["BlackIs1"] = Object(true);
    d["EncodedByteAlign"] = Object(true);
    const FaxParams p = fax_params(&d);
    EXPECT_EQ(p.k, -1);
    EXPECT_EQ(p.columns, 2480);
    EXPECT_EQ(p.rows, 3508);
    EXPECT_TRUE(p.black_is_1);
    EXPECT_TRUE(p.encoded_byte_align);
    // Not in the dictionary, so this is the default; likewise a null dictionary gives the default
    // 1728 columns.
    EXPECT_TRUE(p.end_of_block);
    EXPECT_EQ(fax_params(nullptr).columns, 1728);
}

}  // namespace
}  // namespace zoror
