/*
 * Turns CCITT fax data, Group 3 or Group 4, into packed rows of one bit per pixel. decode_ccitt
 * loops over the rows: it deals with end-of-line codes and byte alignment, then has decode_1d or
 * decode_2d produce a list of colour changes, which write_row paints into bytes. The list of one
 * row is the reference for the next, so rows must be decoded in order. One BitReader carries the
 * position through all steps; functions that only look ahead work on a copy.
 */
#include "codecs/ccitt.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zoror {
namespace {

// A code word spelled in the characters 0 and 1, first transmitted bit first. Runs of 64 and above
// are make-up codes, which another code must follow.
struct Code {
    const char* bits;
    int run;
};

// Terminating (0-63) and make-up codes of the modified Huffman code.
constexpr Code white_codes[] = {
    {"00110101", 0},   {"000111", 1},     {"0111", 2},       {"1000", 3},       {"1011", 4},
    {"1100", 5},       {"1110", 6},       {"1111", 7},       {"10011", 8},      {"10100", 9},
    {"00111", 10},     {"01000", 11},     {"001000", 12},    {"000011", 13},    {"110100", 14},
    {"110101", 15},    {"101010", 16},    {"101011", 17},    {"0100111", 18},   {"0001100", 19},
    {"0001000", 20},   {"0010111", 21},   {"0000011", 22},   {"0000100", 23},   {"0101000", 24},
    {"0101011", 25},   {"0010011", 26},   {"0100100", 27},   {"0011000", 28},   {"00000010", 29},
    {"00000011", 30},  {"00011010", 31},  {"00011011", 32},  {"00010010", 33},  {"00010011", 34},
    {"00010100", 35},  {"00010101", 36},  {"00010110", 37},  {"00010111", 38},  {"00101000", 39},
    {"00101001", 40},  {"00101010", 41},  {"00101011", 42},  {"00101100", 43},  {"00101101", 44},
    {"00000100", 45},  {"00000101", 46},  {"00001010", 47},  {"00001011", 48},  {"01010010", 49},
    {"01010011", 50},  {"01010100", 51},  {"01010101", 52},  {"00100100", 53},  {"00100101", 54},
    {"01011000", 55},  {"01011001", 56},  {"01011010", 57},  {"01011011", 58},  {"01001010", 59},
    {"01001011", 60},  {"00110010", 61},  {"00110011", 62},  {"00110100", 63},  {"11011", 64},
    {"10010", 128},    {"010111", 192},   {"0110111", 256},  {"00110110", 320}, {"00110111", 384},
    {"01100100", 448}, {"01100101", 512}, {"01101000", 576}, {"01100111", 640}, {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},
    {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216},
    {"011011001", 1280}, {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472},
    {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

constexpr Code black_codes[] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512},  {"0000001101101", 576},  {"0000001001010", 640},
    {"0000001001011", 704},  {"0000001001100", 768},  {"0000001001101", 832},
    {"0000001110010", 896},  {"0000001110011", 960},  {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes shared by both colours.
constexpr Code extended_codes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr int table_bits = 13;

// Lookup by the next 13 bits: code length << 12 | run, or 0 for no code.
struct RunTable {
    std::vector<std::uint32_t> entries = std::vector<std::uint32_t>(1 << table_bits, 0);
    // Fills every slot whose leading bits are the code, so one lookup finds it whatever bits
    // follow. White run 0, 00110101, is 53 with length 8: shift is 5 and slots 1696 to 1727 get 8
    // << 12 | 0. The length keeps the entry nonzero even for run 0, and runs up to 2560 fit in the
    // low 12 bits.
    void add(const Code& code) {
        std::uint32_t value = 0;
        int length = 0;
        for (const char* p = code.bits; *p; ++p, ++length) value = value << 1 | std::uint32_t(*p - '0');
        const int shift = table_bits - length;
        for (std::uint32_t fill = 0; fill < (1u << shift); ++fill)
            entries[(value << shift) | fill] = std::uint32_t(length) << 12 | std::uint32_t(code.run);
    }
};

struct RunTables {
    RunTable white, black;
    RunTables() {
        for (const auto& c : white_codes) white.add(c);
        for (const auto& c : black_codes) black.add(c);
        for (const auto& c : extended_codes) {
            white.add(c);
            black.add(c);
        }
    }
};

const RunTables& run_tables() {
    static const RunTables tables;
    return tables;
}

struct BitReader {
    ByteView data;
    std::size_t bit = 0;  // position in bits

    // Returns the next n bits without moving, first bit highest. The offset within the byte can be
    // 7, so n may be at most 25 for the four-byte window to hold it; n must be at least 1 because
    // a shift by 32 is undefined.
    std::uint32_t peek(int n) const {
        std::uint32_t v = 0;
        std::size_t byte = bit >> 3;
        const int offset = int(bit & 7);
        // Up to 24 bits needed: gather four bytes (zeros past the end).
        std::uint32_t window = 0;
        for (int i = 0; i < 4; ++i)
            window = window << 8 | (byte + i < data.size() ? data[byte + i] : 0u);
        v = (window << offset) >> (32 - n);
        return v;
    }
    void skip(int n) { bit += std::size_t(n); }
    bool at_end() const { return bit >= data.size() * 8; }
    void align() { bit = (bit + 7) & ~std::size_t(7); }
};

constexpr int eol_bits = 12;  // 000000000001

// How the next change lies relative to b1 in decode_2d: the vr modes put it 1 to 3 pixels to the
// right, the vl modes to the left. Both eol and invalid make decode_2d give up on the row.
enum class Mode { pass, horizontal, v0, vr1, vr2, vr3, vl1, vl2, vl3, eol, invalid };

// A run of one colour (make-up codes summed with the terminating code);
// -1 when no code matches.
int read_run(BitReader& in, bool black) {
    const RunTable& table = black ? run_tables().black : run_tables().white;
    int total = 0;
    while (true) {
        if (in.at_end()) return -1;
        const std::uint32_t entry = table.entries[in.peek(table_bits)];
        if (entry == 0) return -1;
        in.skip(int(entry >> 12));
        const int run = int(entry & 0xFFF);
        // A run of 200 white pixels arrives as 010111 (192) and then 10011 (8): the first is 64 or
        // more, so the loop goes on, and the second ends it with 200.
        total += run;
        if (run < 64) return total;
        // Bounds a long series of make-up codes, so that total, and the sums of a column and a run
        // made by the callers, stay within int.
        if (total > (1 << 24)) return -1;
    }
}

Mode read_mode(BitReader& in) {
    // These are prefix codes, so at most one test can match and each skips just its own length.
    // The bits 011 give b >> 9 == 3, which is vr1.
    const std::uint32_t b = in.peek(12);
    if (b >> 11 == 1) { in.skip(1); return Mode::v0; }
    if (b >> 9 == 3) { in.skip(3); return Mode::vr1; }
    if (b >> 9 == 2) { in.skip(3); return Mode::vl1; }
    if (b >> 9 == 1) { in.skip(3); return Mode::horizontal; }
    if (b >> 8 == 1) { in.skip(4); return Mode::pass; }
    if (b >> 6 == 3) { in.skip(6); return Mode::vr2; }
    if (b >> 6 == 2) { in.skip(6); return Mode::vl2; }
    if (b >> 5 == 3) { in.skip(7); return Mode::vr3; }
    if (b >> 5 == 2) { in.skip(7); return Mode::vl3; }
    if (b == 1) return Mode::eol;  // left for the row loop to read
    return Mode::invalid;
}

// A row as its changing elements: the positions where the colour flips,
// starting from white at the left edge.
using Changes = std::vector<int>;

// One row of modified Huffman runs; false on a bad code.
bool decode_1d(BitReader& in, int columns, Changes& out) {
    out.clear();
    int pos = 0;
    bool black = false;
    while (pos < columns) {
        const int run = read_run(in, black);
        if (run < 0) return false;
        pos = std::min(columns, pos + run);
        out.push_back(pos);
        black = !black;
    }
    return true;
}

// One row coded against the reference row; false on a bad code.
bool decode_2d(BitReader& in, int columns, const Changes& ref, Changes& out) {
    out.clear();
    // One left of the first pixel, because b1 must lie strictly right of a0: starting from 0 would
    // miss a reference change at column 0.
    int a0 = -1;
    bool black = false;
    std::size_t i = 0;  // search start in ref
    auto ref_at = [&](std::size_t k) { return k < ref.size() ? ref[k] : columns; };
    while (a0 < columns) {
        // b1: first change on the reference row right of a0 whose colour
        // flips to the opposite of the current one (even index: to black).
        while (i > 0 && ref_at(i - 1) > a0) --i;
        while (ref_at(i) <= a0 && i < ref.size()) ++i;
        // The parity of the index gives the colour. With ref {3, 6, 10}, a0 = 4 and white as the
        // current colour, the search stops at index 1 (column 6, a change to white), so i moves to
        // 2 and b1 is 10. This step can pass a change that matters next time, hence the walk back
        // above.
        if ((i & 1) != (black ? 1u : 0u)) ++i;
        const int b1 = ref_at(i), b2 = ref_at(i + 1);
        if (in.at_end()) return false;
        const Mode mode = read_mode(in);
        int a1;
        switch (mode) {
            case Mode::pass:
                a0 = b2;
                continue;
            case Mode::horizontal: {
                // Reads two runs, the current colour and then the other, so the colour is
                // unchanged afterwards. At the row start a0 is -1 but runs count from 0: runs 5
                // and 3 give changes 5 and 8.
                const int start = std::max(a0, 0);
                const int r1 = read_run(in, black);
                const int r2 = r1 < 0 ? -1 : read_run(in, !black);
                if (r2 < 0) return false;
                const int c1 = std::min(columns, start + r1);
                const int c2 = std::min(columns, c1 + r2);
                out.push_back(c1);
                out.push_back(c2);
                a0 = c2;
                continue;
            }
            case Mode::v0: a1 = b1; break;
            case Mode::vr1: a1 = b1 + 1; break;
            case Mode::vr2: a1 = b1 + 2; break;
            case Mode::vr3: a1 = b1 + 3; break;
            case Mode::vl1: a1 = b1 - 1; break;
            case Mode::vl2: a1 = b1 - 2; break;
            case Mode::vl3: a1 = b1 - 3; break;
            default: return false;
        }
        // A left offset may reach behind a0 and a right one beyond the row. The clamp keeps the
        // changes from ever descending, which the search for b1 in the next row relies on.
        a1 = std::clamp(a1, std::max(a0, 0), columns);
        out.push_back(a1);
        a0 = a1;
        black = !black;
    }
    return true;
}

// Sets bits [from, to) of a packed row.
void set_bits(std::uint8_t* row, int from, int to) {
    if (from >= to) return;
    const int first = from >> 3, last = (to - 1) >> 3;
    const std::uint8_t head = std::uint8_t(0xFF >> (from & 7));
    const std::uint8_t tail = std::uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= std::uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    std::fill(row + first + 1, row + last, std::uint8_t(0xFF));
    row[last] |= tail;
}

// Black runs are written as whole bytes where they span them; the row is
// built with black as 1 and inverted at the end for the usual polarity.
void write_row(const Changes& changes, int columns, bool black_is_1, std::uint8_t* row) {
    const std::size_t bytes = std::size_t(columns + 7) / 8;
    std::fill(row, row + bytes, std::uint8_t(0));
    int pos = 0;
    bool black = false;
    for (int change : changes) {
        change = std::min(change, columns);
        if (black) set_bits(row, pos, change);
        pos = std::max(pos, change);
        black = !black;
    }
    // With 10 columns and changes {3, 6, 10} the first byte is 0x1C before inversion and 0xE3
    // after. The unused bits behind the last column are inverted too, so they match white.
    if (!black_is_1)
        for (std::size_t i = 0; i < bytes; ++i) row[i] = std::uint8_t(~row[i]);
}

// Skips fill zeros and one EOL if one comes next; true when it did.
bool skip_eol(BitReader& in) {
    // Works on a copy and commits only on success, so row data that begins with zeros is not lost.
    // Fifteen zeros and a 1 are four bits of fill and an EOL: the window reads 0 four times, then
    // 1.
    BitReader look = in;
    while (!look.at_end() && look.peek(eol_bits) == 0) look.skip(1);
    if (look.at_end() || look.peek(eol_bits) != 1) return false;
    look.skip(eol_bits);
    in = look;
    return true;
}

bool only_fill_left(BitReader in) {
    if (in.bit & 7) {
        if (in.peek(8 - int(in.bit & 7)) != 0) return false;
        in.align();
    }
    for (std::size_t i = in.bit >> 3; i < in.data.size(); ++i)
        if (in.data[i] != 0) return false;
    return true;
}

}  // namespace

FaxParams fax_params(const Dictionary* parms) {
    FaxParams p;
    if (!parms) return p;
    auto integer = [&](std::string_view key, int fallback) {
        const Object* o = get(*parms, key);
        const auto v = o ? as_integer(*o) : std::nullopt;
        return v ? int(std::clamp<std::int64_t>(*v, -(1 << 30), 1 << 30)) : fallback;
    };
    auto boolean = [&](std::string_view key, bool fallback) {
        const Object* o = get(*parms, key);
        const bool* b = o ? std::get_if<bool>(&o->value()) : nullptr;
        return b ? *b : fallback;
    };
    p.k = integer("K", 0);
    p.encoded_byte_align = boolean("EncodedByteAlign", false);
    p.columns = integer("Columns", 1728);
    p.rows = integer("Rows", 0);
    p.end_of_block = boolean("EndOfBlock", true);
    p.black_is_1 = boolean("BlackIs1", false);
    return p;
}

std::expected<FaxResult, std::string> decode_ccitt(ByteView data, const FaxParams& params,
                                                   std::uint64_t max_bytes) {
    // The width limit keeps the sums of a column and a run within int. It also holds a row to
    // 131072 bytes, so the product with rows below cannot overflow 64 bits.
    if (params.columns < 1 || params.columns > (1 << 20) || params.rows < 0)
        return std::unexpected("CCITT 参数无效");
    const std::size_t row_bytes = std::size_t(params.columns + 7) / 8;
    // With rows = 0 this product is 0, and the limit is enforced row by row in the loop instead.
    if (std::uint64_t(row_bytes) * std::uint64_t(params.rows) > max_bytes)
        return std::unexpected("图像过大");
    FaxResult result;
    BitReader in{data};
    Changes ref, cur;
    ref.reserve(std::size_t(params.columns) + 2);
    cur.reserve(std::size_t(params.columns) + 2);
    ref.push_back(params.columns);  // an all-white row above the first
    while (params.rows == 0 || result.row_count < params.rows) {
        bool two_d = params.k < 0;
        if (params.k >= 0) {
            if (skip_eol(in)) {
                // An EOL straight after an EOL (past its tag bit in mixed
                // coding) is the return-to-control sequence: the end.
                BitReader look = in;
                if (params.k > 0) look.skip(1);
                if (skip_eol(look)) break;
            } else if (params.encoded_byte_align) {
                in.align();
            }
            if (params.k > 0) {
                // In mixed coding a tag bit precedes the row data: 1 means the row is coded alone,
                // 0 that it refers to the row above.
                two_d = in.peek(1) == 0;
                in.skip(1);
            }
        } else {
            if (params.encoded_byte_align) in.align();
            if (in.peek(eol_bits) == 1) {  // EOFB, or a stray EOL
                in.skip(eol_bits);
                // Two EOLs in succession end the image in either case. A single one ends it only
                // with end_of_block set; otherwise it is passed over and the next row is tried.
                if (in.peek(eol_bits) == 1 || params.end_of_block) break;
                continue;
            }
        }
        if (in.at_end()) break;
        const BitReader row_start = in;
        const bool ok = two_d ? decode_2d(in, params.columns, ref, cur)
                              : decode_1d(in, params.columns, cur);
        if (!ok) {
            // Zero fill bits after the last row are an end, not damage.
            result.complete = !params.rows && only_fill_left(row_start);
            break;
        }
        if (result.rows.size() + row_bytes > max_bytes) return std::unexpected("图像过大");
        result.rows.resize(result.rows.size() + row_bytes);
        write_row(cur, params.columns, params.black_is_1, &result.rows[result.rows.size() - row_bytes]);
        ++result.row_count;
        // The finished row becomes the reference, and the old reference serves as the next output
        // buffer, which both decoders clear first.
        std::swap(ref, cur);
    }
    // Also reached when an end code comes before the promised number of rows. Only the added bytes
    // get the fill value; decoded rows stay as they are.
    if (params.rows > 0 && result.row_count < params.rows) {
        result.complete = false;
        result.rows.resize(row_bytes * std::size_t(params.rows), params.black_is_1 ? 0x00 : 0xFF);
        result.row_count = params.rows;
    }
    return result;
}

// The complete flag is dropped here: damaged data still gives the rows decoded before the damage,
// and only bad parameters or an oversized image become errors.
std::expected<Bytes, std::string> ccitt_filter(ByteView data, const Dictionary* params) {
    auto fax = decode_ccitt(data, fax_params(params));
    if (!fax) return std::unexpected(fax.error());
    return std::move(fax->rows);
}

}  // namespace zoror
