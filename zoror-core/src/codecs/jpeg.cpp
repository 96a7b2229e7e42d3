#include "codecs/jpeg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zoror {
namespace {

// Zig-zag position -> natural (row-major) position; 16 extra entries absorb
// a run that overshoots position 63 in damaged data.
constexpr std::array<std::uint8_t, 80> zigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int lookup_bits = 9;

struct HuffmanTable {
    bool defined = false;
    // Codes of up to lookup_bits bits: (length << 8 | symbol), 0 when longer.
    std::array<std::uint16_t, 1 << lookup_bits> fast{};
    // AC codes whose extra bits also fit: value << 8 | run << 4 | total
    // length; 0 when not.
    std::array<std::int32_t, 1 << lookup_bits> fast_ac{};
    // Canonical decoding for longer codes: per length, the largest code
    // (left-aligned to 16 bits, exclusive) and the offset into symbols.
    std::array<std::uint32_t, 18> max_code{};
    std::array<int, 17> offset{};
    std::array<std::uint8_t, 256> symbols{};
};

struct Component {
    int id = 0;
    int h = 1, v = 1;
    int quant = 0;
    int dc_table = 0, ac_table = 0;
    int blocks_wide = 0, blocks_high = 0;  // padded to whole MCUs
    int width = 0, height = 0;             // samples this component covers
    // Samples per block across and down as decoded (8, or fewer at reduced
    // size; subsampled components keep more so they need less upsampling).
    int block_w = 8, block_h = 8;
    int out_width = 0, out_height = 0;     // samples at that size
    // Upsampling to the output: 1 none, 2 doubled, 0 another ratio
    // (each sample repeated over the pixels it covers).
    int up_h = 1, up_v = 1;
    int dc_pred = 0;
    std::vector<std::int16_t> coefs;       // kept for multi-scan images
    // Decoded samples of the last few MCU rows (a ring of ring_rows rows,
    // blocks_wide·8 each): enough for the upsampler to look one row back
    // and one ahead while whole rows go out to the image.
    std::vector<std::uint8_t> plane;
    int ring_rows = 0;
    int rows_ready = 0;  // component rows decoded so far

    std::size_t stride() const { return std::size_t(blocks_wide) * block_w; }
    std::uint8_t* row(int i) { return &plane[std::size_t(i % ring_rows) * stride()]; }
    const std::uint8_t* row(int i) const { return &plane[std::size_t(i % ring_rows) * stride()]; }
};

struct BitReader {
    const std::uint8_t* data = nullptr;
    std::size_t pos = 0, end = 0;
    std::uint64_t acc = 0;  // next bits, left-aligned
    int bits = 0;
    int padded = 0;  // zero bytes fed in past a marker or the end
    bool at_marker = false;

    void fill() {
        while (bits <= 56) {
            std::uint8_t byte = 0;
            if (at_marker || pos >= end) {
                ++padded;
            } else if (data[pos] != 0xFF) {
                byte = data[pos++];
            } else if (pos + 1 < end && data[pos + 1] == 0x00) {
                byte = 0xFF;
                pos += 2;
            } else if (pos + 1 < end && data[pos + 1] == 0xFF) {
                ++pos;  // fill byte before a marker
                continue;
            } else {
                at_marker = true;
                ++padded;
            }
            acc |= std::uint64_t(byte) << (56 - bits);
            bits += 8;
        }
    }
    std::uint32_t peek(int n) {
        if (bits < n) fill();
        return std::uint32_t(acc >> (64 - n));
    }
    void skip(int n) {
        acc <<= n;
        bits -= n;
    }
    std::uint32_t get(int n) {
        if (n == 0) return 0;
        const std::uint32_t value = peek(n);
        skip(n);
        return value;
    }
    // Past the real data: bits handed out that were padding.
    bool exhausted() const { return padded * 8 > bits; }
    void reset() {
        acc = 0;
        bits = 0;
        padded = 0;
    }
};

int decode_symbol(BitReader& in, const HuffmanTable& table) {
    const std::uint32_t peeked = in.peek(16);
    const std::uint16_t entry = table.fast[peeked >> (16 - lookup_bits)];
    if (entry != 0) {
        in.skip(entry >> 8);
        return entry & 0xFF;
    }
    for (int length = lookup_bits + 1; length <= 16; ++length) {
        const std::uint32_t code = peeked >> (16 - length);
        if (code < table.max_code[length]) {
            in.skip(length);
            const int index = table.offset[length] + int(code);
            return index >= 0 && index < 256 ? table.symbols[index] : 0;
        }
    }
    in.skip(16);  // no such code: damaged data, decode as zero
    return 0;
}

int extend(std::uint32_t value, int size) {
    return value < (1u << (size - 1)) ? int(value) - (1 << size) + 1 : int(value);
}

int receive(BitReader& in, int size) {
    if (size == 0) return 0;
    if (size > 16) size = 16;
    return extend(in.get(size), size);
}

std::int16_t clamp16(int value) {
    return std::int16_t(std::clamp(value, -32768, 32767));
}

struct Decoder {
    ByteView data;
    std::uint32_t width = 0, height = 0;
    // Samples per block side in the output (8, or 4, 2, 1 when decoding at
    // reduced size) and the picture's size at that scale.
    int block_size = 8;
    std::uint32_t out_width = 0, out_height = 0;
    bool progressive = false;
    bool frame_seen = false;
    bool multi_scan = false;  // coefficients kept until the end
    int max_h = 1, max_v = 1;
    int mcus_wide = 0, mcus_high = 0;
    std::vector<Component> components;
    std::array<std::array<std::uint16_t, 64>, 4> quant{};  // natural order
    std::array<HuffmanTable, 4> dc_tables, ac_tables;
    int restart_interval = 0;
    int adobe_transform = -1;  // -1: no Adobe marker
    bool jfif = false;
    bool complete = true;
    bool direct_done = false;  // the one-scan image has gone out already
    std::array<std::int16_t, 64> block{};
    int eobrun = 0;
    // Rows go out to `image` as soon as the MCU rows they need are decoded.
    JpegImage image;
    std::uint32_t next_row = 0;
    bool transform = false;
    std::vector<std::vector<int>> source_x;  // per component, for other ratios
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint16_t> sums;
    std::function<void(std::uint32_t, const std::uint8_t*)> row_sink;
    std::vector<std::uint8_t> sink_row;  // the row handed to row_sink
};

void emit_ready_rows(Decoder& dec);

std::uint16_t read_u16(ByteView d, std::size_t p) {
    return std::uint16_t(d[p] << 8 | d[p + 1]);
}

std::expected<void, std::string> read_quant_tables(Decoder& dec, ByteView seg) {
    std::size_t p = 0;
    while (p < seg.size()) {
        const int precision = seg[p] >> 4, id = seg[p] & 3;
        const std::size_t need = precision ? 128 : 64;
        if (p + 1 + need > seg.size()) return std::unexpected("JPEG 量化表损坏");
        for (int k = 0; k < 64; ++k)
            dec.quant[id][zigzag[k]] =
                precision ? read_u16(seg, p + 1 + 2 * k) : seg[p + 1 + k];
        p += 1 + need;
    }
    return {};
}

void build_huffman(HuffmanTable& t, const std::array<std::uint8_t, 17>& counts, ByteView symbols) {
    t = HuffmanTable{};
    t.defined = true;
    std::copy(symbols.begin(), symbols.end(), t.symbols.begin());
    std::uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        t.offset[length] = index - int(code);
        for (int i = 0; i < counts[length]; ++i, ++code, ++index) {
            if (length <= lookup_bits) {
                const int shift = lookup_bits - length;
                for (std::uint32_t fill = 0; fill < (1u << shift); ++fill) {
                    const std::uint32_t slot = (code << shift) | fill;
                    if (slot < t.fast.size())
                        t.fast[slot] = std::uint16_t(length << 8 | t.symbols[index]);
                }
            }
        }
        t.max_code[length] = code;
        code <<= 1;
    }
    t.max_code[17] = 0xFFFFFFFF;
    for (std::uint32_t slot = 0; slot < t.fast.size(); ++slot) {
        const int entry = t.fast[slot];
        if (entry == 0) continue;
        const int length = entry >> 8, run = (entry >> 4) & 15, size = entry & 15;
        if (size == 0 || length + size > lookup_bits) continue;
        const std::uint32_t bits = (slot >> (lookup_bits - length - size)) & ((1u << size) - 1);
        const int value = bits < (1u << (size - 1)) ? int(bits) - (1 << size) + 1 : int(bits);
        t.fast_ac[slot] = value * 256 | run << 4 | (length + size);
    }
}

