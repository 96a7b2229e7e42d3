/*
 * Runs the stream filters through decode_stream, and DEFLATE also directly through inflate_raw,
 * and compares bytes or exact error text with independently produced expectations. Inputs come
 * from seeded generators, zlib, small encoders in the same namespace, and hand-assembled bit
 * streams. SlowInflater is a second DEFLATE decoder, kept deliberately literal, so that the fast
 * one can be checked on damaged data for which no expected output is written down. Most tests walk
 * a table of cases, each traced by its label, and compare whole Result values, so changing an
 * error message breaks tests just as changing output does.
 */
#include "codecs/filters.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "../fuzz/decode_stream_input.hpp"
#include "codecs/inflate.hpp"

namespace zoror {
namespace {

using namespace std::string_literals;
using Result = std::expected<Bytes, std::string>;

// The text is copied into an owned string, so a Name may outlive the view. A plain literal passed
// here ends at its first NUL.
Object name(std::string_view text) { return Object(Name{std::string(text)}); }
Object integer(std::int64_t value) { return Object(value); }

// Sets Filter and nothing else, so decoding runs with no parameters unless the two-argument
// overload adds them.
Dictionary with_filter(Object filter) {
    Dictionary dict;
    dict["Filter"] = std::move(filter);
    return dict;
}

Dictionary with_filter(Object filter, Object parms) {
    Dictionary dict = with_filter(std::move(filter));
    dict["DecodeParms"] = std::move(parms);
    return dict;
}

// Keeps embedded NULs when handed a std::string. A char pointer converts to a view that stops at
// the first NUL, which is why inputs with zero bytes are written with the s suffix.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Goes through the filter dictionary rather than calling inflate_raw, so both zlib-framed and raw
// DEFLATE input can be given. With no DecodeParms, no predictor runs afterwards.
Result flate(const Bytes& data) { return decode_stream(with_filter(name("FlateDecode")), data); }

// The "<ok>" marker lets success stand beside the error texts, both in failure messages and as a
// key in the outcome counts of the damaged-stream test.
std::string error_of(const Result& result) { return result ? std::string("<ok>") : result.error(); }

// ---- data and zlib ---------------------------------------------------------

Bytes random_bytes(std::size_t size, unsigned seed) {
    // The generator is used without a distribution. The standard fixes the output of mt19937 but
    // not that of the distributions, so a seed gives the same bytes on each platform.
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// Repeated words give a compressor plenty of short matches and skewed symbol counts, so dynamic
// Huffman blocks pay off.
Bytes text_like(std::size_t size, unsigned seed) {
    static const char* words[] = {"stream", "endstream", "obj", "BT", "/F1", "12", "Tf", "(Hello)", "Tj", "ET",
                                  "0.5",    "re",        "f",   "q",  "Q",   "cm", "\n", "<<",      ">>", "/Type"};
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < size) {
        std::string_view w = words[rng() % std::size(words)];
        data.insert(data.end(), w.begin(), w.end());
        data.push_back(' ');
    }
    // The loop stops only after reaching the size, so the last word may overshoot and is cut here
    // to the exact length.
    data.resize(size);
    return data;
}

// Runs, short-period patterns and far repeats: exercises overlapping copies
// and distances near the 32 KiB limit.
Bytes structured(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < size) {
        switch (rng() % 4) {
            case 0: data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng())); break;
            case 1: {
                // The period is 2 to 8 bytes and the count 0 to 199. A count of 0 adds nothing and
                // the outer loop simply draws again.
                const std::size_t period = 2 + rng() % 7, count = rng() % 200;
                const std::uint8_t base = static_cast<std::uint8_t>(rng());
                for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>(base + i % period));
                break;
            }
            case 2:
                // Below this size the branch adds nothing. The bound guarantees that 32768 bytes
                // of history exist before the subtraction below.
                if (data.size() > 40000) {
                    // With rng() % 100 between 0 and 99, the source lies 32768 down to 32669 bytes
                    // back. Both ends advance together, so the distance stays constant over all
                    // 258 bytes.
                    const std::size_t from = data.size() - 32768 + rng() % 100;
                    for (std::size_t i = 0; i < 258; ++i) data.push_back(data[from + i]);
                }
                break;
            default:
                for (int i = 0; i < 50; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    data.resize(size);
    return data;
}

// Compresses in a single deflate call. A window_bits of 15 yields a zlib header and Adler-32
// trailer, while -15 yields the bare DEFLATE stream that inflate_raw and SlowInflater expect.
Bytes zlib_compress(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int window_bits = 15) {
    z_stream z{};
    // EXPECT is used instead of ASSERT because the fatal macros return without a value and so
    // cannot appear in a function returning Bytes.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 9, strategy), Z_OK);
    // deflateBound must come after deflateInit2, since it depends on the chosen settings. Enough
    // room up front is what lets one Z_FINISH call reach Z_STREAM_END.
    Bytes out(deflateBound(&z, data.size()) + 64);
    // zlib declares next_in without const by default but does not write through it when deflating.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out is the real compressed length; the buffer was sized for the worst case.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---- a bit-by-bit decoder: the canonical-code search taken literally -------

struct SlowInflater {
    ByteView in;
    // The next bit to read is number `bit`, 0 to 7, of in[byte]. byte never passes in.size(), and
    // a nonzero bit means in[byte] exists; the unsigned subtractions for stored blocks rely on
    // this.
    std::size_t byte = 0;
    unsigned bit = 0;
    // Holds the complete output, not a 32 KiB window, so a match may reach back as far as the
    // first byte produced.
    Bytes out;

    // Reads n bits, least significant first, as DEFLATE packs its numeric fields. A stream
    // starting with byte 0x05 gives bits(3) == 5: final flag 1, block type 2. For n == 0 it
    // returns 0 even at the end of the input. A failed read leaves the position advanced, so
    // callers must give up at once.
    std::optional<std::uint32_t> bits(unsigned n) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (byte >= in.size()) return std::nullopt;
            value |= ((in[byte] >> bit) & 1u) << i;
            if (++bit == 8) bit = 0, ++byte;
        }
        return value;
    }

