/*
 * Checks the PNG encoder byte by byte and then through independent decoders. Canvases with a known
 * pattern are encoded, the file is split into chunks, and the IDAT stream is walked as stored
 * deflate blocks whose joined contents must equal the filtered rows. The same output is then
 * inflated by zlib and decoded by libpng, so a mistake shared by encoder and test would still
 * show. The checksum routines are compared with zlib's on their own.
 */
#include "codecs/png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

namespace zoror {
namespace {

// Reads big-endian, as PNG lengths, CRCs and the Adler-32 trailer are stored. The caller
// guarantees four bytes from at. Each byte is widened before its shift, because a promoted int
// would overflow at 24 bits for values from 128 up.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Owns copies of its bytes, so it stays valid after the PNG is gone.
struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into its chunks, checking each CRC with zlib's.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> chunks;
    // Chunks begin after the 8-byte signature; each then takes 12 bytes of length, type and CRC
    // besides its data.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(png, at);
        EXPECT_LE(at + 12 + length, png.size());
        // A failed EXPECT does not stop the function, so this break keeps the reads below inside
        // the buffer.
        if (at + 12 + length > png.size()) break;
        const std::uint32_t crc = be32(png, at + 8 + length);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the size 4 + length.
        EXPECT_EQ(crc, ::crc32(0, png.data() + at + 4, 4 + length));
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    // Fewer than 12 trailing bytes end the loop quietly and are caught here.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// A canvas with every byte different from its neighbours, alpha included.
Canvas patterned_canvas(std::uint32_t width, std::uint32_t height) {
    Canvas canvas = make_canvas(width, height);
    // Multiplying by 131 alone repeats every 256 bytes; the second term moves the pattern by 7
    // every 512 bytes, so distant rows differ too. Bytes 0, 1 and 2 become 0, 131 and 6, and byte
    // 512 becomes 7.
    for (std::size_t i = 0; i < canvas.rgba.size(); ++i)
        canvas.rgba[i] = std::uint8_t(i * 131 + (i >> 9) * 7);
    return canvas;
}

// Builds what the IDAT stream must inflate to: each row is preceded by filter type 0, meaning
// unfiltered. A 1 by 1 canvas gives 5 bytes, and a width of 0 still gives one byte per row.
Bytes raw_rows(const Canvas& canvas) {
    Bytes raw;
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
        raw.push_back(0);
        auto row = canvas.rgba.begin() + std::ptrdiff_t(y) * canvas.width * 4;
        raw.insert(raw.end(), row, row + std::ptrdiff_t(canvas.width) * 4);
    }
    return raw;
}

TEST(EncodePng, WhitePixelIsTheKnownFile) {
    const Bytes png = encode_png(make_canvas(1, 1));
    // 8 for the signature, 25 for IHDR, 28 for IDAT with its 16 data bytes, and 12 for IEND.
    ASSERT_EQ(png.size(), 73u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
    const std::vector<Chunk> chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Width 1, height 1, 8 bits per sample, colour type 6 (RGBA), then the default compression and
    // filter methods and no interlacing.
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    // After the zlib header come a final stored block of length 5, its complement 0xFFFA, the
    // filter byte and four 0xFF. The Adler-32 sums over those five bytes are 1021 (0x03FD) and
    // 2555 (0x09FB), with the larger one written first.
    EXPECT_EQ(chunks[1].data, (Bytes{0x78, 0x9C, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0x09, 0xFB, 0x03, 0xFD}));
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
}

struct BlockCase {
    std::uint32_t width, height;
    std::vector<std::size_t> lengths;  // stored block lengths, last one final
};

TEST(EncodePng, StoredBlocksSplitAt65535) {
    // Raw size is height * (1 + 4 * width), so a width of 1 gives 5 bytes per row: 13107 rows fill
    // one block exactly and 13108 leave 5 bytes over. A width of 0 leaves only filter bytes, which
    // lets the size reach 65536.
    const BlockCase cases[] = {
        {1, 1, {5}},
        {1, 13107, {65535}},            // raw data of exactly 65535 bytes
        {0, 65536, {65535, 1}},         // 65536 bytes: the second block holds one
        {1, 13108, {65535, 5}},
        {918, 1188, std::vector<std::size_t>(66, 65535)},  // completed below
    };
    // Taken by value because the last case gets its final length appended.
    for (BlockCase c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::size_t raw_size = std::size_t(c.height) * (1 + 4 * std::size_t(c.width));
        // 1188 rows of 3673 bytes make 4363524, which leaves 38214 after 66 full blocks.
        if (c.width == 918) c.lengths.push_back(raw_size - 66 * 65535);
        const Canvas canvas = patterned_canvas(c.width, c.height);
        const Bytes png = encode_png(canvas);
        const std::size_t blocks = c.lengths.size();
        // Within the IDAT term, 12 is the chunk framing, 2 the zlib header, 5 the header of each
        // stored block and 4 the Adler-32.
        EXPECT_EQ(png.size(), 8 + 25 + (12 + 2 + 5 * blocks + raw_size + 4) + 12);
        const std::vector<Chunk> chunks = chunks_of(png);
        ASSERT_EQ(chunks.size(), 3u);
        const Bytes& z = chunks[1].data;
        ASSERT_EQ(z.size(), 2 + 5 * blocks + raw_size + 4);
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x9C);
        std::size_t at = 2;
        Bytes stored;
        for (std::size_t i = 0; i < blocks; ++i) {
            const bool last = i + 1 == blocks;
            // A stored block has type bits 00, so with the padding its first byte is just the
            // final flag.
            EXPECT_EQ(z[at], last ? 1 : 0);
            // Deflate stores these lengths little-endian, unlike the numbers be32 reads.
            const std::size_t len = z[at + 1] | z[at + 2] << 8;
            const std::size_t nlen = z[at + 3] | z[at + 4] << 8;
            EXPECT_EQ(len, c.lengths[i]);
            EXPECT_EQ(nlen, ~len & 0xFFFF);
            stored.insert(stored.end(), z.begin() + at + 5, z.begin() + at + 5 + len);
            at += 5 + len;
        }
        EXPECT_EQ(stored, raw_rows(canvas));
        EXPECT_EQ(be32(z, at), ::adler32(1, stored.data(), uInt(stored.size())));
        // zlib inflates the stream back to the raw rows and checks Adler-32.
        Bytes inflated(raw_size + 1);
        // Goes in as the capacity and comes out as the count written. The spare byte lets a stream
        // that is one byte too long appear as a size difference in the comparison below.
        uLongf inflated_size = uLongf(inflated.size());
        ASSERT_EQ(::uncompress(inflated.data(), &inflated_size, z.data(), uLong(z.size())), Z_OK);
        inflated.resize(inflated_size);
        EXPECT_EQ(inflated, stored);
    }
}

// libpng decodes the file back to exactly the canvas, alpha unpremultiplied.
TEST(EncodePng, LibpngReadsBackTheCanvas) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {3, 2}, {1, 13108}, {300, 200}, {918, 1188}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Canvas canvas = patterned_canvas(width, height);
        const Bytes png = encode_png(canvas);
        png_image image;
        // The simplified libpng API needs a zeroed struct with its version set before the first
        // call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()))
            << image.message;
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format.
        image.format = PNG_FORMAT_RGBA;
        Bytes pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            << image.message;
        EXPECT_EQ(pixels, canvas.rgba);
    }
}