std::expected<void, std::string> read_huffman_tables(Decoder& dec, ByteView seg) {
    std::size_t p = 0;
    while (p < seg.size()) {
        if (p + 17 > seg.size()) return std::unexpected("JPEG Huffman 表损坏");
        const int cls = seg[p] >> 4, id = seg[p] & 3;
        std::array<std::uint8_t, 17> counts{};
        int total = 0;
        for (int i = 1; i <= 16; ++i) total += counts[i] = seg[p + i];
        if (total > 256 || p + 17 + total > seg.size())
            return std::unexpected("JPEG Huffman 表损坏");
        auto& table = cls == 0 ? dec.dc_tables[id] : dec.ac_tables[id];
        build_huffman(table, counts, seg.subspan(p + 17, total));
        p += 17 + total;
    }
    return {};
}

// Block side (in one direction) of a component sampled `factor` of `max`
// when the picture comes out at `block` samples per full-resolution block:
// a component subsampled 2:1 or 4:1 keeps up to 8, so less (or no)
// upsampling is left to do; `up` is the upsampling then left.
void set_block_size(int factor, int max, int block, int& side, int& up) {
    const int ratio = max % factor == 0 ? max / factor : 0;
    if (ratio != 1 && ratio != 2 && ratio != 4) {
        side = block;
        up = ratio == 1 ? 1 : 0;
        return;
    }
    side = std::min(8, block * ratio);
    up = ratio * block / side;
    if (up > 2) up = 0;
}

std::expected<void, std::string> read_frame(Decoder& dec, ByteView seg, std::uint64_t max_samples) {
    if (dec.frame_seen) return std::unexpected("JPEG 帧头重复");
    if (seg.size() < 6 || seg[0] != 8) return std::unexpected("不支持的 JPEG 采样精度");
    dec.height = read_u16(seg, 1);
    dec.width = read_u16(seg, 3);
    const int count = seg[5];
    if (dec.width == 0 || dec.height == 0) return std::unexpected("JPEG 尺寸无效");
    if (count != 1 && count != 3 && count != 4) return std::unexpected("不支持的 JPEG 分量数");
    if (seg.size() < 6 + std::size_t(count) * 3) return std::unexpected("JPEG 帧头损坏");
    if (std::uint64_t(dec.width) * dec.height * count > max_samples)
        return std::unexpected("图像过大");
    for (int i = 0; i < count; ++i) {
        Component c;
        c.id = seg[6 + i * 3];
        c.h = seg[7 + i * 3] >> 4;
        c.v = seg[7 + i * 3] & 15;
        c.quant = seg[8 + i * 3] & 3;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            return std::unexpected("JPEG 采样因子无效");
        dec.max_h = std::max(dec.max_h, c.h);
        dec.max_v = std::max(dec.max_v, c.v);
        dec.components.push_back(std::move(c));
    }
    dec.mcus_wide = int((dec.width + 8 * dec.max_h - 1) / (8 * dec.max_h));
    dec.mcus_high = int((dec.height + 8 * dec.max_v - 1) / (8 * dec.max_v));
    const int b = dec.block_size;
    dec.out_width = std::uint32_t((std::uint64_t(dec.width) * b + 7) / 8);
    dec.out_height = std::uint32_t((std::uint64_t(dec.height) * b + 7) / 8);
    for (auto& c : dec.components) {
        c.blocks_wide = dec.mcus_wide * c.h;
        c.blocks_high = dec.mcus_high * c.v;
        c.width = int((std::uint64_t(dec.width) * c.h + dec.max_h - 1) / dec.max_h);
        c.height = int((std::uint64_t(dec.height) * c.v + dec.max_v - 1) / dec.max_v);
        set_block_size(c.h, dec.max_h, b, c.block_w, c.up_h);
        set_block_size(c.v, dec.max_v, b, c.block_h, c.up_v);
        c.out_width = (c.width * c.block_w + 7) / 8;
        c.out_height = (c.height * c.block_h + 7) / 8;
        c.ring_rows = std::min(3 * c.block_h * c.v, c.blocks_high * c.block_h);
        c.plane.resize(c.stride() * c.ring_rows);
    }
    dec.frame_seen = true;
    return {};
}