    using Code = std::map<std::pair<unsigned, std::uint32_t>, unsigned>;  // (length, code) -> symbol
    // Assigns canonical codes: shorter lengths first, then by symbol number. Lengths {2, 1, 3, 3}
    // give symbol 1 the code 0, symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111.
    // Lengths must be at most 15. Incomplete and over-subscribed sets are not rejected here; their
    // effect shows up only during lookup.
    static Code canonical(const std::vector<unsigned>& lengths) {
        unsigned count[16] = {};
        for (unsigned l : lengths) ++count[l];
        // Length 0 marks an unused symbol. Leaving these in the count would shift the first code
        // of length 1 and with it all the others.
        count[0] = 0;
        std::uint32_t next[16] = {}, code = 0;
        // The first code of a length is the first code of the previous length plus its count,
        // shifted left by one. For counts 1, 1, 2 at lengths 1 to 3 the starts are 0, 2 and 6.
        for (unsigned b = 1; b <= 15; ++b) next[b] = code = (code + count[b - 1]) << 1;
        Code table;
        // In an over-subscribed set a code can outgrow its length: three symbols of length 1 get
        // 0, 1 and 2. The entry for 2 is stored but never found, because a one-bit value is at
        // most 1.
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s]) table[{lengths[s], next[lengths[s]]++}] = s;
        return table;
    }

    // Extends the code one bit at a time and takes the first, hence shortest, match. Which error
    // results depends on what comes first: running out of input, or reading 15 bits without a
    // match. The fast decoder has to make the same distinction, including for an empty code set.
    std::expected<unsigned, std::string> symbol(const Code& code) {
        std::uint32_t value = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            auto b = bits(1);
            if (!b) return std::unexpected("DEFLATE 数据不足");
            // Huffman codes arrive most significant bit first, so each new bit goes in at the
            // bottom, the reverse of how bits() assembles a number.
            value = value << 1 | *b;
            if (auto it = code.find({length, value}); it != code.end()) return it->second;
        }
        return std::unexpected("无效的 Huffman 码");
    }

    // Decodes blocks until one carries the final flag, and ignores whatever follows it. The order
    // of checks decides which message a damaged stream yields, and the tests compare messages, so
    // moving a check can break agreement with inflate_raw. Output produced before an error is
    // dropped.
    Result run() {
        static const unsigned len_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        // Code-length lengths are transmitted in this order, so that the seldom used ones come
        // last and can be left out.
        static const unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (;;) {
            auto header = bits(3);
            if (!header) return std::unexpected("DEFLATE 数据不足");
            // The low header bit is the final flag, tested at the end of the loop; the upper two
            // bits are the block type.
            const unsigned type = *header >> 1;
            if (type == 3) return std::unexpected("非法压缩块类型");
            if (type == 0) {
                // Stored data starts on a byte boundary. Nothing is skipped if the header happened
                // to end exactly on one.
                if (bit) bit = 0, ++byte;
                if (in.size() - byte < 4) return std::unexpected("数据不足");
                // LEN is little-endian, so bytes 03 00 mean 3. Its complement NLEN is stepped over
                // unread, matching the test case that accepts a wrong one.
                const std::size_t len = in[byte] | in[byte + 1] << 8;
                byte += 4;
                if (in.size() - byte < len) return std::unexpected("数据不足");
                out.insert(out.end(), in.begin() + byte, in.begin() + byte + len);
                byte += len;
            } else {
                std::vector<unsigned> lit, dist;
                if (type == 1) {
                    // The fixed code: 8 bits for symbols 0 to 143, 9 for 144 to 255, 7 for 256 to
                    // 279 and 8 for 280 to 287. Symbols 286 and 287 must be included, or the codes
                    // after them in the 9-bit range would shift.
                    lit.assign(288, 8);
                    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
                    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
                    // Only 30 of the 32 possible five-bit codes are assigned, so codes 30 and 31
                    // fail in symbol() rather than giving a distance.
                    dist.assign(30, 5);
                } else {
                    // The declarators are evaluated from left to right, so the three fields are
                    // read in stream order. The counts are offset by 257, 1 and 4, and all field
                    // values are accepted, up to 288 literal and 32 distance lengths.
                    auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
                    if (!hlit || !hdist || !hclen) return std::unexpected("DEFLATE 数据不足");
                    // Starts with zeros because lengths that are not transmitted mean unused
                    // symbols.
                    std::vector<unsigned> cl(19, 0);
                    for (unsigned i = 0; i < *hclen + 4; ++i) {
                        auto l = bits(3);
                        if (!l) return std::unexpected("DEFLATE 数据不足");
                        cl[order[i]] = *l;
                    }
                    const Code cl_code = canonical(cl);
                    std::vector<unsigned> lengths;
                    // Literal and distance lengths form one sequence, so a repeat may cross from
                    // the first table into the second. The final repeat may also pass the target.
                    while (lengths.size() < *hlit + 257 + *hdist + 1) {
                        auto s = symbol(cl_code);
                        if (!s) return std::unexpected(s.error());
                        if (*s < 16) {
                            lengths.push_back(*s);
                            continue;
                        }
                        // Checked before the extra bits are read, so a stream ending right after
                        // such a symbol still reports the missing previous length, not short
                        // input.
                        if (*s == 16 && lengths.empty()) return std::unexpected("长度16重复但无前值");
                        const unsigned extra_bits = *s == 16 ? 2 : *s == 17 ? 3 : 7;
                        auto r = bits(extra_bits);
                        if (!r) return std::unexpected("DEFLATE 数据不足");
                        // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10
                        // zeros and 18 gives 11 to 138 zeros. For example, symbol 18 with extra
                        // value 127 gives 138.
                        const unsigned repeat = (*s == 18 ? 11 : 3) + *r;
                        const unsigned value = *s == 16 ? lengths.back() : 0;
                        lengths.insert(lengths.end(), repeat, value);
                    }
                    // Both tables are cut out by their declared counts, which drops any surplus
                    // from a repeat that ran too far.
                    lit.assign(lengths.begin(), lengths.begin() + *hlit + 257);
                    dist.assign(lengths.begin() + *hlit + 257, lengths.begin() + *hlit + 257 + *hdist + 1);
                }
                const Code lit_code = canonical(lit), dist_code = canonical(dist);
                for (;;) {
                    auto s = symbol(lit_code);
                    if (!s) return std::unexpected(s.error());
                    if (*s < 256) {
                        out.push_back(static_cast<std::uint8_t>(*s));
                        continue;
                    }
                    if (*s == 256) break;
                    // Symbols 286 and 287 keep this value and take no extra bits. They lie past
                    // the end of len_base and len_extra, so they must not be looked up there.
                    std::size_t length = 258;
                    if (*s < 286) {
                        auto e = bits(len_extra[*s - 257]);
                        if (!e) return std::unexpected("DEFLATE 数据不足");
                        length = len_base[*s - 257] + *e;
                    }
                    auto d = symbol(dist_code);
                    if (!d) return std::unexpected(d.error());
                    // Symbols 0 to 3 mean distances 1 to 4. From 4 on, each pair of symbols gains
                    // an extra bit: symbol 5 gives (3 << 1) + 1 = 7 with one bit, so 7 or 8, and
                    // symbol 29 starts at 24577 and ends at 32768. Symbols 30 and 31, reachable
                    // through dynamic codes, both start at 32768 with 13 bits, so up to 40959.
                    const unsigned dbase = *d < 4 ? *d + 1 : *d >= 30 ? 32768 : ((2 + (*d & 1)) << (*d / 2 - 1)) + 1;
                    const unsigned dextra = *d < 4 ? 0 : *d >= 30 ? 13 : *d / 2 - 1;
                    auto e = bits(dextra);
                    if (!e) return std::unexpected("DEFLATE 数据不足");
                    const std::size_t distance = dbase + *e;
                    // Comes after the extra bits have been read, so a stream cut inside them
                    // reports short input even where the base distance is already too large.
                    if (distance > out.size()) return std::unexpected("距离超出输出范围");
                    // The source index is recomputed as the output grows, so a match can read
                    // bytes it has just written. Distance 1 with length 258 repeats the last byte
                    // 258 times.
                    for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
                }
            }
            if (*header & 1) return out;
        }
    }
};