TEST(Checksums, MatchZlibAcrossLengthsAndSplits) {
    Bytes data(70000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 2654435761u >> 13);
    // The lengths straddle 16 and 4096 and include 0. 5552 is the most bytes zlib's Adler-32 sums
    // before it must reduce them in 32 bits.
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 5552, 65535, 70000};
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        EXPECT_EQ(crc32_update(0, data.data(), n), ::crc32(0, data.data(), uInt(n)));
        EXPECT_EQ(adler32_update(1, data.data(), n), ::adler32(1, data.data(), uInt(n)));
        // Continuing from a finished value equals one pass over the whole.
        const std::size_t half = n / 3;
        EXPECT_EQ(crc32_update(crc32_update(0, data.data(), half), data.data() + half, n - half),
                  ::crc32(0, data.data(), uInt(n)));
        EXPECT_EQ(adler32_update(adler32_update(1, data.data(), half), data.data() + half, n - half),
                  ::adler32(1, data.data(), uInt(n)));
    }
    // All 0xFF bytes are the largest sums the deferred reduction must hold.
    const Bytes ones(70000, 0xFF);
    EXPECT_EQ(adler32_update(1, ones.data(), ones.size()), ::adler32(1, ones.data(), uInt(ones.size())));
}

}  // namespace
}  // namespace zoror