// ---- inverse DCT (integer, 13-bit fixed point constants) ----

constexpr int const_bits = 13, pass1_bits = 2;
constexpr int fix_0_298631336 = 2446, fix_0_390180644 = 3196, fix_0_541196100 = 4433,
              fix_0_765366865 = 6270, fix_0_899976223 = 7373, fix_1_175875602 = 9633,
              fix_1_501321110 = 12299, fix_1_847759065 = 15137, fix_1_961570560 = 16069,
              fix_2_053119869 = 16819, fix_2_562915447 = 20995, fix_3_072711026 = 25172;

// Inputs of either pass are clamped to ±2^14 (real data stays far inside,
// sample values being 8-bit), which keeps every product and sum below 2^31.
constexpr int idct_input_limit = 1 << 14;

int clamp_input(int v) {
    return v < -idct_input_limit ? -idct_input_limit : v > idct_input_limit ? idct_input_limit : v;
}

// One 8-point inverse transform; results unscaled (the caller descales).
struct Idct8 {
    int out[8];
    Idct8(int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        int z1 = (i2 + i6) * fix_0_541196100;
        const int t2 = z1 - i6 * fix_1_847759065;
        const int t3 = z1 + i2 * fix_0_765366865;
        const int t0 = (i0 + i4) * (1 << const_bits);
        const int t1 = (i0 - i4) * (1 << const_bits);
        const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        int o0 = i7, o1 = i5, o2 = i3, o3 = i1;
        z1 = o0 + o3;
        int z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
        const int z5 = (z3 + z4) * fix_1_175875602;
        o0 *= fix_0_298631336;
        o1 *= fix_2_053119869;
        o2 *= fix_3_072711026;
        o3 *= fix_1_501321110;
        z1 *= -fix_0_899976223;
        z2 *= -fix_2_562915447;
        z3 = z3 * -fix_1_961570560 + z5;
        z4 = z4 * -fix_0_390180644 + z5;
        o0 += z1 + z3;
        o1 += z2 + z4;
        o2 += z2 + z3;
        o3 += z1 + z4;
        out[0] = t10 + o3;
        out[7] = t10 - o3;
        out[1] = t11 + o2;
        out[6] = t11 - o2;
        out[2] = t12 + o1;
        out[5] = t12 - o1;
        out[3] = t13 + o0;
        out[4] = t13 - o0;
    }
};

std::uint8_t clamp_sample(int v) {
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Dequantises and transforms one block (natural order) into 8 × 8 samples.
// With Size 4 only the top-left 4 × 4 coefficients may be non-zero (the
// common case of a short zig-zag run), and the zero terms drop out.
template <int Size>
void idct_block_sized(const std::int16_t* coef, const std::uint16_t* q, std::uint8_t* out,
                      std::size_t stride) {
    int ws[64];
    auto in = [&](int row, int col) {
        return row < Size ? clamp_input(coef[row * 8 + col] * int(q[row * 8 + col])) : 0;
    };
    for (int col = 0; col < Size; ++col) {
        const std::int16_t* c = coef + col;
        if ((c[8] | c[16] | c[24] | (Size == 8 ? (c[32] | c[40] | c[48] | c[56]) : 0)) == 0) {
            const int dc = in(0, col) * (1 << pass1_bits);
            for (int r = 0; r < 8; ++r) ws[r * 8 + col] = dc;
            continue;
        }
        const Idct8 t{in(0, col), in(1, col), in(2, col), in(3, col),
                      in(4, col), in(5, col), in(6, col), in(7, col)};
        constexpr int shift = const_bits - pass1_bits;
        for (int r = 0; r < 8; ++r)
            ws[r * 8 + col] = clamp_input((t.out[r] + (1 << (shift - 1))) >> shift);
    }
    constexpr int shift = const_bits + pass1_bits + 3;
    constexpr int round = (1 << (shift - 1)) + (128 << shift);
    for (int row = 0; row < 8; ++row) {
        const int* w = ws + row * 8;
        std::uint8_t* o = out + row * stride;
        auto at = [&](int i) { return i < Size ? w[i] : 0; };
        if ((at(1) | at(2) | at(3) | at(4) | at(5) | at(6) | at(7)) == 0) {
            // w[0] < 2^14: shifting it back down by pass1_bits + 3 is exact enough.
            std::memset(o, clamp_sample((w[0] * (1 << const_bits) + round) >> shift), 8);
            continue;
        }
        const Idct8 t{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
        for (int i = 0; i < 8; ++i) o[i] = clamp_sample((t.out[i] + round) >> shift);
    }
}

// One 8-point pass over all eight lanes of `in` (rows of lanes): written
// lane by lane so the compiler can run the lanes side by side.
template <int Shift, int Round, bool Clamp>
void idct_lanes(const int* in, int* out) {
    for (int l = 0; l < 8; ++l) {
        const int i0 = in[l], i1 = in[8 + l], i2 = in[16 + l], i3 = in[24 + l];
        const int i4 = in[32 + l], i5 = in[40 + l], i6 = in[48 + l], i7 = in[56 + l];
        const int z1 = (i2 + i6) * fix_0_541196100;
        const int t2 = z1 - i6 * fix_1_847759065;
        const int t3 = z1 + i2 * fix_0_765366865;
        const int t0 = (i0 + i4) * (1 << const_bits);
        const int t1 = (i0 - i4) * (1 << const_bits);
        const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        const int w1 = i7 + i1, w2 = i5 + i3, w3 = i7 + i3, w4 = i5 + i1;
        const int z5 = (w3 + w4) * fix_1_175875602;
        const int y1 = w1 * -fix_0_899976223, y2 = w2 * -fix_2_562915447;
        const int y3 = w3 * -fix_1_961570560 + z5, y4 = w4 * -fix_0_390180644 + z5;
        const int o0 = i7 * fix_0_298631336 + y1 + y3;
        const int o1 = i5 * fix_2_053119869 + y2 + y4;
        const int o2 = i3 * fix_3_072711026 + y2 + y3;
        const int o3 = i1 * fix_1_501321110 + y1 + y4;
        const int r[8] = {t10 + o3, t11 + o2, t12 + o1, t13 + o0, t13 - o0, t12 - o1, t11 - o2, t10 - o3};
        for (int k = 0; k < 8; ++k) {
            const int v = (r[k] + Round) >> Shift;
            out[k * 8 + l] = Clamp ? clamp_input(v) : v;
        }
    }
}

// A full block: columns, a transpose, rows (as columns again), and the
// transpose back on the way out.
void idct_block(const std::int16_t* coef, const std::uint16_t* q, std::uint8_t* out,
                std::size_t stride) {
    int in[64], ws[64], tr[64];
    for (int i = 0; i < 64; ++i) in[i] = clamp_input(coef[i] * int(q[i]));
    constexpr int shift1 = const_bits - pass1_bits;
    idct_lanes<shift1, 1 << (shift1 - 1), true>(in, ws);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) tr[c * 8 + r] = ws[r * 8 + c];
    constexpr int shift2 = const_bits + pass1_bits + 3;
    idct_lanes<shift2, (1 << (shift2 - 1)) + (128 << shift2), false>(tr, ws);
    // ws[k * 8 + r]: sample k of row r.
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) out[r * stride + k] = clamp_sample(ws[k * 8 + r]);
}

