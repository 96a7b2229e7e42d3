/*
 * Turns grey or RGB pixels into a complete baseline JPEG held in memory. The pixels are split into
 * sample planes, and each 8x8 block is transformed, quantised and stored in one coefficient array
 * that follows the order of the scan. That array is then walked twice by the same lambda, first to
 * count Huffman symbols and then to write their codes. The Huffman tables are fitted between the
 * two walks, so the coefficients stay in memory until the scan is written.
 */
#include "codecs/jpeg_encode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "codecs/huffman_code.hpp"

namespace zoror {

namespace {

// Entry k is the row-by-row position (row * 8 + column) of the k-th coefficient in coding order.
// Entry 2 is 8, which is row 1, column 0.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The customary luminance and chrominance tables, row by row.
constexpr std::array<std::uint8_t, 64> kLumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint8_t, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

using Table = std::array<std::uint8_t, 64>;

// Quality 50 gives scale 100 and leaves the base unchanged. Quality 85 gives scale 30, so a base
// of 16 becomes (480 + 50) / 100 = 5. At quality 100 the scale is 0 and the lower clamp makes each
// entry 1, which keeps the later division valid; the upper clamp keeps entries within the single
// byte that the file stores.
Table scaled_table(const Table& base, int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    Table out{};
    for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
    return out;
}

// One sample plane, read with its edges repeated past the end.
struct Plane {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> samples;
    // Clamping both coordinates lets blocks run over the right and bottom edges without a padded
    // copy. Width and height must be at least 1, or the subtraction wraps around.
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return samples[std::size_t(std::min(y, height - 1)) * width + std::min(x, width - 1)];
    }
};

// Cosine factors of the 8-point DCT. With this scaling a flat block of value v gets a DC
// coefficient of 8 * v, so level-shifted samples give a DC between -1024 and 1016.
struct Basis {
    std::array<std::array<float, 8>, 8> c{};  // c[u][x]
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.5) : 1.0) / 2 *
                                             std::cos((2 * x + 1) * u * std::numbers::pi / 16));
    }
};

// Quantised coefficients of the block at (bx, by), in zigzag order.
void quantised_block(const Plane& plane, std::uint32_t bx, std::uint32_t by, const Table& table, std::int16_t* out) {
    // Built on the first call and shared by later ones.
    static const Basis basis;
    float f[8][8], rows[8][8];
    // Subtracting 128 centres the samples on zero, as the JPEG transform expects.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) f[y][x] = float(plane.at(bx * 8 + x, by * 8 + y)) - 128.0f;
    // The 2-D transform is separable: this step transforms each row over x, and the loop below
    // transforms the resulting columns over y. That takes 16 products per coefficient instead of
    // 64.
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float sum = 0;
            for (int x = 0; x < 8; ++x) sum += basis.c[u][x] * f[y][x];
            rows[y][u] = sum;
        }
    for (int k = 0; k < 64; ++k) {
        // k counts in zigzag order, while the quantisation table is stored row by row, so both the
        // frequency pair and the divisor are looked up through kZigzag.
        const int v = kZigzag[k] / 8, u = kZigzag[k] % 8;
        float sum = 0;
        for (int y = 0; y < 8; ++y) sum += basis.c[v][y] * rows[y][u];
        // Baseline codes AC magnitudes of at most 10 bits.
        const long limit = k == 0 ? 2047 : 1023;
        out[k] = static_cast<std::int16_t>(std::clamp(std::lround(sum / float(table[kZigzag[k]])), -limit, limit));
    }
}

// Number of bits needed for the absolute value, which is the JPEG size category: 0 gives 0, while
// 5 and -5 both give 3.
int magnitude_bits(int value) {
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    int bits = 0;
    while (v) ++bits, v >>= 1;
    return bits;
}

