// DEFLATE (RFC 1951) decoding with table-driven Huffman decoding.
//
// Decoding tables answer, for the next bits of the input, exactly what a
// bit-by-bit search of the canonical code would find: the shortest code that
// matches. Incomplete and over-subscribed code sets therefore decode (and
// fail) the same way. Errors are reported where the bit-by-bit decoder would
// stop: running out of input first wins over an invalid code whenever fewer
// than 15 bits were left to examine.
#include "codecs/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zoror {
namespace {

constexpr const char* kShortInput = "DEFLATE 数据不足";
constexpr const char* kShortStored = "数据不足";
constexpr const char* kBadCode = "无效的 Huffman 码";
constexpr const char* kBadBlockType = "非法压缩块类型";
constexpr const char* kRepeatWithoutPrevious = "长度16重复但无前值";
constexpr const char* kBadCodeLengthSymbol = "非法码长符号";
constexpr const char* kDistanceTooFar = "距离超出输出范围";
constexpr const char* kTooLarge = "流解码后过大";

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenPrimaryBits = 10;
constexpr unsigned kDistancePrimaryBits = 8;
constexpr unsigned kCodeLengthPrimaryBits = 7;  // code-length codes are at most 7 bits
constexpr std::size_t kMaxSymbols = 288;
constexpr unsigned kMaxMatch = 258;
// Free output space kept ahead of every symbol: a whole match plus the
// overshoot of the 8-byte copy loop.
constexpr std::size_t kOutputSlack = kMaxMatch + 16;

// A table entry: bits 0-4 code length, 5-7 kind, 8-15 extra-bit count (index
// width for a subtable link), 16-31 value (literal byte, length or distance
// base, subtable offset).
using Entry = std::uint32_t;
enum : std::uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSubtable = 3, kInvalid = 4 };

constexpr Entry make_entry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra = 0) {
    return value << 16 | extra << 8 | kind << 5;
}
constexpr unsigned code_length(Entry e) { return e & 31; }
constexpr std::uint32_t kind_of(Entry e) { return (e >> 5) & 7; }
constexpr unsigned extra_bits(Entry e) { return (e >> 8) & 0xff; }
constexpr std::uint32_t value_of(Entry e) { return e >> 16; }
constexpr Entry kInvalidEntry = make_entry(kInvalid, 0);

constexpr std::array<Entry, kMaxSymbols> kLitLenSymbols = [] {
    constexpr std::uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<Entry, kMaxSymbols> table{};
    for (std::uint32_t s = 0; s < 256; ++s) table[s] = make_entry(kLiteral, s);
    table[256] = make_entry(kEndOfBlock, 0);
    for (std::uint32_t s = 257; s < 286; ++s) table[s] = make_entry(kLength, base[s - 257], extra[s - 257]);
    // 286 and 287 only occur in malformed streams; they stand for the longest match.
    table[286] = table[287] = make_entry(kLength, 258);
    return table;
}();

constexpr std::array<Entry, 32> kDistanceSymbols = [] {
    constexpr std::uint16_t base[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    std::array<Entry, 32> table{};
    for (std::uint32_t s = 0; s < 30; ++s) table[s] = make_entry(kLength, base[s], s < 4 ? 0 : s / 2 - 1);
    // 30 and 31 extend the pattern: base 32768 with 13 extra bits.
    table[30] = table[31] = make_entry(kLength, 32768, 13);
    return table;
}();

constexpr std::array<Entry, 19> kCodeLengthSymbols = [] {
    std::array<Entry, 19> table{};
    for (std::uint32_t s = 0; s < 19; ++s) table[s] = make_entry(kLiteral, s);
    return table;
}();

constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
    return reversed;
}