// A block whose only coefficient is DC: w × h samples of its mean.
void idct_dc_only(int dc, std::uint16_t q, int w, int h, std::uint8_t* out, std::size_t stride) {
    const int v = (clamp_input(dc * int(q)) + 4) >> 3;  // DC/8 rounded
    const std::uint8_t s = clamp_sample(v + 128);
    for (int r = 0; r < h; ++r) std::memset(out + r * stride, s, w);
}

// Reduced transforms (block sides 1, 2, 4; 8 for the other direction of a
// subsampled component): row n of table t[size] turns
// the eight coefficients of a line into output sample n, the average of
// the 8 / size full-size samples it stands for (the box average is folded
// into the cosines, so this is the full transform followed by an exact
// area average, before rounding). 13-bit fixed point, DCT scaling included.
struct ReducedTables {
    std::array<std::array<int, 64>, 9> t{};  // by size; rows n × 8 coefficients
    ReducedTables() {
        const double pi = 3.14159265358979323846;
        for (int size : {1, 2, 4, 8}) {
            const int f = 8 / size;
            for (int n = 0; n < size; ++n)
                for (int k = 0; k < 8; ++k) {
                    double sum = 0;
                    for (int j = 0; j < f; ++j) sum += std::cos((2 * (n * f + j) + 1) * k * pi / 16);
                    const double scale = (k == 0 ? std::sqrt(0.5) : 1.0) / 2 / f;
                    t[size][n * 8 + k] = int(std::lround(sum * scale * (1 << const_bits)));
                }
        }
    }
};

const ReducedTables& reduced_tables() {
    static const ReducedTables tables;
    return tables;
}

// w × h samples from one block. `lines`: coefficient rows/columns that
// may be non-zero (4 when the zig-zag run ended in the top-left 4 × 4).
void idct_reduced(const std::int16_t* coef, const std::uint16_t* q, int w, int h, int lines,
                  std::uint8_t* out, std::size_t stride) {
    const int* tv = reduced_tables().t[h].data();
    const int* th = reduced_tables().t[w].data();
    int ws[8 * 8];  // ws[n * 8 + col]: output row n of coefficient column col, ×4
    int cols = 1;   // columns up to the last one holding a coefficient
    for (int col = 0; col < lines; ++col) {
        int in[8];
        int rows = 1;  // coefficients of the column up to its last non-zero one
        for (int k = 0; k < lines; ++k) {
            in[k] = clamp_input(coef[k * 8 + col] * int(q[k * 8 + col]));
            if (in[k] != 0) rows = k + 1;
        }
        if (rows > 1 || in[0] != 0) cols = col + 1;
        for (int n = 0; n < h; ++n) {
            int sum = 0;
            for (int k = 0; k < rows; ++k) sum += tv[n * 8 + k] * in[k];
            ws[n * 8 + col] = clamp_input((sum + (1 << (const_bits - pass1_bits - 1))) >> (const_bits - pass1_bits));
        }
    }
    constexpr int shift = const_bits + pass1_bits;
    constexpr int round = (1 << (shift - 1)) + (128 << shift);
    for (int n = 0; n < h; ++n)
        for (int m = 0; m < w; ++m) {
            int sum = 0;
            for (int col = 0; col < cols; ++col) sum += th[m * 8 + col] * ws[n * 8 + col];
            out[n * stride + m] = clamp_sample((sum + round) >> shift);
        }
}

// One block's samples into the component's ring at its block position;
// `last` is the last zig-zag position that may be non-zero.
void transform_block(const std::int16_t* blk, int last, const std::uint16_t* q, Component& c,
                     int bx, int by) {
    const std::size_t stride = c.stride();
    std::uint8_t* out = c.row(by * c.block_h) + std::size_t(bx) * c.block_w;
    if (last == 0 || (c.block_w == 1 && c.block_h == 1)) {
        // The block's mean is its DC term alone.
        idct_dc_only(blk[0], q[0], c.block_w, c.block_h, out, stride);
    } else if (c.block_w < 8 || c.block_h < 8) {
        idct_reduced(blk, q, c.block_w, c.block_h, last > 9 ? 8 : 4, out, stride);
    } else if (last > 9) {
        idct_block(blk, q, out, stride);
    } else {
        // Zig-zag positions up to 9 all lie in the top-left 4 × 4.
        idct_block_sized<4>(blk, q, out, stride);
    }
}

// ---- entropy decoding of one block ----

// Baseline/sequential: returns the last zig-zag position set (0: DC only).
int decode_block_baseline(Decoder& dec, BitReader& in, Component& c, std::int16_t* blk) {
    const auto& dct = dec.dc_tables[c.dc_table];
    const auto& act = dec.ac_tables[c.ac_table];
    const int s = decode_symbol(in, dct);
    c.dc_pred = std::clamp(c.dc_pred + receive(in, s & 15), -65535, 65535);
    blk[0] = clamp16(c.dc_pred);
    int last = 0;
    for (int k = 1; k < 64; ++k) {
        const std::int32_t fast = act.fast_ac[in.peek(lookup_bits)];
        if (fast != 0) {
            in.skip(fast & 15);
            k += (fast >> 4) & 15;
            if (k > 63) break;
            blk[zigzag[k]] = std::int16_t(fast >> 8);
            last = k;
            continue;
        }
        const int rs = decode_symbol(in, act);
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) break;
            k += 15;
            continue;
        }
        k += r;
        if (k > 63) break;
        blk[zigzag[k]] = std::int16_t(receive(in, size));
        last = k;
    }
    return last;
}