// Accepts bare DEFLATE only; a zlib header would be read as block bits.
Result slow_inflate(ByteView data) { return SlowInflater{data, 0, 0, {}}.run(); }

// ---- hand-made DEFLATE streams --------------------------------------------

struct BitWriter {
    Bytes out;
    // Starting at 8 makes the first put() append a byte. Code that adds whole bytes must leave it
    // at 8, so that later bits go into a fresh byte.
    unsigned used = 8;  // bits used in out.back()
    // Writes least significant bit first, the counterpart of SlowInflater::bits. Use it for
    // numeric fields and extra bits, and code() for Huffman codes.
    void put(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used == 8) out.push_back(0), used = 0;
            out.back() |= ((value >> i) & 1u) << used++;
        }
    }
    void code(std::uint32_t value, unsigned length) {  // Huffman codes go most significant bit first
        for (unsigned i = length; i-- > 0;) put(value >> i & 1, 1);
    }
    // Covers all 288 symbols of the fixed literal/length code. 'a' is 97, below 144, so it becomes
    // 0x30 + 97 = 0x91 in 8 bits; end of block, 256, becomes seven zero bits.
    void fixed_literal(unsigned symbol) {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
    // Writes one stored block. The default nlen_xor gives the proper complement of the length, any
    // other value a deliberate mismatch. The length field has 16 bits, so data must stay at or
    // below 65535 bytes.
    void stored(const Bytes& data, bool final, std::uint16_t nlen_xor = 0xFFFF) {
        put(final, 1);
        put(0, 2);
        // Abandons the rest of the current byte as zero padding, which aligns the length fields.
        // As only whole bytes follow, the value also stays right for the next put().
        used = 8;
        const auto len = static_cast<std::uint16_t>(data.size());
        const auto nlen = static_cast<std::uint16_t>(len ^ nlen_xor);
        out.insert(out.end(), {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(nlen), std::uint8_t(nlen >> 8)});
        out.insert(out.end(), data.begin(), data.end());
    }
};

// A dynamic block header whose code-length code gives symbols 0, 1, 16, 17 and
// 18 three bits each (codes 000, 001, 010, 011, 100), followed by `ops`
// (code-length symbol, extra-bit value).
void dynamic_header(BitWriter& w, unsigned hlit, unsigned hdist,
                    const std::vector<std::pair<unsigned, unsigned>>& ops) {
    // hlit and hdist are the actual numbers of lengths, 257 to 288 and 1 to 32, and the offsets
    // are removed here. The lengths produced by `ops` must add up to at least hlit + hdist, or the
    // decoder takes the block body for further lengths.
    w.put(hlit - 257, 5);
    w.put(hdist - 1, 5);
    w.put(18 - 4, 4);  // up to symbol 1 in the transmission order
    const unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    // Five codes of three bits leave 101, 110 and 111 unassigned, so this code set is incomplete
    // and yet has to be accepted.
    for (unsigned s : order) w.put(s == 0 || s == 1 || s >= 16 ? 3 : 0, 3);
    const std::map<unsigned, unsigned> code = {{0, 0}, {1, 1}, {16, 2}, {17, 3}, {18, 4}};
    for (auto [symbol, extra] : ops) {
        w.code(code.at(symbol), 3);
        if (symbol >= 16) w.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
}

// Literal/length symbols 256 (code 0) and 257 (code 1); one distance symbol
// `distance_symbol` of length 1 (code 0) out of `hdist`.
void tiny_dynamic_header(BitWriter& w, unsigned hdist, unsigned distance_symbol) {
    // The two zero runs are 11 + 127 = 138 and 11 + 107 = 118 long, together 256, which leaves
    // literals 0 to 255 unused. The two ones then belong to symbols 256 and 257.
    std::vector<std::pair<unsigned, unsigned>> ops = {{18, 127}, {18, 107}, {1, 0}, {1, 0}};
    // Exactly hdist lengths follow, with a single 1 at distance_symbol, which must therefore be
    // less than hdist.
    for (unsigned i = 0; i < distance_symbol; ++i) ops.push_back({0, 0});
    ops.push_back({1, 0});
    for (unsigned i = distance_symbol + 1; i < hdist; ++i) ops.push_back({0, 0});
    dynamic_header(w, 258, hdist, ops);
}

// Covers stored, fixed and dynamic blocks with zlib as the reference encoder. Seven inputs,
// sixteen level and strategy pairs and two framings make 224 round trips.
TEST(FlateDecode, MatchesZlibAcrossLevelsStrategiesAndFraming) {
    struct DataCase {
        const char* label;
        Bytes data;
    };
    // The 70k input exceeds the 65535-byte limit of a stored block, so at level 0 it must continue
    // across a block boundary.
    const DataCase data_cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"random 1k", random_bytes(1000, 1)},
        {"random 70k", random_bytes(70000, 2)},
        {"text 200k", text_like(200000, 3)},
        {"structured 150k", structured(150000, 4)},
        {"zeros 100k", Bytes(100000, 0)},
    };
    const int levels[] = {0, 1, 6, 9};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int window_bits[] = {15, -15};  // zlib framing and raw DEFLATE
    for (const auto& data_case : data_cases)
        for (int level : levels)
            for (int strategy : strategies)
                for (int wbits : window_bits) {
                    // Level 0 only copies the input into stored blocks, so the other strategies
                    // would repeat the same check.
                    if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                    SCOPED_TRACE(::testing::Message() << data_case.label << " level " << level << " strategy "
                                                    << strategy << " window " << wbits);
                    const auto decoded = flate(zlib_compress(data_case.data, level, strategy, wbits));
                    // A fatal check, since dereferencing the result below needs a value.
                    ASSERT_TRUE(decoded) << decoded.error();
                    ASSERT_EQ(*decoded, data_case.data);
                }
}

TEST(FlateDecode, TrailerAndTrailingBytesAreIgnored) {
    const Bytes data = text_like(5000, 7);
    Bytes wrapped = zlib_compress(data, 6);
    struct Case {
        const char* label;
        Bytes stream;
    };
    Bytes bad_adler = wrapped;
    // Flips bits of the last checksum byte. The expected success shows that the Adler-32 is not
    // verified.
    bad_adler.back() ^= 0xFF;
    // The Adler-32 trailer takes the last four bytes, so the DEFLATE part itself stays complete.
    Bytes no_adler(wrapped.begin(), wrapped.end() - 4);
    Bytes garbage_after = wrapped;
    garbage_after.insert(garbage_after.end(), {0xFF, 0xFF, 0x00, 0x13});
    for (const auto& c : {Case{"wrong Adler-32", bad_adler}, Case{"no Adler-32", no_adler},
                          Case{"bytes after the final block", garbage_after}}) {
        SCOPED_TRACE(c.label);
        const auto decoded = flate(c.stream);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, data);
    }
}

