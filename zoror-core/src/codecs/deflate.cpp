/*
 * Compresses data into a raw DEFLATE stream, and can wrap one in zlib framing. deflate_raw walks
 * the input once, asks Matcher for the longest earlier copy of what comes next, and collects
 * literals and matches as Tokens. Each full batch goes to BlockWriter, which counts the symbols,
 * builds Huffman codes for them, prices the three block forms and writes the cheapest. A block
 * need not end on a byte boundary, so leftover bits stay in the BitWriter from one block to the
 * next, and finish must follow the last one.
 */
#include "codecs/deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codecs/huffman_code.hpp"
#include "codecs/png.hpp"

namespace zoror {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kWindowMask = kWindow - 1;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
// Comes to 32506. Staying below the window size means that a reachable position has not yet had
// its slot in Matcher's prev_ reused, which happens 32768 positions later.
constexpr std::size_t kMaxDistance = kWindow - kMaxMatch - kMinMatch - 1;
constexpr int kHashBits = 15;
// Search effort of a best-ratio setting: long chains, shortened once a
// good match is in hand; a match this long ends the search.
constexpr int kMaxChain = 4096;
constexpr std::size_t kGoodMatch = 32;
constexpr std::size_t kNiceMatch = 258;
constexpr std::size_t kBlockSymbols = 1u << 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,   2,   3,   4,    5,    7,    9,    13,    17,    25,
                                                         33,  49,  65,  97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
    std::array<std::uint8_t, kMaxMatch + 1> length_symbol{};  // length -> index into kLengthBase
    std::array<std::uint8_t, 512> distance_symbol{};           // see distance_code
    Tables() {
        for (std::size_t s = 0; s < kLengthBase.size(); ++s) {
            const std::size_t end = s + 1 < kLengthBase.size() ? kLengthBase[s + 1] : kMaxMatch + 1;
            for (std::size_t l = kLengthBase[s]; l < end && l <= kMaxMatch; ++l) length_symbol[l] = static_cast<std::uint8_t>(s);
        }
        length_symbol[kMaxMatch] = 28;
        for (std::size_t s = 0; s < kDistanceBase.size(); ++s) {
            const std::size_t end = s + 1 < kDistanceBase.size() ? kDistanceBase[s + 1] : 32769;
            for (std::size_t d = kDistanceBase[s]; d < end; ++d) {
                // From 257 on, the groups begin at multiples of 128 plus 1, so one entry for each
                // 128 distances is exact. Distance 300 uses entry 256 + (299 >> 7) = 258, which
                // holds symbol 16. The largest distance, 32768, uses entry 511.
                if (d <= 256) distance_symbol[d - 1] = static_cast<std::uint8_t>(s);
                else distance_symbol[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(s);
            }
        }
    }
    int distance_code(std::size_t distance) const {
        return distance <= 256 ? distance_symbol[distance - 1] : distance_symbol[256 + ((distance - 1) >> 7)];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// A literal (distance 0) or a match.
struct Token {
    std::uint16_t length_or_literal;
    std::uint16_t distance;
};

class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    // Fills each byte from its lowest bit up. Fewer than 8 bits wait between calls, so 32 more fit
    // in the buffer. The value must have no bits set above the given count, as they would corrupt
    // what is written next.
    void put(std::uint32_t value, int bits) {
        buffer_ |= std::uint64_t(value) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(buffer_));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    // Codes are stored bit-reversed (see reversed_codes): Huffman codes go
    // most significant bit first.
    void put_code(std::uint16_t reversed_code, int bits) { put(reversed_code, bits); }
    void align() {
        if (count_ > 0) put(0, 8 - count_);
    }

private:
    Bytes& out_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

// Canonical codes with their bits in the order they are written.
std::vector<std::uint16_t> reversed_codes(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::uint16_t> codes = canonical_codes(lengths);
    for (std::size_t s = 0; s < codes.size(); ++s) {
        std::uint32_t reversed = 0;
        // Mirrors the code within its length: 110 with length 3 becomes 011. An unused symbol has
        // length 0 and ends up as 0.
        for (int i = 0; i < lengths[s]; ++i) reversed |= ((codes[s] >> i) & 1u) << (lengths[s] - 1 - i);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

struct Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
};

// Takes the counts by value because it may alter them. A block without matches has no distance
// counts, so symbols 0 and 1 are given 1 each; the caller's counts stay as they were, and
// body_bits does not charge for the additions.
Code make_code(std::vector<std::uint32_t> frequencies, int limit) {
    // Two symbols at least, so that every code is complete.
    int used = 0;
    for (auto f : frequencies) used += f > 0;
    for (std::size_t s = 0; used < 2 && s < frequencies.size(); ++s)
        if (frequencies[s] == 0) frequencies[s] = 1, ++used;
    Code code;
    code.lengths = limited_code_lengths(frequencies, limit);
    code.codes = reversed_codes(code.lengths);
    return code;
}

Code fixed_code(bool literals) {
    Code code;
    if (literals) {
        // These are the fixed lengths that DEFLATE prescribes. Symbols 286 and 287 are never
        // written, but they take part in numbering the codes: leaving them out would shift the
        // 9-bit ones.
        code.lengths.assign(288, 8);
        std::fill(code.lengths.begin() + 144, code.lengths.begin() + 256, 9);
        std::fill(code.lengths.begin() + 256, code.lengths.begin() + 280, 7);
    } else {
        code.lengths.assign(30, 5);
    }
    code.codes = reversed_codes(code.lengths);
    return code;
}

// Code-length sequence with runs as symbols 16, 17 and 18: (symbol, extra).
std::vector<std::pair<std::uint8_t, std::uint8_t>> run_lengths(const std::vector<std::uint8_t>& lengths) {
    // Nine lengths of 8 become a plain 8, symbol 16 with extra 3 for six more, and two plain 8s.
    // Twenty zeros become symbol 18 with extra 9.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    for (std::size_t i = 0; i < lengths.size();) {
        const std::uint8_t l = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == l) ++run;
        std::size_t left = run;
        if (l == 0) {
            while (left >= 11) {
                const std::size_t n = std::min<std::size_t>(left, 138);
                out.emplace_back(18, static_cast<std::uint8_t>(n - 11));
                left -= n;
            }
            if (left >= 3) {
                out.emplace_back(17, static_cast<std::uint8_t>(left - 3));
                left = 0;
            }
        } else {
            // Symbol 16 repeats the length before it, so the first of a run must be written out.
            out.emplace_back(l, 0);
            --left;
            while (left >= 3) {
                const std::size_t n = std::min<std::size_t>(left, 6);
                out.emplace_back(16, static_cast<std::uint8_t>(n - 3));
                left -= n;
            }
        }
        for (; left > 0; --left) out.emplace_back(l, 0);
        i += run;
    }
    return out;
}

class BlockWriter {
public:
    explicit BlockWriter(Bytes& out) : bits_(out) {}

    // The tokens must describe exactly data[start, end), since a stored block copies the bytes
    // while the other two forms write the tokens.
    void write(ByteView data, std::size_t start, std::size_t end, const std::vector<Token>& tokens, bool last) {
        std::vector<std::uint32_t> lit_freq(286, 0), dist_freq(30, 0);
        const Tables& t = tables();
        for (const Token& token : tokens) {
            if (token.distance == 0) {
                ++lit_freq[token.length_or_literal];
            } else {
                ++lit_freq[257 + t.length_symbol[token.length_or_literal]];
                ++dist_freq[static_cast<std::size_t>(t.distance_code(token.distance))];
            }
        }
        lit_freq[256] = 1;
        const Code lit = make_code(lit_freq, 15), dist = make_code(dist_freq, 15);
        // Trailing unused symbols are not sent. The format counts literal lengths from 257 and
        // distance lengths from 1, hence the lower bounds.
        std::size_t hlit = 286, hdist = 30;
        while (hlit > 257 && lit.lengths[hlit - 1] == 0) --hlit;
        while (hdist > 1 && dist.lengths[hdist - 1] == 0) --hdist;
        std::vector<std::uint8_t> all(lit.lengths.begin(), lit.lengths.begin() + static_cast<std::ptrdiff_t>(hlit));
        all.insert(all.end(), dist.lengths.begin(), dist.lengths.begin() + static_cast<std::ptrdiff_t>(hdist));
        const auto runs = run_lengths(all);
        std::vector<std::uint32_t> cl_freq(19, 0);
        for (const auto& r : runs) ++cl_freq[r.first];
        const Code cl = make_code(cl_freq, 7);
        std::size_t hclen = 19;
        while (hclen > 4 && cl.lengths[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

        static const Code fixed_lit = fixed_code(true), fixed_dist = fixed_code(false);
        // The block header takes 3 bits and the three counts 5 + 5 + 4, which makes 17; each
        // length in the code-length code adds 3.
        std::uint64_t dynamic_bits = 17 + 3 * hclen;
        for (const auto& r : runs) dynamic_bits += cl.lengths[r.first] + (r.first == 16 ? 2 : r.first == 17 ? 3 : r.first == 18 ? 7 : 0);
        dynamic_bits += body_bits(lit_freq, dist_freq, lit, dist);
        const std::uint64_t fixed_bits = 3 + body_bits(lit_freq, dist_freq, fixed_lit, fixed_dist);
        // An upper bound. A piece holds up to 65535 bytes and costs 3 header bits, padding and 32
        // bits of lengths, which is 40 once the stream is aligned; the 7 covers a worse alignment
        // of the first piece. For 100 bytes this gives 847.
        const std::uint64_t stored_bits = (end - start) * 8 + 40 * ((end - start) / 65535 + 1) + 7;

        if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
            write_stored(data, start, end, last);
        } else if (fixed_bits <= dynamic_bits) {
            // The flag for the last block comes first, then the form: 0 is stored, 1 fixed and 2
            // dynamic.
            bits_.put(last ? 1 : 0, 1);
            bits_.put(1, 2);
            write_tokens(tokens, fixed_lit, fixed_dist);
        } else {
            bits_.put(last ? 1 : 0, 1);
            bits_.put(2, 2);
            bits_.put(static_cast<std::uint32_t>(hlit - 257), 5);
            bits_.put(static_cast<std::uint32_t>(hdist - 1), 5);
            bits_.put(static_cast<std::uint32_t>(hclen - 4), 4);
            for (std::size_t i = 0; i < hclen; ++i) bits_.put(cl.lengths[kCodeLengthOrder[i]], 3);
            for (const auto& [symbol, extra] : runs) {
                bits_.put_code(cl.codes[symbol], cl.lengths[symbol]);
                if (symbol == 16) bits_.put(extra, 2);
                if (symbol == 17) bits_.put(extra, 3);
                if (symbol == 18) bits_.put(extra, 7);
            }
            write_tokens(tokens, lit, dist);
        }
    }

    void finish() { bits_.align(); }

private:
    static std::uint64_t body_bits(const std::vector<std::uint32_t>& lit_freq, const std::vector<std::uint32_t>& dist_freq,
                                   const Code& lit, const Code& dist) {
        std::uint64_t bits = 0;
        for (std::size_t s = 0; s < 286; ++s) {
            if (!lit_freq[s]) continue;
            bits += std::uint64_t(lit_freq[s]) * (lit.lengths[s] + (s > 256 ? kLengthExtra[s - 257] : 0));
        }
        for (std::size_t s = 0; s < 30; ++s) bits += std::uint64_t(dist_freq[s]) * (dist.lengths[s] + kDistanceExtra[s]);
        return bits;
    }

    // A match goes out as length code, length extra bits, distance code and distance extra bits.
    // Length 20 at distance 300 gives symbol 269 with the value 1 in 2 bits, then distance symbol
    // 16 with 43 in 7 bits.
    void write_tokens(const std::vector<Token>& tokens, const Code& lit, const Code& dist) {
        const Tables& t = tables();
        for (const Token& token : tokens) {
            if (token.distance == 0) {
                bits_.put_code(lit.codes[token.length_or_literal], lit.lengths[token.length_or_literal]);
                continue;
            }
            const std::size_t ls = t.length_symbol[token.length_or_literal];
            bits_.put_code(lit.codes[257 + ls], lit.lengths[257 + ls]);
            bits_.put(token.length_or_literal - kLengthBase[ls], kLengthExtra[ls]);
            const auto ds = static_cast<std::size_t>(t.distance_code(token.distance));
            bits_.put_code(dist.codes[ds], dist.lengths[ds]);
            bits_.put(token.distance - kDistanceBase[ds], kDistanceExtra[ds]);
        }
        bits_.put_code(lit.codes[256], lit.lengths[256]);
    }

    void write_stored(ByteView data, std::size_t start, std::size_t end, bool last) {
        // Runs once even for an empty range, so a block is still written. The length field has 16
        // bits, so 70000 bytes go out as pieces of 65535 and 4465, and only the second can carry
        // the last-block flag.
        do {
            const std::size_t n = std::min<std::size_t>(end - start, 65535);
            const bool final_piece = last && start + n == end;
            bits_.put(final_piece ? 1 : 0, 1);
            bits_.put(0, 2);
            bits_.align();
            bits_.put(static_cast<std::uint32_t>(n), 16);
            bits_.put(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
            for (std::size_t i = 0; i < n; ++i) bits_.put(data[start + i], 8);
            start += n;
        } while (start < end);
    }

    BitWriter bits_;
};

// Bytes `a` and `b` have in common from the start, up to `limit`; eight at
// a time while both have eight left.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t len = 0;
    while (len + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (const std::uint64_t diff = x ^ y) {
            // On a little-endian machine the first differing byte in memory is the lowest one: a
            // lowest set bit of 19 means two equal bytes. On big-endian it is the highest, so
            // leading zeros are counted.
            if constexpr (std::endian::native == std::endian::little) return len + std::countr_zero(diff) / 8;
            else return len + std::countl_zero(diff) / 8;
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// Hash chains over the whole input (it is in memory): head by hash of three
// bytes, prev by position within the window.
class Matcher {
public:
    explicit Matcher(ByteView data) : data_(data), head_(std::size_t{1} << kHashBits, kNone), prev_(kWindow, kNone) {}

    void insert(std::size_t pos) {
        if (pos + kMinMatch > data_.size()) return;
        const std::size_t h = hash(pos);
        prev_[pos & kWindowMask] = head_[h];
        head_[h] = static_cast<std::uint32_t>(pos);
    }

    // Longest earlier match at `pos` longer than `at_least` (0 when none).
    std::pair<std::size_t, std::size_t> longest(std::size_t pos, std::size_t at_least) const {
        const std::size_t max_len = std::min(kMaxMatch, data_.size() - pos);
        // Nothing longer is possible, or what is in hand is long enough: a
        // run of one byte value would otherwise walk the whole chain here.
        if (max_len < kMinMatch || at_least >= std::min(kNiceMatch, max_len)) return {0, 0};
        std::size_t best_len = std::max(at_least, kMinMatch - 1), best_dist = 0;
        int chain = at_least >= kGoodMatch ? kMaxChain / 4 : kMaxChain;
        const std::uint8_t* here = data_.data() + pos;
        std::uint32_t candidate = head_[hash(pos)];
        while (candidate != kNone && candidate < pos && chain-- > 0) {
            const std::size_t distance = pos - candidate;
            // Chains lead to ever older positions, so the rest would be too far away as well.
            if (distance > kMaxDistance) break;
            const std::uint8_t* there = data_.data() + candidate;
            // Tests first the byte that would make the match longer, which rejects many candidates
            // cheaply. best_len stays below max_len, because reaching it returns or breaks, so
            // these reads are in bounds.
            if (there[best_len] == here[best_len] && there[best_len - 1] == here[best_len - 1] &&
                there[0] == here[0] && there[1] == here[1]) {
                const std::size_t len = common_length(here, there, max_len);
                if (len > best_len) {
                    best_len = len;
                    best_dist = distance;
                    if (len >= std::min(kNiceMatch, max_len)) break;
                }
            }
            const std::uint32_t next = prev_[candidate & kWindowMask];
            if (next >= candidate) break;  // overwritten by a newer position
            candidate = next;
        }
        if (best_dist == 0) return {0, 0};
        return {best_len, best_dist};
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // The top 15 bits of the product index head_. Different byte triples can share a slot, so
    // longest compares the bytes themselves.
    std::size_t hash(std::size_t pos) const {
        const std::uint32_t v = std::uint32_t(data_[pos]) << 16 | std::uint32_t(data_[pos + 1]) << 8 | data_[pos + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    ByteView data_;
    std::vector<std::uint32_t> head_, prev_;
};

}  // namespace

Bytes deflate_raw(ByteView data) {
    Bytes out;
    out.reserve(data.size() / 2 + 64);
    BlockWriter blocks(out);
    // Empty input still needs one final block. It comes out in fixed form, 10 bits against 47 for
    // stored: 3 of header and the 7-bit end-of-block code.
    if (data.empty()) {
        blocks.write(data, 0, 0, {}, true);
        blocks.finish();
        return out;
    }
    Matcher matcher(data);
    std::vector<Token> tokens;
    tokens.reserve(kBlockSymbols + 2);
    std::size_t block_start = 0;
    auto flush = [&](std::size_t end, bool last) {
        blocks.write(data, block_start, end, tokens, last);
        tokens.clear();
        block_start = end;
    };

    // Lazy evaluation: a match is taken only when the next position does not
    // start a longer one.
    std::size_t pos = 0;
    // The match that starts at pos - 1, held back until the search at pos is done. pending_literal
    // says that byte pos - 1 has no token yet.
    std::size_t prev_len = 0, prev_dist = 0;
    bool pending_literal = false;
    while (pos < data.size()) {
        const auto [len, dist] = matcher.longest(pos, prev_len >= kMinMatch ? prev_len : 0);
        // longest returns 0 unless it beats prev_len, so a longer match at pos goes to the else
        // branch, where the byte before it becomes a literal.
        if (prev_len >= kMinMatch && len <= prev_len) {
            // Emit the previous position's match; skip over it.
            tokens.push_back({static_cast<std::uint16_t>(prev_len), static_cast<std::uint16_t>(prev_dist)});
            // With pos = 11 and prev_len = 5 the match covers 10 to 14. Position 10 was entered in
            // the round before, so 11 to 14 are entered now, for later matches to find, and pos
            // becomes 15.
            const std::size_t match_end = pos - 1 + prev_len;
            matcher.insert(pos);
            for (std::size_t p = pos + 1; p < match_end; ++p) matcher.insert(p);
            pos = match_end;
            prev_len = 0;
            pending_literal = false;
        } else {
            if (pending_literal) tokens.push_back({data[pos - 1], 0});
            matcher.insert(pos);
            prev_len = len;
            prev_dist = dist;
            pending_literal = true;
            ++pos;
        }
        if (tokens.size() >= kBlockSymbols && !(prev_len >= kMinMatch)) {
            // Block boundary only where no match is pending.
            const std::size_t end = pending_literal ? pos - 1 : pos;
            // A pending byte has no token yet, so the block stops before it and the next one
            // starts with it. Otherwise the range would not agree with the tokens.
            flush(end, false);
        }
    }
    if (prev_len >= kMinMatch) {
        tokens.push_back({static_cast<std::uint16_t>(prev_len), static_cast<std::uint16_t>(prev_dist)});
    } else if (pending_literal) {
        tokens.push_back({data[pos - 1], 0});
    }
    // Runs even when no tokens are left, because earlier blocks were not marked as the last.
    flush(data.size(), true);
    blocks.finish();
    return out;
}

Bytes zlib_compress(ByteView data) {
    // 0x78 names DEFLATE with a 32 KiB window. Read as one big-endian number the two bytes are
    // 30938, a multiple of 31 as the zlib format demands.
    Bytes out{0x78, 0xDA};
    const Bytes body = deflate_raw(data);
    out.insert(out.end(), body.begin(), body.end());
    // The checksum covers the uncompressed input, starts from 1 and is appended with its highest
    // byte first.
    const std::uint32_t adler = adler32_update(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

}  // namespace zoror