void decode_dc_first(Decoder& dec, BitReader& in, Component& c, std::int16_t* blk, int al) {
    const int s = decode_symbol(in, dec.dc_tables[c.dc_table]);
    c.dc_pred = std::clamp(c.dc_pred + receive(in, s & 15), -65535, 65535);
    blk[0] = clamp16(c.dc_pred * (1 << al));
}

void decode_dc_refine(BitReader& in, std::int16_t* blk, int al) {
    if (in.get(1)) blk[0] = std::int16_t(blk[0] | (1 << al));
}

void decode_ac_first(Decoder& dec, BitReader& in, Component& c, std::int16_t* blk, int ss,
                     int se, int al) {
    if (dec.eobrun > 0) {
        --dec.eobrun;
        return;
    }
    const auto& act = dec.ac_tables[c.ac_table];
    for (int k = ss; k <= se; ++k) {
        const int rs = decode_symbol(in, act);
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) {
                dec.eobrun = (1 << r) - 1 + int(in.get(r));
                break;
            }
            k += 15;
            continue;
        }
        k += r;
        if (k > 63) break;
        blk[zigzag[k]] = clamp16(receive(in, size) * (1 << al));
    }
}

void refine_nonzero(BitReader& in, std::int16_t& coef, int p1) {
    if (in.get(1) && (coef & p1) == 0) coef = std::int16_t(coef >= 0 ? coef + p1 : coef - p1);
}

void decode_ac_refine(Decoder& dec, BitReader& in, Component& c, std::int16_t* blk, int ss,
                      int se, int al) {
    const int p1 = 1 << al;
    int k = ss;
    if (dec.eobrun == 0) {
        const auto& act = dec.ac_tables[c.ac_table];
        for (; k <= se; ++k) {
            const int rs = decode_symbol(in, act);
            int r = rs >> 4;
            const int size = rs & 15;
            int value = 0;
            if (size != 0) {
                value = in.get(1) ? p1 : -p1;
            } else if (r != 15) {
                dec.eobrun = (1 << r) + int(in.get(r));
                break;
            }
            while (k <= se) {
                std::int16_t& coef = blk[zigzag[k]];
                if (coef != 0) {
                    refine_nonzero(in, coef, p1);
                } else if (--r < 0) {
                    break;
                }
                ++k;
            }
            if (value != 0 && k <= se) blk[zigzag[k]] = std::int16_t(value);
        }
    }
    if (dec.eobrun > 0) {
        for (; k <= se; ++k) {
            std::int16_t& coef = blk[zigzag[k]];
            if (coef != 0) refine_nonzero(in, coef, p1);
        }
        --dec.eobrun;
    }
}

// ---- scans ----

struct Scan {
    std::vector<int> comps;  // indices into dec.components
    int ss = 0, se = 63, ah = 0, al = 0;
};

// Skips to just past the next restart marker; false when another marker
// (or the end) comes first.
bool next_restart(BitReader& in) {
    in.reset();
    in.at_marker = false;
    std::size_t p = in.pos;
    while (p + 1 < in.end) {
        if (in.data[p] == 0xFF && in.data[p + 1] >= 0xD0 && in.data[p + 1] <= 0xD7) {
            in.pos = p + 2;
            return true;
        }
        if (in.data[p] == 0xFF && in.data[p + 1] != 0x00 && in.data[p + 1] != 0xFF) {
            in.pos = p;
            return false;
        }
        ++p;
    }
    in.pos = in.end;
    return false;
}

void decode_one(Decoder& dec, BitReader& in, const Scan& scan, Component& c, int bx, int by) {
    std::int16_t* blk = &c.coefs[(std::size_t(by) * c.blocks_wide + bx) * 64];
    if (!dec.progressive) {
        decode_block_baseline(dec, in, c, blk);
    } else if (scan.ss == 0) {
        if (scan.ah == 0) decode_dc_first(dec, in, c, blk, scan.al);
        else decode_dc_refine(in, blk, scan.al);
    } else if (scan.ah == 0) {
        decode_ac_first(dec, in, c, blk, scan.ss, scan.se, scan.al);
    } else {
        decode_ac_refine(dec, in, c, blk, scan.ss, scan.se, scan.al);
    }
}

// Baseline single scan of all components: straight to samples.
void decode_direct(Decoder& dec, BitReader& in, Component& c, int bx, int by) {
    std::int16_t* blk = dec.block.data();  // all zero between blocks
    const int last = decode_block_baseline(dec, in, c, blk);
    transform_block(blk, last, dec.quant[c.quant].data(), c, bx, by);
    for (int k = 0; k <= last; ++k) blk[zigzag[k]] = 0;
}

// Calls fn(component, block x, block y) for every block of unit (ux, uy).
template <class Fn>
void for_each_block(Decoder& dec, const Scan& scan, int ux, int uy, Fn fn) {
    if (scan.comps.size() == 1) {
        fn(dec.components[scan.comps[0]], ux, uy);
        return;
    }
    for (int i : scan.comps) {
        Component& c = dec.components[i];
        for (int v = 0; v < c.v; ++v)
            for (int h = 0; h < c.h; ++h) fn(c, ux * c.h + h, uy * c.v + v);
    }
}

struct ScanGrid {
    int wide = 0, high = 0;
};

ScanGrid scan_grid(const Decoder& dec, const Scan& scan) {
    if (scan.comps.size() != 1) return {dec.mcus_wide, dec.mcus_high};
    const Component& c = dec.components[scan.comps[0]];
    return {(c.width + 7) / 8, (c.height + 7) / 8};
}

// A finished row of units in the one-scan case: its rows can go out.
void unit_row_done(Decoder& dec, const Scan& scan, int uy) {
    const bool single = scan.comps.size() == 1;
    for (int i : scan.comps) {
        Component& c = dec.components[i];
        c.rows_ready = (uy + 1) * (single ? c.block_h : c.block_h * c.v);
    }
    emit_ready_rows(dec);
}