// One Huffman table in two forms. counts and values are what the file stores; code and length are
// indexed by symbol for the writer.
struct HuffTable {
    std::array<std::uint8_t, 16> counts{};  // codes of length 1..16
    std::vector<std::uint8_t> values;
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

// A table fitted to the symbol counts. One extra symbol takes the code of
// all one bits, which a table must not use, and is left out.
HuffTable build_table(const std::array<std::uint32_t, 256>& counts) {
    std::vector<std::uint32_t> freq(counts.begin(), counts.end());
    // Index 256 is the extra symbol. Its count of 1 makes it take part in the fitting like a rare
    // real symbol.
    freq.push_back(1);
    std::vector<std::uint8_t> lengths = limited_code_lengths(freq, 16);
    const std::uint8_t longest = *std::max_element(lengths.begin(), lengths.end());
    // The reserved code has to be among the longest ones. If the extra symbol came out shorter, it
    // trades lengths with the least frequent symbol of the longest length, which costs the fewest
    // additional bits and leaves the set of lengths unchanged.
    if (lengths[256] < longest) {
        std::size_t swap_with = 256;
        for (std::size_t s = 0; s < 256; ++s)
            if (lengths[s] == longest && (swap_with == 256 || freq[s] < freq[swap_with])) swap_with = s;
        std::swap(lengths[256], lengths[swap_with]);
    }
    const std::vector<std::uint16_t> codes = canonical_codes(lengths);
    HuffTable table;
    // Symbols are listed by length and, within a length, by value. A decoder rebuilds the codes
    // from counts and this order alone, so it has to agree with the numbering of canonical_codes.
    // The loop stops at 255, which keeps the extra symbol out of the file.
    for (std::uint8_t bits = 1; bits <= 16; ++bits)
        for (std::size_t s = 0; s < 256; ++s)
            if (lengths[s] == bits) {
                ++table.counts[bits - 1];
                table.values.push_back(static_cast<std::uint8_t>(s));
            }
    for (std::size_t s = 0; s < 256; ++s) table.code[s] = codes[s], table.length[s] = lengths[s];
    return table;
}

// Packs codes into bytes, highest bit first. The low count_ bits of buffer_ are still waiting to
// be written; older bits above them are leftovers that the byte cast discards. After each put
// fewer than 8 bits wait.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(std::uint32_t value, int bits) {
        if (bits == 0) return;
        buffer_ = (buffer_ << bits) | (value & ((1u << bits) - 1));
        count_ += bits;
        while (count_ >= 8) {
            const auto byte = static_cast<std::uint8_t>(buffer_ >> (count_ - 8));
            out_.push_back(byte);
            // Inside scan data 0xFF would announce a marker, so a zero byte is stuffed after it.
            if (byte == 0xFF) out_.push_back(0);
            count_ -= 8;
        }
    }
    void flush() {
        // Fills the last byte with one bits, as JPEG requires: with 3 bits waiting, 5 ones are
        // added. Call it once, after the last block and before the end marker.
        if (count_ > 0) put(0x7F, 8 - count_);
    }

private:
    Bytes& out_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

// In an interleaved scan, h and v also give the number of blocks across and down that this
// component adds to each MCU.
struct Component {
    Plane plane;
    int h = 1, v = 1;  // sampling factors
    int table = 0;     // 0 luminance, 1 chrominance (quantisation and Huffman)
};

void put_u16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The length covers its own two bytes and the payload, but not the two marker bytes. Callers must
// append exactly length - 2 bytes afterwards.
void put_marker(Bytes& out, std::uint8_t marker, std::size_t length) {
    out.push_back(0xFF);
    out.push_back(marker);
    put_u16(out, length);
}

// Planes for the components: Y, Cb, Cr (JFIF conversion) or grey.
std::vector<Component> components_of(ByteView pixels, std::uint32_t width, std::uint32_t height, int count,
                                     bool subsample) {
    // Reads count * n bytes without checking, so the caller must have compared the buffer size
    // first.
    const std::size_t n = std::size_t(width) * height;
    if (count == 1) {
        Component grey;
        grey.plane = {width, height, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n))};
        return {grey};
    }
    std::vector<Component> out(3);
    for (auto& c : out) c.plane = {width, height, std::vector<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        const float cb = -0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f;
        const float cr = 0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f;
        // Rounding can step just outside a byte: pure blue gives cb = 127.5 + 128 = 255.5, which
        // rounds to 256 and is clamped to 255.
        out[0].plane.samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(y), 0L, 255L));
        out[1].plane.samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(cb), 0L, 255L));
        out[2].plane.samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(cr), 0L, 255L));
    }
    out[1].table = out[2].table = 1;
    if (!subsample) return out;
    // Luminance keeps its full size and gets factors 2x2, so one MCU covers 16x16 pixels with four
    // Y blocks and one block each of Cb and Cr.
    out[0].h = out[0].v = 2;
    for (int c = 1; c < 3; ++c) {
        const Plane& full = out[static_cast<std::size_t>(c)].plane;
        // Odd sizes round up. A width of 5 gives 3 chroma columns, and the last one averages
        // column 4 with its own repeat supplied by Plane::at.
        Plane half{(width + 1) / 2, (height + 1) / 2, {}};
        half.samples.resize(std::size_t(half.width) * half.height);
        for (std::uint32_t y = 0; y < half.height; ++y)
            for (std::uint32_t x = 0; x < half.width; ++x) {
                const int sum = full.at(2 * x, 2 * y) + full.at(2 * x + 1, 2 * y) + full.at(2 * x, 2 * y + 1) +
                                full.at(2 * x + 1, 2 * y + 1);
                half.samples[std::size_t(y) * half.width + x] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        // full refers to this same plane, so it may be replaced only after the averaging is done.
        out[static_cast<std::size_t>(c)].plane = std::move(half);
    }
    return out;
}

}  // namespace