TEST(FlateDecode, EveryTruncationFailsWithAShortInputMessage) {
    struct Case {
        const char* label;
        Bytes stream;
    };
    // Joins two block types in one stream, so cuts fall in the stored header, in its data and in
    // the Huffman block that starts on the next byte.
    BitWriter stored_then_fixed;
    stored_then_fixed.stored(bytes("stored!"), false);
    stored_then_fixed.put(1, 1);
    stored_then_fixed.put(1, 2);
    for (char c : std::string("fixed")) stored_then_fixed.fixed_literal(static_cast<std::uint8_t>(c));
    stored_then_fixed.fixed_literal(256);
    // Each stream has to end with a byte the decoder really needs. That is why these are raw, or
    // have their zlib trailer removed: a cut inside the trailer would still decode.
    const Case cases[] = {
        {"dynamic", zlib_compress(text_like(3000, 9), 9, Z_DEFAULT_STRATEGY, -15)},
        {"fixed", zlib_compress(text_like(300, 10), 6, Z_FIXED, -15)},
        {"stored", zlib_compress(random_bytes(300, 11), 0, Z_DEFAULT_STRATEGY, -15)},
        {"stored then fixed", stored_then_fixed.out},
        {"zlib framed, trailer removed", [] {
             Bytes z = zlib_compress(structured(5000, 12), 6);
             return Bytes(z.begin(), z.end() - 4);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Establishes that the uncut stream is valid, so the failures below are due to the cut
        // alone.
        ASSERT_TRUE(flate(c.stream));
        // Starts at 0, the empty stream, and ends one byte short of the full one.
        for (std::size_t cut = 0; cut < c.stream.size(); ++cut) {
            const auto decoded = flate(Bytes(c.stream.begin(), c.stream.begin() + cut));
            ASSERT_FALSE(decoded) << "cut at " << cut;
            // Two messages are possible because stored blocks report missing bytes differently
            // from missing bits in headers and Huffman data.
            ASSERT_TRUE(decoded.error() == "DEFLATE 数据不足" || decoded.error() == "数据不足")
                << "cut at " << cut << ": " << decoded.error();
        }
    }
}

// The fast decoder against the bit-by-bit one on corrupted streams: same
// output, or the same message. Damaged code-length headers produce incomplete
// and over-subscribed code sets, which must decode as the literal search does.
TEST(FlateDecode, AgreesWithBitByBitDecodingOnDamagedStreams) {
    // One fixed seed drives the choice of source, the damage and the cuts, so a failing round
    // number can be reproduced. Adding or removing an rng() call changes all later rounds.
    std::mt19937 rng(2024);
    const Bytes sources[] = {
        zlib_compress(text_like(2000, 20), 9, Z_DEFAULT_STRATEGY, -15),
        zlib_compress(structured(3000, 21), 6, Z_DEFAULT_STRATEGY, -15),
        zlib_compress(text_like(500, 22), 6, Z_FIXED, -15),
        zlib_compress(random_bytes(400, 23), 1, Z_HUFFMAN_ONLY, -15),
        zlib_compress(structured(1000, 24), 6, Z_RLE, -15),
    };
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 6000; ++round) {
        Bytes stream = sources[rng() % std::size(sources)];
        // One to three single-bit flips. Two of them can hit the same bit and cancel out, so a
        // round may also run on intact data.
        const int damage = 1 + rng() % 3;
        for (int k = 0; k < damage; ++k) {
            // Mostly near the start, where the block headers are.
            const std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(stream.size(), 40) : rng() % stream.size();
            stream[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        // In about a quarter of the rounds the stream is also cut, to anything from 0 bytes to one
        // less than its length.
        if (rng() % 4 == 0) stream.resize(rng() % stream.size());
        // SIZE_MAX keeps the output limit from interfering, as the slow decoder has none and could
        // not report the same error.
        const auto fast = inflate_raw(stream, SIZE_MAX);
        const auto slow = slow_inflate(stream);
        ASSERT_EQ(fast.has_value(), slow.has_value()) << "round " << round << ": " << error_of(fast) << " vs "
                                                      << error_of(slow);
        // Output is compared byte for byte and errors by text, so the fast decoder must also find
        // the same problem first.
        if (fast) ASSERT_EQ(*fast, *slow) << "round " << round;
        else ASSERT_EQ(fast.error(), slow.error()) << "round " << round;
        // Counting the results guards against a vacuous pass: if the sources or the damage changed
        // so that one of the listed outcomes no longer occurred, the check below would fail.
        ++outcomes[error_of(fast)];
    }
    // The damage reached the interesting paths.
    for (const char* message : {"<ok>", "无效的 Huffman 码", "DEFLATE 数据不足", "距离超出输出范围"})
        EXPECT_GT(outcomes[message], 0) << message;
}

TEST(DecodedSize, StopsPastTheLimit) {
    // Each compressor's output, inflated under limits just below, at and above its size.
    const Bytes zeros(5000, 0);
    // The limit is inclusive: 5000 bytes pass under a limit of 5000 and fail under 4999. The
    // levels matter because stored blocks and long matches add to the output in different ways.
    for (const int level : {0, 1, 9}) {
        SCOPED_TRACE(level);
        const Bytes raw = zlib_compress(zeros, level, Z_DEFAULT_STRATEGY, -15);
        EXPECT_EQ(error_of(inflate_raw(raw, 4999)), "流解码后过大");
        EXPECT_EQ(inflate_raw(raw, 5000).value(), zeros);
        EXPECT_EQ(inflate_raw(raw, 5001).value(), zeros);
    }
    // A run-length bomb past 256 MiB is refused before anything is allocated.
    Bytes runs;
    // Length byte 129 means 257 - 129 = 128 copies of the following zero. The condition uses <=,
    // so the total ends just above the limit. At 256 MiB that takes 2,097,153 pairs, about 4 MiB
    // of input.
    for (std::size_t made = 0; made <= kMaxDecodedStream; made += 128) runs.insert(runs.end(), {129, 0});
    const Dictionary run_length{{"Filter", Object(Name{"RunLengthDecode"})}};
    EXPECT_EQ(error_of(decode_stream(run_length, runs)), "流解码后过大");
}

// Builds streams that an ordinary compressor does not produce, bit by bit, and states the exact
// output or message for each. All are raw DEFLATE, because the same bytes are also given to
// slow_inflate.
TEST(FlateDecode, HandMadeStreams) {
    struct Case {
        const char* label;
        Bytes stream;
        Result expected;
    };
    std::vector<Case> cases;
    {
        // Ends exactly on its last bit: 3 + 6 × 9 + 7 = 64 bits.
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        // Symbols from 144 up have 9-bit codes, which is where the 6 × 9 in the count comes from.
        for (unsigned s = 200; s < 206; ++s) w.fixed_literal(s);
        w.fixed_literal(256);
        cases.push_back({"fixed block ending on a byte boundary", w.out, Bytes{200, 201, 202, 203, 204, 205}});
        // Every shorter prefix misses bits.
        cases.push_back({"same, last byte missing", Bytes(w.out.begin(), w.out.end() - 1),
                         std::unexpected("DEFLATE 数据不足")});
    }
    for (unsigned symbol : {286u, 287u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(symbol);  // length 258
        w.code(0, 5);             // distance 1
        w.fixed_literal(256);
        // One literal plus a match of 258 gives 259 bytes, so both symbols act as the maximum
        // length without extra bits.
        cases.push_back({"fixed length symbol 286/287", w.out, Bytes(259, 'a')});
    }
    for (unsigned trailing_bits : {9u, 10u}) {
        // Fixed distance codes 30 and 31 are unassigned: no match within 15 bits.
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(257);
        w.code(30, 5);
        // The 23 bits so far are 3 of header, 8 for 'a', 7 for the length and 5 for the distance.
        // With 9 more the distance search sees 14 bits and runs out of input; with 10 it reaches
        // 15 and reports an invalid code.
        w.put(0, trailing_bits);  // 23 + 9 bits fill exactly 4 bytes
        const auto& expected = trailing_bits >= 10 ? "无效的 Huffman 码" : "DEFLATE 数据不足";
        cases.push_back({"fixed distance symbol 30", w.out, std::unexpected(expected)});
    }
    {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(257);
        w.code(1, 5);  // distance 2, one byte of output so far
        w.fixed_literal(256);
        cases.push_back({"distance beyond the output", w.out, std::unexpected("距离超出输出范围")});
    }
    {
        BitWriter w;
        w.put(1, 1);
        w.put(3, 2);
        cases.push_back({"block type 3", w.out, std::unexpected("非法压缩块类型")});
    }
    cases.push_back({"empty input", {}, std::unexpected("DEFLATE 数据不足")});
    {
        BitWriter w;
        w.stored(bytes("abc"), false, 0x1234);  // NLEN is not the complement
        w.stored(bytes("def"), true);
        cases.push_back({"stored blocks, wrong NLEN", w.out, bytes("abcdef")});
        cases.push_back({"stored data cut", Bytes(w.out.begin(), w.out.end() - 1), std::unexpected("数据不足")});
        // Three bytes hold the block header bits and LEN, so two of the four length bytes are
        // there and the check must fail before NLEN.
        cases.push_back({"stored header cut", Bytes(w.out.begin(), w.out.begin() + 3), std::unexpected("数据不足")});
    }
    // Beyond a 32 KiB window: distance symbols 30 and 31 reach 32768 + 13 bits.
    const Bytes far = random_bytes(45000, 30);
    // 40959 is 32768 + 8191, the largest value 13 extra bits can reach. With 40959 bytes of output
    // the match starts at the very first byte; with 40958 it falls one byte short and must be
    // refused.
    const std::pair<std::size_t, std::size_t> far_cases[] = {
        {45000, 32768}, {45000, 40000}, {45000, 40959}, {40959, 40959}, {40958, 40959}};
    for (unsigned symbol : {30u, 31u}) {
        for (auto [output, distance] : far_cases) {
            BitWriter w;
            // Stored blocks put a known history in place without any matches. The first always
            // holds 30000 bytes and the second the remainder, so long distances reach across the
            // boundary between them.
            w.stored(Bytes(far.begin(), far.begin() + 30000), false);
            w.stored(Bytes(far.begin() + 30000, far.begin() + output), false);
            w.put(1, 1);
            w.put(2, 2);
            tiny_dynamic_header(w, 32, symbol);
            w.code(1, 1);  // length 3
            w.code(0, 1);  // the one distance code
            // The extra bits carry the distance minus the base 32768, which is the same for
            // symbols 30 and 31.
            w.put(static_cast<std::uint32_t>(distance - 32768), 13);
            w.code(0, 1);  // end of block
            Result expected = std::unexpected("距离超出输出范围");
            if (distance <= output) {
                Bytes out(far.begin(), far.begin() + output);
                // Builds the expected tail by the definition of a match. The distances are far
                // greater than 3, so no copied byte is read again.
                for (int k = 0; k < 3; ++k) out.push_back(out[out.size() - distance]);
                expected = out;
            }
            cases.push_back({"far distance", w.out, expected});
        }
    }
    {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        // Operation 16 comes first, so there is no earlier length to repeat and the block fails
        // inside its header.
        dynamic_header(w, 257, 1, {{16, 0}});
        cases.push_back({"repeat without a previous length", w.out, std::unexpected("长度16重复但无前值")});
    }
    {
        // The last zero run overshoots HLIT + HDIST; the surplus is ignored.
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        // 138 + 118 zeros and two ones fill the 258 literal lengths. One distance length and 11
        // zeros follow where only 5 are declared, so 7 are surplus. The expected error is about
        // the distance, which shows that the header itself was accepted.
        dynamic_header(w, 258, 5, {{18, 127}, {18, 107}, {1, 0}, {1, 0}, {1, 0}, {18, 0}});
        w.code(1, 1);
        w.code(0, 1);  // distance 1
        w.code(0, 1);
        cases.push_back({"code-length repeat past the end", w.out, std::unexpected("距离超出输出范围")});
    }
    {
        // Dynamic code with zero-length symbols, after a stored 'x'.
        BitWriter w;
        w.stored(bytes("x"), false);
        w.put(1, 1);
        w.put(2, 2);
        dynamic_header(w, 258, 5, {{18, 127}, {18, 107}, {1, 0}, {1, 0}, {1, 0}, {18, 0}});
        // The same header as above, but now one byte of output exists: length 3 at distance 1
        // turns "x" into "xxxx".
        w.code(1, 1);
        w.code(0, 1);
        w.code(0, 1);
        cases.push_back({"dynamic after stored", w.out, bytes("xxxx")});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = flate(c.stream);
        EXPECT_EQ(decoded, c.expected) << error_of(decoded);
        // Also holds the slow decoder to the expected results, so an error in the reference itself
        // cannot go unnoticed here.
        EXPECT_EQ(decoded, slow_inflate(c.stream));
    }
}

// ---- filter list and parameters --------------------------------------------

TEST(DecodeStream, FilterListAndParameterSelection) {
    const Bytes hello = bytes("Hello, filters");
    const Bytes hex = bytes("48656C6C6F2C2066696C74657273>");
    const Bytes deflated = zlib_compress(hello, 6);
    std::string deflated_hex;
    for (std::uint8_t b : deflated) {
        char pair[3];
        // The buffer has room for two digits and the terminating NUL. No '>' is appended later, so
        // ASCIIHex must also accept the end of the data as its end.
        std::snprintf(pair, sizeof pair, "%02X", b);
        deflated_hex += pair;
    }
    struct Case {
        const char* label;
        Dictionary dict;
        Bytes input;
        Result expected;
    };
    Dictionary unfiltered;
    // The input is 14 bytes and expected back whole, so a Length of 5 does not shorten it.
    unfiltered["Length"] = integer(5);
    Dictionary stream_parms;
    stream_parms["Predictor"] = integer(10);
    // References are not followed: one as Filter leaves the data unchanged, and one as DecodeParms
    // counts as no parameters. Array parameters match filters by position, so a lone entry goes to
    // ASCIIHex, which takes no notice of the predictor, and Flate runs without one. In the invalid
    // name, FF and the cut-off sequence E4 B8 each become one U+FFFD, so the error text stays
    // valid UTF-8.
    const Case cases[] = {
        {"no Filter", unfiltered, hello, hello},
        {"Filter as a reference", with_filter(Object(ObjectRef{7, 0})), hello, hello},
        {"empty Filter array", with_filter(Object(Array{})), hello, hello},
        {"Filter of another kind", with_filter(integer(3)), hello, hello},
        {"non-names in the array are skipped", with_filter(Object(Array{integer(1), name("ASCIIHexDecode")})), hex,
         hello},
        {"hex then flate", with_filter(Object(Array{name("ASCIIHexDecode"), name("FlateDecode")})),
         bytes(deflated_hex), hello},
        {"unknown filter", with_filter(name("JBIG2Decode")), hello, std::unexpected("不支持的 Filter: JBIG2Decode")},
        {"DCT data that is not JPEG", with_filter(name("DCTDecode")), hello, std::unexpected("不是 JPEG 数据")},
        {"abbreviation", with_filter(name("AHx")), hex, std::unexpected("不支持的 Filter: AHx")},
        {"case matters", with_filter(name("flateDecode")), deflated, std::unexpected("不支持的 Filter: flateDecode")},
        {"invalid UTF-8 in the name", with_filter(name("A\xFF\xE4\xB8Z")), hello,
         std::unexpected("不支持的 Filter: A\uFFFD\uFFFDZ")},
        {"second stage fails", with_filter(Object(Array{name("ASCIIHexDecode"), name("JBIG2Decode")})), hex,
         std::unexpected("不支持的 Filter: JBIG2Decode")},
        // A single dictionary only applies to the first filter.
        {"parms dictionary, first filter",
         with_filter(Object(Array{name("FlateDecode"), name("ASCIIHexDecode")}),
                     Object(Dictionary{{"Predictor", integer(10)}})),
         zlib_compress(hex, 6), std::unexpected("不支持的 Predictor: 10")},
        {"parms dictionary, second filter",
         with_filter(Object(Array{name("ASCIIHexDecode"), name("FlateDecode")}),
                     Object(Dictionary{{"Predictor", integer(10)}})),
         bytes(deflated_hex), hello},
        {"parms array by position",
         with_filter(Object(Array{name("ASCIIHexDecode"), name("FlateDecode")}),
                     Object(Array{Object(), Object(Dictionary{{"Predictor", integer(11)}})})),
         bytes(deflated_hex), std::unexpected("不支持的 Predictor: 11")},
        {"parms array too short",
         with_filter(Object(Array{name("ASCIIHexDecode"), name("FlateDecode")}),
                     Object(Array{Object(Dictionary{{"Predictor", integer(11)}})})),
         bytes(deflated_hex), hello},
        {"parms element of another kind", with_filter(name("FlateDecode"), Object(Array{integer(12)})), deflated,
         hello},
        {"parms element that is a stream",
         with_filter(name("FlateDecode"), Object(Array{Object(Stream{stream_parms, {}})})), deflated,
         std::unexpected("不支持的 Predictor: 10")},
        {"parms as a reference", with_filter(name("FlateDecode"), Object(ObjectRef{3, 0})), deflated, hello},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = decode_stream(c.dict, c.input);
        EXPECT_EQ(decoded, c.expected) << error_of(decoded);
    }
}

// ---- predictors -------------------------------------------------------------

std::uint8_t paeth_reference(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// PNG-filters `rows` of `row` bytes, row r with filter type types[r % size].
Bytes png_filter(const Bytes& data, std::size_t row, std::size_t step, const std::vector<int>& types) {
    // Each row becomes its type byte followed by `row` differences. The data must be a whole
    // number of nonzero rows, since the inner loop reads full rows, and types must lie between 0
    // and 4 to index the predictions.
    Bytes out;
    for (std::size_t r = 0; r * row < data.size(); ++r) {
        const int type = types[r % types.size()];
        out.push_back(static_cast<std::uint8_t>(type));
        for (std::size_t i = 0; i < row; ++i) {
            const std::size_t at = r * row + i;
            const int x = data[at];
            // Neighbours come from the original data, because those are the bytes the decoder has
            // already restored when it reaches this position. Outside the image they count as 0.
            const int left = i >= step ? data[at - step] : 0;
            const int up = r > 0 ? data[at - row] : 0;
            const int upper_left = r > 0 && i >= step ? data[at - row - step] : 0;
            // Computed in int, so the average of 255 and 255 is 255 and does not wrap before the
            // division.
            const int predicted[] = {0, left, up, (left + up) / 2, paeth_reference(left, up, upper_left)};
            // The difference is stored modulo 256, so 3 - 5 becomes 254 and the decoder's 8-bit
            // addition restores 3.
            out.push_back(static_cast<std::uint8_t>(x - predicted[type]));
        }
    }
    return out;
}

Dictionary predicted(std::int64_t predictor, std::int64_t colors, std::int64_t bits, std::int64_t columns) {
    return with_filter(name("FlateDecode"), Object(Dictionary{{"Predictor", integer(predictor)},
                                                              {"Colors", integer(colors)},
                                                              {"BitsPerComponent", integer(bits)},
                                                              {"Columns", integer(columns)}}));
}

TEST(Predictors, PngRowsRoundTripForEveryFilterType) {
    struct Case {
        std::int64_t predictor, colors, bits, columns;
        std::size_t row, step;
    };
    // The last two numbers are worked out by hand and must fit the parameters: row is colors ×
    // bits × columns / 8 rounded up, and step is colors × bits / 8 rounded up. For 16-bit RGBA
    // with 5 columns that is 4 × 16 × 5 / 8 = 40 and 8.
    const Case cases[] = {
        {12, 1, 8, 7, 7, 1},       // cross-reference stream rows (W sums to 7)
        {15, 3, 8, 33, 99, 3},     // RGB
        {13, 4, 16, 5, 40, 8},     // 16-bit RGBA
        {14, 1, 1, 20, 3, 1},      // 1-bit: 20 bits round up to 3 bytes
        {12, 2, 4, 3, 3, 1},       // 4-bit, step rounds up to one byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "predictor " << c.predictor << " row " << c.row);
        const Bytes image = structured(c.row * 23, static_cast<unsigned>(c.row));
        // Over 23 rows this cycle uses all five filter types under each predictor value, so the
        // type byte of the row must decide and not the Predictor number.
        const Bytes filtered = png_filter(image, c.row, c.step, {0, 1, 2, 3, 4, 4, 3, 1});
        const auto decoded = decode_stream(predicted(c.predictor, c.colors, c.bits, c.columns),
                                           zlib_compress(filtered, 6));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, image);
    }
}

TEST(Predictors, EdgeCases) {
    struct Case {
        const char* label;
        Dictionary dict;
        // Bytes as the predictor stage sees them; the test compresses them itself before decoding.
        Bytes inflated;
        Result expected;
    };
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7};
    // In the short PNG row, type 2 adds the row above: 5, 6, 7 plus 1, 0, 0 gives 6, 6, 7. TIFF
    // adds the byte one step to the left within the row and starts afresh with each row; with
    // three colours 1, 2, 3 after 10, 20, 30 becomes 11, 22, 33. At 16 bits the step is two bytes
    // and no carry passes between them. With zero columns each PNG byte is a row's type byte and
    // is still checked.
    const Case cases[] = {
        {"predictor 1", predicted(1, 1, 8, 3), plain, plain},
        {"no predictor", with_filter(name("FlateDecode"), Object(Dictionary{{"Columns", integer(3)}})), plain,
         plain},
        {"short last PNG row completed with zeros", predicted(12, 1, 8, 3), {0, 5, 6, 7, 2, 1}, Bytes{5, 6, 7, 6, 6, 7}},
        {"PNG row holding only its type byte", predicted(12, 1, 8, 2), {0, 9, 9, 1}, Bytes{9, 9, 0, 0}},
        {"PNG filter type 5", predicted(12, 1, 8, 2), {0, 1, 2, 5, 0, 0}, std::unexpected("非法 PNG 滤波类型 5")},
        {"PNG filter type 255", predicted(15, 1, 8, 2), {255, 1, 2}, std::unexpected("非法 PNG 滤波类型 255")},
        {"predictor 10", predicted(10, 1, 8, 2), plain, std::unexpected("不支持的 Predictor: 10")},
        {"predictor 11", predicted(11, 1, 8, 2), plain, std::unexpected("不支持的 Predictor: 11")},
        {"predictor 3", predicted(3, 1, 8, 2), plain, std::unexpected("不支持的 Predictor: 3")},
        {"predictor 16", predicted(16, 1, 8, 2), plain, std::unexpected("不支持的 Predictor: 16")},
        {"real predictor truncated",
         with_filter(name("FlateDecode"), Object(Dictionary{{"Predictor", Object(12.9)}, {"Columns", integer(2)}})),
         {0, 1, 2}, Bytes{1, 2}},
        {"TIFF, 3 colours", predicted(2, 3, 8, 2), {10, 20, 30, 1, 2, 3, 5, 5, 5, 1}, Bytes{10, 20, 30, 11, 22, 33, 5, 5, 5, 6}},
        {"TIFF, 16-bit works on bytes two apart", predicted(2, 1, 16, 3), {1, 2, 1, 1, 1, 1}, Bytes{1, 2, 2, 3, 3, 4}},
        {"TIFF, short last row", predicted(2, 1, 8, 3), {1, 1, 1, 1, 1}, Bytes{1, 2, 3, 1, 2}},
        // Chosen behaviour: a row length of 0 leaves TIFF data as it is and
        // gives PNG rows without data bytes.
        {"TIFF, Columns 0", predicted(2, 1, 8, 0), plain, plain},
        {"TIFF, negative Colors", predicted(2, -3, 8, 4), plain, plain},
        {"PNG, Columns 0", predicted(12, 1, 8, 0), {0, 1, 4}, Bytes{}},
        {"PNG, Columns 0, bad type", predicted(12, 1, 8, 0), {0, 7}, std::unexpected("非法 PNG 滤波类型 7")},
        // Chosen behaviour: absurd products never overflow; TIFF then sees one
        // row, PNG refuses rows over 16 MiB.
        {"TIFF, overflowing product", predicted(2, 1, 8, INT64_MAX), {1, 1, 1}, Bytes{1, 2, 3}},
        {"TIFF, overflowing step", predicted(2, INT64_MAX, INT64_MAX, 1), {1, 1, 1}, Bytes{1, 1, 1}},
        {"PNG, overflowing product", predicted(12, INT64_MAX, 16, INT64_MAX), {0, 1},
         std::unexpected("不支持的 Predictor: 12")},
        {"PNG, 16 MiB + 1 byte rows", predicted(12, 1, 8, (1 << 24) + 1), {0, 1}, std::unexpected("不支持的 Predictor: 12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = decode_stream(c.dict, zlib_compress(c.inflated, 6));
        EXPECT_EQ(decoded, c.expected) << error_of(decoded);
    }
}

// ---- LZW ----------------------------------------------------------------------

// Encoder with early change, clearing the table when it fills.
Bytes lzw_encode(const Bytes& data, bool end_code = true) {
    Bytes out;
    std::uint64_t buffer = 0;
    unsigned buffered = 0, width = 9;
    const auto emit = [&](unsigned code) {
        buffer = buffer << width | code;
        // Emits the oldest 8 pending bits, most significant first. Bits already written remain
        // higher up in the buffer, and the narrowing cast removes them.
        buffered += width;
        while (buffered >= 8) out.push_back(static_cast<std::uint8_t>(buffer >> (buffered -= 8)));
    };
    std::map<std::pair<int, std::uint8_t>, int> table;
    // 256 is the clear code and 257 the end code, so new strings are numbered from 258.
    unsigned next = 258;
    emit(256);
    int current = -1;
    for (std::uint8_t b : data) {
        if (current < 0) {
            current = b;
            continue;
        }
        if (auto it = table.find({current, b}); it != table.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        table[{current, b}] = next++;
        // Adding entry 511 makes next 512, so the following code already takes 10 bits. The
        // decoder completes an entry only when the next code arrives and has reached 510 at that
        // point.
        if (next == (1u << width) && width < 12) ++width;  // as the decoder, which lags one entry behind
        if (next == 4094) {
            // The clear code must go out before the reset, since the decoder still reads it at the
            // old width of 12 bits. Only after that do both sides return to 9.
            emit(256);
            table.clear();
            next = 258;
            width = 9;
        }
        // After a clear the pending byte is kept, so it becomes the first code of the new table
        // and no input is lost.
        current = b;
    }
    if (current >= 0) emit(current);
    if (end_code) emit(257);
    // Pads the last byte with at most 7 zero bits. That is shorter than the smallest code, so a
    // stream without an end code does not gain a code.
    if (buffered) out.push_back(static_cast<std::uint8_t>(buffer << (8 - buffered)));
    return out;
}

// Packs codes at a constant 9 bits, most significant first. It is meant for short lists only: no
// clear code is inserted and the width never grows, and values must be below 512.
Bytes nine_bit_codes(std::initializer_list<unsigned> codes) {
    Bytes out;
    std::uint64_t buffer = 0;
    unsigned buffered = 0;
    for (unsigned code : codes) {
        buffer = buffer << 9 | code;
        buffered += 9;
        while (buffered >= 8) out.push_back(static_cast<std::uint8_t>(buffer >> (buffered -= 8)));
    }
    if (buffered) out.push_back(static_cast<std::uint8_t>(buffer << (8 - buffered)));
    return out;
}

TEST(LzwDecode, RoundTripsThroughAnEarlyChangeEncoder) {
    // EarlyChange 0 is not consulted: the width still grows early.
    const Dictionary lzw = with_filter(name("LZWDecode"), Object(Dictionary{{"EarlyChange", integer(0)}}));
    // The run of 'a' forces codes used before the decoder has entered them: after code 97 the
    // encoder emits 258 for "aa" at once.
    const Bytes inputs[] = {bytes("TOBEORNOTTOBEORTOBEORNOT"), text_like(60000, 40), random_bytes(20000, 41),
                            structured(80000, 42), Bytes(30000, 'a')};
    for (const auto& input : inputs) {
        for (bool end_code : {true, false}) {
            const auto decoded = decode_stream(lzw, lzw_encode(input, end_code));
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, input);
        }
    }
}

TEST(LzwDecode, Cases) {
    struct Case {
        const char* label;
        Bytes input;
        Result expected;
    };
    // In the second case 258 is the previous string plus its own first byte, "AA", and 259
    // likewise "AAA", so with the first "A" there are six. After a clear, 67 leaves 258 as the
    // next free code, so 259 is refused; one past the next free code is already invalid.
    const Case cases[] = {
        {"A B 258 end", nine_bit_codes({256, 65, 66, 258, 257}), bytes("ABAB")},
        {"next free code repeats the previous string", nine_bit_codes({65, 258, 259}), bytes("AAAAAA")},
        {"no end code", nine_bit_codes({65, 66, 67}), bytes("ABC")},
        {"end code stops", nine_bit_codes({65, 257, 66}), bytes("A")},
        {"clear resets the table", nine_bit_codes({65, 66, 256, 67, 259}), std::unexpected("LZW 非法码")},
        {"code above the next free one", nine_bit_codes({65, 259}), std::unexpected("LZW 非法码")},
        // A self-reference with no previous string is empty; the next code
        // then adds "" + its first byte as entry 258.
        {"self-reference at the start", nine_bit_codes({258, 66, 259, 258}), bytes("BBBB")},
        {"empty input", {}, Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = decode_stream(with_filter(name("LZWDecode")), c.input);
        EXPECT_EQ(decoded, c.expected) << error_of(decoded);
    }
}

// ---- ASCII85, ASCIIHex, RunLength ---------------------------------------------

TEST(TextAndRunLengthFilters, Cases) {
    struct Case {
        const char* filter;
        // A std::string, not a char pointer, so that inputs with embedded zero bytes keep their
        // full length.
        std::string input;
        Result expected;
    };
    // Five 'u' digits of 84 make 85^5 - 1 = 4437053124, which minus 2^32 is 142085828, or 08 78 0E
    // C4. A lone final hex digit counts as the high half, so 5 gives 0x50. In RunLength a byte n
    // below 128 copies n + 1 bytes, 128 ends the data, and larger values repeat 257 - n times, so
    // FF gives two. Literals are split after some escapes because a hex escape would otherwise
    // absorb a following letter such as 'a'.
    const Case cases[] = {
        {"ASCII85Decode", "z~>", Bytes(4, 0)},
        {"ASCII85Decode", "87cURD]j7BEbo80~>", bytes("Hello world!")},
        {"ASCII85Decode", "87cUR\nD]j7 BE\tbo\r80\0~>"s, bytes("Hello world!")},
        {"ASCII85Decode", "@:E^~>", bytes("abc")},  // 4 digits give 3 bytes
        {"ASCII85Decode", "87cURD]j7BEbo7", bytes("Hello world")},  // end of data ends too
        {"ASCII85Decode", "s8W-!~>", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"ASCII85Decode", "uuuuu", Bytes{0x08, 0x78, 0x0E, 0xC4}},  // wraps in 32 bits
        {"ASCII85Decode", "z!!!!!~>", Bytes(8, 0)},
        {"ASCII85Decode", "!~>", std::unexpected("ASCII85 组不完整")},
        {"ASCII85Decode", "<~87cUR~>", std::unexpected("ASCII85 组不完整")},  // < is a digit
        {"ASCII85Decode", "!!z!!~>", std::unexpected("ASCII85 非法字符")},
        {"ASCII85Decode", "87\fcUR~>", std::unexpected("ASCII85 非法字符")},
        {"ASCII85Decode", "87cUv~>", std::unexpected("ASCII85 非法字符")},
        {"ASCII85Decode", "", Bytes{}},
        {"ASCIIHexDecode", "4a4B 5>", Bytes{0x4A, 0x4B, 0x50}},
        {"ASCIIHexDecode", "4\t1\r\n42>zz", bytes("AB")},
        {"ASCIIHexDecode", "414", Bytes{0x41, 0x40}},
        {"ASCIIHexDecode", "41\f42", std::unexpected("ASCIIHex 非法字符")},
        {"ASCIIHexDecode", "41\0"s, std::unexpected("ASCIIHex 非法字符")},
        {"ASCIIHexDecode", "4G", std::unexpected("ASCIIHex 非法字符")},
        {"ASCIIHexDecode", "", Bytes{}},
        {"RunLengthDecode", "\xFF" "a", bytes("aa")},
        {"RunLengthDecode", "\x02" "abc\x81" "z\x80" "ignored", bytes("abc" + std::string(128, 'z'))},
        {"RunLengthDecode", "\x04" "ab", std::unexpected("RunLength 数据不足")},
        {"RunLengthDecode", "\x00" "a\xC8"s, std::unexpected("RunLength 缺少重复字节")},
        {"RunLengthDecode", "", Bytes{}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control and non-ASCII bytes, so the trace stays readable for
        // binary inputs.
        SCOPED_TRACE(::testing::Message() << c.filter << " " << ::testing::PrintToString(c.input));
        const auto decoded = decode_stream(with_filter(name(c.filter)), bytes(c.input));
        EXPECT_EQ(decoded, c.expected) << error_of(decoded);
    }
}

// Inputs the fuzzer once stumbled on: each must decode or fail cleanly.
TEST(DecodeStream, FuzzRegressionsReplay) {
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / "decode_stream";
    // Checked first because directory_iterator throws on a missing directory; this way the message
    // names the path instead.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The stream
        // is opened in binary mode so that line endings are not translated.
        const Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A corpus file encodes both the dictionary and the data, and the helper shared with the
        // fuzz directory splits them. The decoded result is then dropped, since success and error
        // are equally acceptable; a crash or an escaping exception is what fails the test.
        const auto stream = fuzzing::fuzz_stream(input);
        (void)decode_stream(stream.dict, stream.data);
    }
}

}  // namespace
}  // namespace zoror