// Units from `first` on were never decoded: mid-grey, and out they go.
void grey_from(Decoder& dec, const Scan& scan, long long first) {
    const ScanGrid grid = scan_grid(dec, scan);
    const long long total = (long long)grid.wide * grid.high;
    for (long long unit = first; unit < total; ++unit) {
        const int ux = int(unit % grid.wide), uy = int(unit / grid.wide);
        for_each_block(dec, scan, ux, uy, [](Component& c, int bx, int by) {
            std::uint8_t* out = c.row(by * c.block_h) + std::size_t(bx) * c.block_w;
            for (int r = 0; r < c.block_h; ++r) std::memset(out + r * c.stride(), 128, c.block_w);
        });
        if (ux == grid.wide - 1) unit_row_done(dec, scan, uy);
    }
}

// Decodes the scan's units; returns how many were decoded before the data
// ran out (all of them normally).
long long decode_units(Decoder& dec, BitReader& in, const Scan& scan) {
    for (int i : scan.comps) dec.components[i].dc_pred = 0;
    dec.eobrun = 0;
    const ScanGrid grid = scan_grid(dec, scan);
    const long long total = (long long)grid.wide * grid.high;
    int until_restart = dec.restart_interval;
    for (long long unit = 0; unit < total; ++unit) {
        if (dec.restart_interval > 0 && until_restart == 0) {
            if (!next_restart(in)) return unit;
            for (int i : scan.comps) dec.components[i].dc_pred = 0;
            dec.eobrun = 0;
            until_restart = dec.restart_interval;
        }
        const int ux = int(unit % grid.wide), uy = int(unit / grid.wide);
        if (dec.multi_scan) {
            for_each_block(dec, scan, ux, uy, [&](Component& c, int bx, int by) {
                decode_one(dec, in, scan, c, bx, by);
            });
        } else {
            for_each_block(dec, scan, ux, uy, [&](Component& c, int bx, int by) {
                decode_direct(dec, in, c, bx, by);
            });
            if (ux == grid.wide - 1) unit_row_done(dec, scan, uy);
        }
        --until_restart;
        if (in.exhausted() && (in.pos >= in.end || in.at_marker)) {
            // Out of data before the scan's end: keep what was decoded.
            const bool restart_next = in.at_marker && in.pos + 1 < in.end &&
                                      in.data[in.pos + 1] >= 0xD0 && in.data[in.pos + 1] <= 0xD7;
            if (!restart_next || dec.restart_interval == 0) return unit + 1;
        }
    }
    return total;
}

void decode_scan(Decoder& dec, BitReader& in, const Scan& scan) {
    const ScanGrid grid = scan_grid(dec, scan);
    const long long done = decode_units(dec, in, scan);
    if (done < (long long)grid.wide * grid.high) dec.complete = false;
    if (!dec.multi_scan) {
        if (done < (long long)grid.wide * grid.high) grey_from(dec, scan, done);
        dec.direct_done = true;
    }
}

std::expected<Scan, std::string> read_scan_header(Decoder& dec, ByteView seg) {
    if (!dec.frame_seen) return std::unexpected("JPEG 缺少帧头");
    if (seg.empty()) return std::unexpected("JPEG 扫描头损坏");
    const int count = seg[0];
    if (count < 1 || count > 4 || seg.size() < 1 + std::size_t(count) * 2 + 3)
        return std::unexpected("JPEG 扫描头损坏");
    Scan scan;
    for (int i = 0; i < count; ++i) {
        const int id = seg[1 + i * 2];
        auto it = std::find_if(dec.components.begin(), dec.components.end(),
                               [&](const Component& c) { return c.id == id; });
        if (it == dec.components.end()) return std::unexpected("JPEG 扫描分量无效");
        it->dc_table = seg[2 + i * 2] >> 4 & 3;
        it->ac_table = seg[2 + i * 2] & 3;
        scan.comps.push_back(int(it - dec.components.begin()));
    }
    const std::size_t p = 1 + std::size_t(count) * 2;
    scan.ss = seg[p];
    scan.se = seg[p + 1];
    scan.ah = seg[p + 2] >> 4;
    scan.al = seg[p + 2] & 15;
    if (dec.progressive) {
        if (scan.ss > 63 || scan.se > 63 || scan.ss > scan.se || scan.al > 13 ||
            (scan.ss == 0 && scan.se != 0) || (scan.ss > 0 && count != 1))
            return std::unexpected("JPEG 渐进扫描参数无效");
    }
    for (int i : scan.comps) {
        const Component& c = dec.components[i];
        const bool needs_dc = !dec.progressive || (scan.ss == 0 && scan.ah == 0);
        const bool needs_ac = !dec.progressive || scan.ss > 0;
        if ((needs_dc && !dec.dc_tables[c.dc_table].defined) ||
            (needs_ac && !dec.ac_tables[c.ac_table].defined))
            return std::unexpected("JPEG 缺少 Huffman 表");
    }
    return scan;
}

void start_scan(Decoder& dec, const Scan& scan) {
    // One baseline scan holding every component goes straight to samples;
    // anything else keeps coefficients until the end.
    if (!dec.multi_scan && (dec.progressive || scan.comps.size() != dec.components.size())) {
        dec.multi_scan = true;
        for (auto& c : dec.components)
            c.coefs.assign(std::size_t(c.blocks_wide) * c.blocks_high * 64, 0);
    }
}

// Multi-scan images: transformed one MCU row at a time into the ring.
void transform_coefficients(Decoder& dec) {
    for (int m = 0; m < dec.mcus_high; ++m) {
        for (auto& c : dec.components) {
            const auto& q = dec.quant[c.quant];
            for (int by = m * c.v; by < (m + 1) * c.v; ++by)
                for (int bx = 0; bx < c.blocks_wide; ++bx)
                    transform_block(&c.coefs[(std::size_t(by) * c.blocks_wide + bx) * 64], 63,
                                    q.data(), c, bx, by);
            c.rows_ready = (m + 1) * c.block_h * c.v;
        }
        emit_ready_rows(dec);
    }
}

// ---- upsampling and colour ----