std::expected<Bytes, std::string> encode_jpeg(ByteView pixels, std::uint32_t width, std::uint32_t height,
                                              int components, const JpegEncodeOptions& options) {
    // The frame header stores each side in 16 bits, hence the upper limit.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::unexpected("图像尺寸无效");
    if (components != 1 && components != 3) return std::unexpected("不支持的颜色分量数");
    if (pixels.size() != std::size_t(width) * height * std::size_t(components))
        return std::unexpected("像素数据长度不符");

    const std::array<Table, 2> tables = {scaled_table(kLumaBase, options.quality),
                                         scaled_table(kChromaBase, options.quality)};
    std::vector<Component> comps = components_of(pixels, width, height, components, options.subsample_chroma);
    const int hmax = comps[0].h, vmax = comps[0].v;
    // Rounds up to whole MCUs: a width of 100 with hmax 2 gives (100 + 15) / 16 = 7 columns, or
    // 112 pixels, the last 12 being repeated edge samples.
    const std::uint32_t mcu_cols = (width + 8 * hmax - 1) / (8 * hmax);
    const std::uint32_t mcu_rows = (height + 8 * vmax - 1) / (8 * vmax);
    // A single component is coded block by block over its own size.
    const bool interleaved = comps.size() > 1;
    const std::uint32_t cols = interleaved ? mcu_cols : (width + 7) / 8;
    const std::uint32_t rows = interleaved ? mcu_rows : (height + 7) / 8;

    // Quantised blocks in coding order, each tagged by its component.
    std::vector<std::int16_t> coefficients;
    // Runs parallel to coefficients: entry b names the component whose 64 values start at b * 64.
    std::vector<std::uint8_t> block_component;
    std::size_t blocks_per_mcu = 0;
    for (const auto& c : comps) blocks_per_mcu += std::size_t(c.h) * c.v;
    coefficients.resize(std::size_t(cols) * rows * blocks_per_mcu * 64);
    block_component.reserve(std::size_t(cols) * rows * blocks_per_mcu);
    std::size_t at = 0;
    // The nesting is the order a decoder expects in the scan: MCUs row by row, within an MCU the
    // components in turn, and within a component its blocks row by row.
    for (std::uint32_t my = 0; my < rows; ++my)
        for (std::uint32_t mx = 0; mx < cols; ++mx)
            for (std::size_t ci = 0; ci < comps.size(); ++ci) {
                const Component& c = comps[ci];
                for (int by = 0; by < c.v; ++by)
                    for (int bx = 0; bx < c.h; ++bx) {
                        quantised_block(c.plane, mx * c.h + bx, my * c.v + by, tables[c.table], &coefficients[at]);
                        block_component.push_back(static_cast<std::uint8_t>(ci));
                        at += 64;
                    }
            }

    // Two passes over the blocks: count the symbols, then code them.
    std::array<std::array<std::uint32_t, 256>, 2> dc_counts{}, ac_counts{};
    std::array<const HuffTable*, 2> dc_tables{}, ac_tables{};
    // With a null writer the symbols are only counted; otherwise they are written. Sharing one
    // body guarantees that each symbol met in the second pass was counted in the first and so has
    // a code.
    auto code_blocks = [&](BitWriter* writer) {
        // Starts at zero in each call, so both passes see the same DC differences. Cb and Cr share
        // tables but need separate predictors.
        std::array<int, 3> predictor{};
        for (std::size_t b = 0; b < block_component.size(); ++b) {
            const std::int16_t* q = &coefficients[b * 64];
            const std::size_t ci = block_component[b];
            const auto t = static_cast<std::size_t>(comps[ci].table);
            const int diff = q[0] - predictor[ci];
            predictor[ci] = q[0];
            auto emit = [&](bool dc, int symbol, int value, int bits) {
                if (!writer) {
                    ++(dc ? dc_counts : ac_counts)[t][static_cast<std::size_t>(symbol)];
                    return;
                }
                const HuffTable& table = dc ? *dc_tables[t] : *ac_tables[t];
                writer->put(table.code[static_cast<std::size_t>(symbol)], table.length[static_cast<std::size_t>(symbol)]);
                // Negative values are sent as value + 2^bits - 1, so their first bit is 0: -5 in 3
                // bits becomes 2, written 010, while 5 is written 101.
                if (bits) writer->put(static_cast<std::uint32_t>(value < 0 ? value + (1 << bits) - 1 : value), bits);
            };
            const int dc_bits = magnitude_bits(diff);
            emit(true, dc_bits, diff, dc_bits);
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                if (q[k] == 0) {
                    ++run;
                    continue;
                }
                // A symbol has only four bits for the run, so each full 16 zeros get their own
                // 0xF0. Twenty zeros before a 3 give 0xF0 and then 0x42: run 4, size 2.
                for (; run > 15; run -= 16) emit(false, 0xF0, 0, 0);
                const int bits = magnitude_bits(q[k]);
                emit(false, (run << 4) | bits, q[k], bits);
                run = 0;
            }
            // Trailing zeros collapse into one end-of-block symbol. It is left out when
            // coefficient 63 is non-zero, as the block is then already complete.
            if (run > 0) emit(false, 0x00, 0, 0);
        }
    };
    code_blocks(nullptr);
    const std::size_t table_count = comps.size() > 1 ? 2 : 1;
    std::array<HuffTable, 2> dc_built, ac_built;
    for (std::size_t t = 0; t < table_count; ++t) {
        dc_built[t] = build_table(dc_counts[t]);
        ac_built[t] = build_table(ac_counts[t]);
        // The pointers stay valid because the arrays holding the tables have a fixed size and
        // outlive the second pass.
        dc_tables[t] = &dc_built[t];
        ac_tables[t] = &ac_built[t];
    }

    Bytes out{0xFF, 0xD8};
    put_marker(out, 0xE0, 16);  // JFIF 1.01, no density
    for (std::uint8_t b : {'J', 'F', 'I', 'F', '\0', '\1', '\1', '\0', '\0', '\1', '\0', '\1', '\0', '\0'}) out.push_back(b);
    for (std::size_t t = 0; t < table_count; ++t) {
        // 67 is 2 length bytes, 1 table number and 64 entries, which the file wants in zigzag
        // order.
        put_marker(out, 0xDB, 67);
        out.push_back(static_cast<std::uint8_t>(t));
        for (int k = 0; k < 64; ++k) out.push_back(tables[t][kZigzag[k]]);
    }
    put_marker(out, 0xC0, 8 + 3 * comps.size());
    out.push_back(8);
    // Height comes before width in the frame header.
    put_u16(out, height);
    put_u16(out, width);
    out.push_back(static_cast<std::uint8_t>(comps.size()));
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        // Component numbers start at 1 and must match those repeated in the scan header.
        out.push_back(static_cast<std::uint8_t>(ci + 1));
        out.push_back(static_cast<std::uint8_t>(comps[ci].h << 4 | comps[ci].v));
        out.push_back(static_cast<std::uint8_t>(comps[ci].table));
    }
    for (std::size_t t = 0; t < table_count; ++t)
        for (int ac = 0; ac < 2; ++ac) {
            const HuffTable& table = ac ? ac_built[t] : dc_built[t];
            // 19 is 2 length bytes, 1 byte for class and number, and the 16 counts.
            put_marker(out, 0xC4, 19 + table.values.size());
            out.push_back(static_cast<std::uint8_t>(ac << 4 | static_cast<int>(t)));
            out.insert(out.end(), table.counts.begin(), table.counts.end());
            out.insert(out.end(), table.values.begin(), table.values.end());
        }
    put_marker(out, 0xDA, 6 + 2 * comps.size());
    out.push_back(static_cast<std::uint8_t>(comps.size()));
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        out.push_back(static_cast<std::uint8_t>(ci + 1));
        out.push_back(static_cast<std::uint8_t>(comps[ci].table << 4 | comps[ci].table));
    }
    // These three bytes are fixed for baseline: coefficients 0 to 63 in a single scan, with no
    // successive approximation.
    out.push_back(0);
    out.push_back(63);
    out.push_back(0);
    BitWriter writer(out);
    code_blocks(&writer);
    writer.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace zoror