// Builds the decoding table of the canonical code given by `lengths`: a
// primary table indexed by the next `primary_bits` input bits, plus subtables
// for longer codes. A slot resolves to the shortest code matching it; a code
// whose canonical value does not fit its length can never match.
void build_table(std::vector<Entry>& table, std::span<const std::uint8_t> lengths, const Entry* symbols,
                 unsigned primary_bits) {
    std::array<std::uint32_t, kMaxCodeBits + 1> count{};
    for (std::uint8_t length : lengths) ++count[length];
    count[0] = 0;
    std::array<std::uint32_t, kMaxCodeBits + 1> next_code{};
    std::array<std::uint32_t, kMaxCodeBits + 2> first{};  // start of each length in `sorted`
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next_code[bits] = code;
        first[bits + 1] = first[bits] + count[bits];
    }

    // Codes ordered by length, then symbol; `reversed` is the code as it
    // appears in the input (first bit lowest), or ~0 when it cannot match.
    struct Code {
        std::uint16_t symbol;
        std::uint8_t length;
        std::uint32_t reversed;
    };
    std::array<Code, kMaxSymbols> sorted;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        unsigned length = lengths[symbol];
        if (length == 0) continue;
        std::uint32_t value = next_code[length]++;
        sorted[first[length]++] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length),
                                   value >> length ? ~0u : reverse_bits(value, length)};
    }
    std::size_t total = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) total += count[bits];

    const std::uint32_t primary_size = 1u << primary_bits;
    table.assign(primary_size, kInvalidEntry);
    std::size_t i = 0;
    for (; i < total && sorted[i].length <= primary_bits; ++i) {
        const Code& c = sorted[i];
        if (c.reversed == ~0u || table[c.reversed] != kInvalidEntry) continue;  // shadowed by a shorter code
        Entry entry = symbols[c.symbol] | c.length;
        for (std::uint32_t slot = c.reversed; slot < primary_size; slot += 1u << c.length) table[slot] = entry;
    }
    if (i == total) return;

    // Longer codes: size each subtable for the longest code sharing its prefix.
    std::array<std::uint8_t, 1u << kLitLenPrimaryBits> longest{};
    const std::size_t long_start = i;
    for (std::size_t j = long_start; j < total; ++j) {
        const Code& c = sorted[j];
        if (c.reversed == ~0u) continue;
        std::uint32_t slot = c.reversed & (primary_size - 1);
        if (table[slot] == kInvalidEntry) longest[slot] = c.length;
    }
    for (std::uint32_t slot = 0; slot < primary_size; ++slot) {
        if (longest[slot] == 0) continue;
        unsigned sub_bits = longest[slot] - primary_bits;
        table[slot] = make_entry(kSubtable, static_cast<std::uint32_t>(table.size()), sub_bits);
        table.resize(table.size() + (std::size_t{1} << sub_bits), kInvalidEntry);
    }
    for (std::size_t j = long_start; j < total; ++j) {
        const Code& c = sorted[j];
        if (c.reversed == ~0u) continue;
        Entry link = table[c.reversed & (primary_size - 1)];
        if (kind_of(link) != kSubtable) continue;
        Entry* sub = table.data() + value_of(link);
        const std::uint32_t sub_size = 1u << extra_bits(link);
        const std::uint32_t start = c.reversed >> primary_bits;
        if (sub[start] != kInvalidEntry) continue;
        Entry entry = symbols[c.symbol] | c.length;
        for (std::uint32_t s = start; s < sub_size; s += 1u << (c.length - primary_bits)) sub[s] = entry;
    }
}

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

class Inflater {
public:
    Inflater(ByteView data, std::size_t limit)
        : next_(data.data()), end_(data.data() + data.size()), limit_(limit) {
        // A first guess from the real input size; the buffer then doubles as needed.
        std::size_t guess = data.size() < (std::size_t{1} << 24) ? data.size() * 4 : data.size();
        out_.resize(std::min(std::max<std::size_t>(guess, 4096), limit_ + kOutputSlack));
    }