// Vertical 2:1: three parts of the nearer source row, one of the farther
// (×4 scale); 1:1 rows are just scaled by 4.
void vertical_sums(const Component& c, int ratio, int y, std::uint16_t* sums) {
    if (ratio == 1) {
        const std::uint8_t* a = c.row(y);
        for (int x = 0; x < c.out_width; ++x) sums[x] = std::uint16_t(a[x] * 4);
        return;
    }
    const int near = std::min(y / 2, c.out_height - 1);
    const int far = std::clamp(y % 2 ? near + 1 : near - 1, 0, c.out_height - 1);
    const std::uint8_t* a = c.row(near);
    const std::uint8_t* b = c.row(far);
    for (int x = 0; x < c.out_width; ++x) sums[x] = std::uint16_t(a[x] * 3 + b[x]);
}

// Horizontal 2:1 over the ×4 sums, the same three-to-one blend.
void horizontal_double(const std::uint16_t* s, int in_len, std::uint8_t* out, std::uint32_t width) {
    const int pairs = std::min(in_len, int(width / 2));
    for (int i = 0; i < pairs; ++i) {
        const int left = s[i > 0 ? i - 1 : 0];
        const int right = s[i + 1 < in_len ? i + 1 : i];
        const int mid = s[i] * 3;
        out[2 * i] = std::uint8_t((mid + left + 8) >> 4);
        out[2 * i + 1] = std::uint8_t((mid + right + 7) >> 4);
    }
    if (width % 2 && pairs < in_len)  // odd width: the last pixel's left half
        out[width - 1] = std::uint8_t((s[pairs] * 3 + s[pairs > 0 ? pairs - 1 : 0] + 8) >> 4);
}

// Row y of component i at full resolution: in the ring itself when the
// component is not subsampled, else built in `out` (width samples).
const std::uint8_t* component_row(Decoder& dec, int i, int y, std::uint8_t* out) {
    const Component& c = dec.components[i];
    const bool full_h = c.up_h == 1, full_v = c.up_v == 1;
    if (full_h && full_v) return c.row(y);
    const bool double_h = c.up_h == 2, double_v = c.up_v == 2;
    if ((full_h || double_h) && (full_v || double_v)) {
        std::uint16_t* sums = dec.sums.data();
        vertical_sums(c, full_v ? 1 : 2, y, sums);
        if (double_h) {
            horizontal_double(sums, c.out_width, out, dec.out_width);
        } else {
            for (std::uint32_t x = 0; x < dec.out_width; ++x) out[x] = std::uint8_t((sums[x] + 2) >> 2);
        }
        return out;
    }
    // Other ratios: each source sample repeated over the pixels it covers.
    const int sy = std::min(c.up_v == 1   ? y
                            : c.up_v == 2 ? y / 2
                                          : int(std::uint64_t(y) * c.v / dec.max_v),
                            c.out_height - 1);
    const std::uint8_t* row = c.row(sy);
    const std::vector<int>& sx = dec.source_x[i];
    for (std::uint32_t x = 0; x < dec.out_width; ++x) out[x] = row[sx[x]];
    return out;
}

// The first image row that component c cannot yet supply.
std::uint32_t rows_available(const Decoder& dec, const Component& c) {
    if (c.rows_ready >= c.out_height) return dec.out_height;
    std::uint64_t limit;
    if (c.up_v == 1) limit = std::uint64_t(c.rows_ready);
    else if (c.up_v == 2) limit = std::uint64_t(std::max(0, 2 * c.rows_ready - 2));
    else limit = std::uint64_t(c.rows_ready) * dec.max_v / c.v;
    return std::uint32_t(std::min<std::uint64_t>(limit, dec.out_height));
}

struct YccTables {
    std::array<int, 256> cr_r, cb_b, cr_g, cb_g;
    std::array<std::uint8_t, 1024> limit;  // index v + 384 -> v clamped to 0..255
    YccTables() {
        for (int i = 0; i < 1024; ++i) limit[i] = std::uint8_t(std::clamp(i - 384, 0, 255));
        for (int i = 0; i < 256; ++i) {
            const int x = i - 128;
            cr_r[i] = int(1.40200 * 65536 * x + 32768) >> 16;
            cb_b[i] = int(1.77200 * 65536 * x + 32768) >> 16;
            cr_g[i] = -int(0.71414 * 65536) * x;
            cb_g[i] = -int(0.34414 * 65536) * x + 32768;
        }
    }
};

const YccTables& ycc_tables() {
    static const YccTables tables;
    return tables;
}

void ycc_to_rgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                std::uint8_t* out, int stride, std::uint32_t width, bool invert) {
    const YccTables& t = ycc_tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const int yy = y[x];
        int r = yy + t.cr_r[cr[x]];
        int g = yy + ((t.cb_g[cb[x]] + t.cr_g[cr[x]]) >> 16);
        int b = yy + t.cb_b[cb[x]];
        if (invert) {
            r = 255 - r;
            g = 255 - g;
            b = 255 - b;
        }
        // r, g, b stay within -227..482, inside the limit table.
        out[x * stride] = t.limit[r + 384];
        out[x * stride + 1] = t.limit[g + 384];
        out[x * stride + 2] = t.limit[b + 384];
    }
}

