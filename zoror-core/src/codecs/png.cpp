#include "codecs/png.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zoror {
namespace {

// CRC-32 (reflected polynomial 0xEDB88320), sixteen bytes per step: table k
// holds the CRC of a byte followed by k zero bytes, so the sixteen lookups
// of one step are independent of each other.
constexpr std::size_t kCrcSlices = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, kCrcSlices>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < kCrcSlices; ++k)
        for (std::size_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = make_crc_tables();

// Adler-32 sums are reduced modulo 65521 only once per chunk. Within a chunk
// 32 lanes keep their own byte sums (a) and sums of running sums (p), which
// the compiler can vectorise and which stay far below 2^32 over a chunk of
// 128 steps.
constexpr std::uint32_t kAdlerMod = 65521;
constexpr std::size_t kAdlerLanes = 32;
constexpr std::size_t kAdlerChunk = kAdlerLanes * 128;

void put_be32(std::uint8_t* out, std::uint32_t v) {
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
}

void put_le16(std::uint8_t* out, std::uint16_t v) {
    out[0] = std::uint8_t(v);
    out[1] = std::uint8_t(v >> 8);
}

constexpr std::size_t kBlockMax = 65535;
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Hands out the raw image data (a filter byte 0 before each row of pixels)
// piece by piece, straight from the canvas.
class RawRows {
public:
    explicit RawRows(const Canvas& canvas)
        : pixels_(canvas.rgba.data()),
          available_(canvas.rgba.size()),
          row_bytes_(std::size_t(canvas.width) * 4) {}

    // Writes the next `size` raw bytes to `out`.
    void copy(std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            if (in_row_ == 0) {
                *out++ = 0;  // filter type None
                --size;
                in_row_ = 1;
                continue;
            }
            std::size_t done = in_row_ - 1;
            std::size_t take = std::min(size, row_bytes_ - done);
            copy_pixels(out, row_start_ + done, take);
            out += take;
            size -= take;
            in_row_ += take;
            if (in_row_ == row_bytes_ + 1) {
                in_row_ = 0;
                row_start_ += row_bytes_;
            }
        }
    }

private:
    // A canvas whose buffer is shorter than its size says reads as zeros
    // beyond the end rather than out of bounds.
    void copy_pixels(std::uint8_t* out, std::size_t from, std::size_t size) const {
        std::size_t present = from < available_ ? std::min(size, available_ - from) : 0;
        if (present > 0) std::memcpy(out, pixels_ + from, present);
        if (present < size) std::memset(out + present, 0, size - present);
    }

    const std::uint8_t* pixels_;
    std::size_t available_;
    std::size_t row_bytes_;
    std::size_t row_start_ = 0;
    std::size_t in_row_ = 0;  // 0: filter byte next; k: k - 1 pixel bytes done
};

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = ~crc;
    while (size >= kCrcSlices) {
        c ^= std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
             std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
        c = kCrc[15][c & 0xFF] ^ kCrc[14][(c >> 8) & 0xFF] ^ kCrc[13][(c >> 16) & 0xFF] ^
            kCrc[12][c >> 24] ^ kCrc[11][data[4]] ^ kCrc[10][data[5]] ^ kCrc[9][data[6]] ^
            kCrc[8][data[7]] ^ kCrc[7][data[8]] ^ kCrc[6][data[9]] ^ kCrc[5][data[10]] ^
            kCrc[4][data[11]] ^ kCrc[3][data[12]] ^ kCrc[2][data[13]] ^ kCrc[1][data[14]] ^
            kCrc[0][data[15]];
        data += kCrcSlices;
        size -= kCrcSlices;
    }
    while (size-- > 0) c = kCrc[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
    std::uint64_t s1 = adler & 0xFFFF;
    std::uint64_t s2 = adler >> 16;
    while (size >= kAdlerLanes) {
        std::size_t n = std::min(size, kAdlerChunk) / kAdlerLanes * kAdlerLanes;
        std::uint32_t a[kAdlerLanes] = {};
        std::uint32_t p[kAdlerLanes] = {};
        for (std::size_t i = 0; i < n; i += kAdlerLanes) {
            for (std::size_t k = 0; k < kAdlerLanes; ++k) {
                a[k] += data[i + k];
                p[k] += a[k];
            }
        }
        // Byte j of the chunk enters s2 with weight n - j.
        std::uint64_t sum_a = 0, sum_p = 0, lane_weighted = 0;
        for (std::size_t k = 0; k < kAdlerLanes; ++k) {
            sum_a += a[k];
            sum_p += p[k];
            lane_weighted += std::uint64_t(k) * a[k];
        }
        s2 = (s2 + n * s1 + kAdlerLanes * sum_p - lane_weighted) % kAdlerMod;
        s1 = (s1 + sum_a) % kAdlerMod;
        data += n;
        size -= n;
    }
    for (; size > 0; --size) {
        s1 += *data++;
        s2 += s1;
    }
    return std::uint32_t((s2 % kAdlerMod) << 16 | (s1 % kAdlerMod));
}

Bytes encode_png(const Canvas& canvas) {
    const std::size_t raw_size = std::size_t(canvas.height) * (1 + std::size_t(canvas.width) * 4);
    const std::size_t blocks = raw_size == 0 ? 1 : (raw_size + kBlockMax - 1) / kBlockMax;
    const std::size_t zlib_size = 2 + 5 * blocks + raw_size + 4;
    Bytes png(8 + (12 + 13) + (12 + zlib_size) + 12);
    std::uint8_t* out = png.data();

    std::memcpy(out, kSignature, 8);
    out += 8;

    put_be32(out, 13);
    std::memcpy(out + 4, "IHDR", 4);
    put_be32(out + 8, canvas.width);
    put_be32(out + 12, canvas.height);
    out[16] = 8;  // bit depth
    out[17] = 6;  // truecolour with alpha
    out[18] = out[19] = out[20] = 0;  // compression, filter, interlace
    put_be32(out + 21, crc32_update(0, out + 4, 17));
    out += 25;

    put_be32(out, std::uint32_t(zlib_size));
    std::memcpy(out + 4, "IDAT", 4);
    out[8] = 0x78;
    out[9] = 0x9C;
    std::uint32_t crc = crc32_update(0, out + 4, 6);
    out += 10;

    // Each block is copied, summed and checksummed while it is still in cache.
    RawRows rows(canvas);
    std::uint32_t adler = 1;
    std::size_t left = raw_size;
    do {
        const std::size_t len = std::min(left, kBlockMax);
        left -= len;
        out[0] = left == 0 ? 1 : 0;  // BFINAL, BTYPE 00
        put_le16(out + 1, std::uint16_t(len));
        put_le16(out + 3, std::uint16_t(~len));
        rows.copy(out + 5, len);
        adler = adler32_update(adler, out + 5, len);
        crc = crc32_update(crc, out, 5 + len);
        out += 5 + len;
    } while (left > 0);
    put_be32(out, adler);
    crc = crc32_update(crc, out, 4);
    put_be32(out + 4, crc);
    out += 8;

    put_be32(out, 0);
    std::memcpy(out + 4, "IEND", 4);
    put_be32(out + 8, crc32_update(0, out + 4, 4));
    return png;
}

}  // namespace zoror