    std::expected<Bytes, std::string> run() {
        for (bool final = false; !final;) {
            std::uint32_t header = 0;
            if (!take(3, header)) return std::unexpected(kShortInput);
            final = header & 1;
            const char* error = nullptr;
            switch (header >> 1) {
                case 0: error = stored_block(); break;
                case 1: error = fixed_block(); break;
                case 2: error = dynamic_block(); break;
                default: error = kBadBlockType; break;
            }
            if (error) return std::unexpected(error);
        }
        if (pos_ > limit_) return std::unexpected(kTooLarge);
        out_.resize(pos_);
        return std::move(out_);
    }

private:
    void refill() {
        if (end_ - next_ >= 8) {
            // Bits above count_ may hold the following input already; they
            // are the same bytes a later refill ORs in again.
            bits_ |= load_le64(next_) << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ <= 56 && next_ < end_) {
                bits_ |= std::uint64_t{*next_++} << count_;
                count_ += 8;
            }
        }
    }

    bool take(unsigned n, std::uint32_t& value) {
        if (count_ < n) {
            refill();
            if (count_ < n) return false;
        }
        value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return true;
    }

    void reserve_output(std::size_t needed) {
        if (out_.size() - pos_ >= needed) return;
        // Growth stops a little past the limit; the caller has checked pos_.
        out_.resize(std::max(std::min(out_.size() * 2, limit_ + kOutputSlack), pos_ + needed));
    }

    // One symbol through `table`; used for the block headers.
    const char* decode_symbol(const std::vector<Entry>& table, unsigned primary_bits, Entry& entry) {
        if (count_ < kMaxCodeBits) refill();
        entry = table[bits_ & ((1u << primary_bits) - 1)];
        if (kind_of(entry) == kSubtable)
            entry = table[value_of(entry) + ((bits_ >> primary_bits) & ((1u << extra_bits(entry)) - 1))];
        if (kind_of(entry) == kInvalid) return count_ < kMaxCodeBits ? kShortInput : kBadCode;
        if (code_length(entry) > count_) return kShortInput;
        bits_ >>= code_length(entry);
        count_ -= code_length(entry);
        return nullptr;
    }

    const char* stored_block() {
        // Drop the rest of the partly read byte, then read directly from the input.
        next_ -= count_ >> 3;
        bits_ = 0;
        count_ = 0;
        if (end_ - next_ < 4) return kShortStored;
        const std::size_t length = next_[0] | next_[1] << 8;  // NLEN is not checked
        next_ += 4;
        if (static_cast<std::size_t>(end_ - next_) < length) return kShortStored;
        if (pos_ + length > limit_) return kTooLarge;
        reserve_output(length + kOutputSlack);
        std::memcpy(out_.data() + pos_, next_, length);
        pos_ += length;
        next_ += length;
        return nullptr;
    }

    const char* fixed_block() {
        if (fixed_lit_.empty()) {
            std::array<std::uint8_t, kMaxSymbols> lengths{};
            std::fill(lengths.begin(), lengths.begin() + 144, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            std::fill(lengths.begin() + 280, lengths.end(), 8);
            build_table(fixed_lit_, lengths, kLitLenSymbols.data(), kLitLenPrimaryBits);
            std::array<std::uint8_t, 30> distance_lengths;
            distance_lengths.fill(5);
            build_table(fixed_dist_, distance_lengths, kDistanceSymbols.data(), kDistancePrimaryBits);
        }
        return huffman_block(fixed_lit_.data(), fixed_dist_.data());
    }

    const char* dynamic_block() {
        std::uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return kShortInput;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        std::array<std::uint8_t, 19> code_length_lengths{};
        for (std::uint32_t i = 0; i < hclen; ++i) {
            std::uint32_t length = 0;
            if (!take(3, length)) return kShortInput;
            code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(length);
        }
        build_table(code_length_table_, code_length_lengths, kCodeLengthSymbols.data(), kCodeLengthPrimaryBits);

        // Room for a final repeat running past the needed count (at most 138).
        std::array<std::uint8_t, kMaxSymbols + 32 + 138> lengths{};
        const std::size_t needed = hlit + hdist;
        std::size_t n = 0;
        while (n < needed) {
            Entry entry = 0;
            if (const char* error = decode_symbol(code_length_table_, kCodeLengthPrimaryBits, entry)) return error;
            const std::uint32_t symbol = value_of(entry);
            std::uint32_t repeat = 0;
            std::uint8_t value = 0;
            if (symbol < 16) {
                lengths[n++] = static_cast<std::uint8_t>(symbol);
                continue;
            } else if (symbol == 16) {
                if (n == 0) return kRepeatWithoutPrevious;
                if (!take(2, repeat)) return kShortInput;
                repeat += 3;
                value = lengths[n - 1];
            } else if (symbol == 17) {
                if (!take(3, repeat)) return kShortInput;
                repeat += 3;
            } else if (symbol == 18) {
                if (!take(7, repeat)) return kShortInput;
                repeat += 11;
            } else {
                return kBadCodeLengthSymbol;
            }
            std::fill_n(lengths.begin() + n, repeat, value);
            n += repeat;
        }
        build_table(lit_, std::span(lengths).first(hlit), kLitLenSymbols.data(), kLitLenPrimaryBits);
        build_table(dist_, std::span(lengths).subspan(hlit, hdist), kDistanceSymbols.data(),
                    kDistancePrimaryBits);
        return huffman_block(lit_.data(), dist_.data());
    }

    // The hot loop: literals and matches until the end-of-block symbol. Each
    // iteration starts with at least 56 buffered bits unless the input is
    // nearly exhausted, enough for a length code, its extra bits, a distance
    // code and its extra bits (15 + 5 + 15 + 13); near the end every step is
    // checked against the bits really left.
    const char* huffman_block(const Entry* lit, const Entry* dist) {
        constexpr std::uint64_t lit_mask = (1u << kLitLenPrimaryBits) - 1;
        constexpr std::uint64_t dist_mask = (1u << kDistancePrimaryBits) - 1;
        const char* error = nullptr;
        std::uint8_t* out = out_.data();
        std::size_t pos = pos_;
        std::size_t capacity = out_.size();
        for (;;) {
            if (capacity - pos < kOutputSlack) {
                if (pos >= limit_) {
                    error = kTooLarge;
                    break;
                }
                pos_ = pos;
                reserve_output(kOutputSlack);
                out = out_.data();
                capacity = out_.size();
            }
            refill();
            std::uint64_t bits = bits_;
            unsigned count = count_;

            Entry entry = lit[bits & lit_mask];
            if (kind_of(entry) == kSubtable)
                entry = lit[value_of(entry) + ((bits >> kLitLenPrimaryBits) & ((1u << extra_bits(entry)) - 1))];
            unsigned length = code_length(entry);
            if (length > count) {
                error = kShortInput;
                break;
            }
            bits >>= length;
            count -= length;
            const std::uint32_t kind = kind_of(entry);
            if (kind == kLiteral) {
                out[pos++] = static_cast<std::uint8_t>(value_of(entry));
                // A second literal fits in the same refill most of the time.
                Entry next = lit[bits & lit_mask];
                if (kind_of(next) == kLiteral && code_length(next) <= count) {
                    bits >>= code_length(next);
                    count -= code_length(next);
                    out[pos++] = static_cast<std::uint8_t>(value_of(next));
                }
                bits_ = bits;
                count_ = count;
                continue;
            }
            if (kind != kLength) {
                bits_ = bits;
                count_ = count;
                if (kind == kEndOfBlock) break;
                // Invalid codes take no bits: count is what was left.
                error = count < kMaxCodeBits ? kShortInput : kBadCode;
                break;
            }

            unsigned extra = extra_bits(entry);
            if (extra > count) {
                error = kShortInput;
                break;
            }
            const std::size_t match = value_of(entry) + static_cast<std::size_t>(bits & ((1u << extra) - 1));
            bits >>= extra;
            count -= extra;

            Entry d = dist[bits & dist_mask];
            if (kind_of(d) == kSubtable)
                d = dist[value_of(d) + ((bits >> kDistancePrimaryBits) & ((1u << extra_bits(d)) - 1))];
            if (kind_of(d) == kInvalid) {
                error = count < kMaxCodeBits ? kShortInput : kBadCode;
                break;
            }
            length = code_length(d);
            if (length > count) {
                error = kShortInput;
                break;
            }
            bits >>= length;
            count -= length;
            extra = extra_bits(d);
            if (extra > count) {
                error = kShortInput;
                break;
            }
            const std::size_t distance = value_of(d) + static_cast<std::size_t>(bits & ((1u << extra) - 1));
            bits >>= extra;
            count -= extra;
            bits_ = bits;
            count_ = count;
            if (distance > pos) {
                error = kDistanceTooFar;
                break;
            }

            std::uint8_t* to = out + pos;
            const std::uint8_t* from = to - distance;
            pos += match;
            if (distance >= 8) {
                // Whole 8-byte steps never read bytes they have not written yet;
                // the overshoot lands in the slack.
                std::uint8_t* const stop = to + match;
                do {
                    std::memcpy(to, from, 8);
                    to += 8;
                    from += 8;
                } while (to < stop);
            } else if (distance == 1) {
                std::memset(to, *from, match);
            } else {
                for (std::size_t k = 0; k < match; ++k) to[k] = from[k];
            }
        }
        pos_ = pos;
        return error;
    }

    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;  // bits of bits_ not yet consumed
    std::size_t limit_;
    Bytes out_;
    std::size_t pos_ = 0;
    std::vector<Entry> lit_, dist_, fixed_lit_, fixed_dist_, code_length_table_;
};

}  // namespace

std::expected<Bytes, std::string> inflate_raw(ByteView data, std::size_t limit) {
    return Inflater(data, limit).run();
}

}  // namespace zoror