bool wants_transform(const Decoder& dec, const JpegOptions& options) {
    const std::size_t n = dec.components.size();
    if (n < 3) return false;
    if (dec.adobe_transform >= 0) return dec.adobe_transform != 0;
    if (options.colour_transform) return *options.colour_transform != 0;
    if (n == 3) {
        // Component ids 'R','G','B' mark plain RGB data.
        const auto& c = dec.components;
        return !(c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B');
    }
    return false;
}

void start_output(Decoder& dec, const JpegOptions& options) {
    const int n = int(dec.components.size());
    const std::uint32_t width = dec.out_width;
    dec.image = JpegImage{width, dec.out_height, n, {}, true};
    dec.row_sink = options.row_sink;
    if (dec.row_sink) dec.sink_row.resize(std::size_t(width) * n);
    else dec.image.samples.resize(std::size_t(width) * dec.out_height * n);
    dec.transform = wants_transform(dec, options);
    int widest = 0;
    for (const auto& c : dec.components) {
        widest = std::max(widest, int(c.stride()));
        std::vector<int> sx(width);
        for (std::uint32_t x = 0; x < width; ++x)
            sx[x] = std::min(c.up_h == 1   ? int(x)
                             : c.up_h == 2 ? int(x / 2)
                                           : int(std::uint64_t(x) * c.h / dec.max_h),
                             c.out_width - 1);
        dec.source_x.push_back(std::move(sx));
    }
    dec.rows.assign(n, std::vector<std::uint8_t>(width));
    dec.sums.resize(std::size_t(widest) + 8);
}

void emit_ready_rows(Decoder& dec) {
    std::uint32_t limit = dec.out_height;
    for (const auto& c : dec.components) limit = std::min(limit, rows_available(dec, c));
    const int n = int(dec.components.size());
    const std::uint32_t width = dec.out_width;
    for (; dec.next_row < limit; ++dec.next_row) {
        const std::uint32_t y = dec.next_row;
        const std::uint8_t* rows[4] = {};
        for (int i = 0; i < n; ++i) rows[i] = component_row(dec, i, int(y), dec.rows[i].data());
        std::uint8_t* out = dec.row_sink ? dec.sink_row.data() : &dec.image.samples[std::size_t(y) * width * n];
        if (dec.transform) {
            ycc_to_rgb(rows[0], rows[1], rows[2], out, n, width, n == 4);
            if (n == 4)
                for (std::uint32_t x = 0; x < width; ++x) out[x * 4 + 3] = rows[3][x];
        } else if (n == 1) {
            std::memcpy(out, rows[0], width);
        } else {
            for (std::uint32_t x = 0; x < width; ++x)
                for (int i = 0; i < n; ++i) out[x * n + i] = rows[i][x];
        }
        if (dec.row_sink) dec.row_sink(y, out);
    }
}

void read_app14(Decoder& dec, ByteView seg) {
    if (seg.size() >= 12 && std::memcmp(seg.data(), "Adobe", 5) == 0)
        dec.adobe_transform = seg[11];
}

// The segments up to the first scan (or the end); stops after the frame
// header when `header_only`.
struct Marker {
    int code = 0;
    ByteView body;
    std::size_t next = 0;
};

std::optional<Marker> next_marker(ByteView data, std::size_t p) {
    while (p + 1 < data.size() && !(data[p] == 0xFF && data[p + 1] != 0xFF && data[p + 1] != 0))
        ++p;
    if (p + 1 >= data.size()) return std::nullopt;
    Marker m;
    m.code = data[p + 1];
    p += 2;
    if (m.code == 0xD8 || m.code == 0xD9 || (m.code >= 0xD0 && m.code <= 0xD7) || m.code == 0x01) {
        m.next = p;
        return m;
    }
    if (p + 2 > data.size()) return std::nullopt;
    const std::size_t length = read_u16(data, p);
    if (length < 2 || p + length > data.size()) return std::nullopt;
    m.body = data.subspan(p + 2, length - 2);
    m.next = p + length;
    return m;
}

std::expected<void, std::string> read_frame_marker(Decoder& dec, const Marker& m,
                                                    std::uint64_t max_samples) {
    if (m.code == 0xC0 || m.code == 0xC1 || m.code == 0xC2) {
        dec.progressive = m.code == 0xC2;
        return read_frame(dec, m.body, max_samples);
    }
    return std::unexpected("不支持的 JPEG 编码方式");
}

bool is_frame_marker(int code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

}  // namespace

std::expected<JpegInfo, std::string> read_jpeg_info(ByteView data) {
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return std::unexpected("不是 JPEG 数据");
    Decoder dec;
    std::size_t p = 2;
    while (auto m = next_marker(data, p)) {
        if (is_frame_marker(m->code)) {
            auto ok = read_frame_marker(dec, *m, ~std::uint64_t(0));
            if (!ok) return std::unexpected(ok.error());
            return JpegInfo{dec.width, dec.height, int(dec.components.size()), dec.progressive};
        }
        if (m->code == 0xD9 || m->code == 0xDA) break;
        p = m->next;
    }
    return std::unexpected("JPEG 缺少帧头");
}

std::expected<JpegImage, std::string> decode_jpeg(ByteView data, const JpegOptions& options) {
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return std::unexpected("不是 JPEG 数据");
    Decoder dec;
    dec.data = data;
    dec.block_size = 8 >> std::clamp(options.scale_shift, 0, 3);
    std::size_t p = 2;
    bool any_scan = false;
    while (true) {
        auto m = next_marker(data, p);
        if (!m) {
            dec.complete = false;  // no end marker: the data was cut
            break;
        }
        p = m->next;
        std::expected<void, std::string> ok;
        if (m->code == 0xD9) break;
        if (m->code == 0xDB) ok = read_quant_tables(dec, m->body);
        else if (m->code == 0xC4) ok = read_huffman_tables(dec, m->body);
        else if (m->code == 0xDD && m->body.size() >= 2) dec.restart_interval = read_u16(m->body, 0);
        else if (m->code == 0xEE) read_app14(dec, m->body);
        else if (is_frame_marker(m->code)) ok = read_frame_marker(dec, *m, options.max_samples);
        else if (m->code == 0xDA) {
            auto scan = read_scan_header(dec, m->body);
            if (!scan) {
                if (!any_scan) return std::unexpected(scan.error());
                dec.complete = false;
                break;
            }
            if (dec.direct_done) break;  // the image is out; later scans add nothing
            if (!any_scan) start_output(dec, options);
            start_scan(dec, *scan);
            BitReader in{data.data(), p, data.size()};
            decode_scan(dec, in, *scan);
            any_scan = true;
            p = in.pos;
        }
        if (!ok) {
            if (!any_scan) return std::unexpected(ok.error());
            dec.complete = false;
            break;
        }
    }
    if (!any_scan) return std::unexpected("JPEG 没有图像数据");
    if (dec.multi_scan) transform_coefficients(dec);
    dec.image.complete = dec.complete;
    return std::move(dec.image);
}

std::expected<Bytes, std::string> dct_filter(ByteView data, const Dictionary* params) {
    JpegOptions options;
    if (params)
        if (const Object* ct = get(*params, "ColorTransform"))
            if (const auto v = as_integer(*ct)) options.colour_transform = int(*v != 0);
    auto image = decode_jpeg(data, options);
    if (!image) return std::unexpected(image.error());
    return std::move(image->samples);
}

}  // namespace zoror
