/*
 * Checks the DEFLATE encoder by decoding its output again and by comparing its size with zlib's.
 * Our own decoder reads the raw form and zlib reads the wrapped one, so a mistake shared by our
 * encoder and decoder still shows. Huffman code lengths are tested separately, as plain numbers.
 * Inputs come from fixed formulas and seeds, so a failing case can be repeated.
 */
#include "codecs/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "codecs/huffman_code.hpp"
#include "codecs/inflate.hpp"

namespace zoror {
namespace {

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The standard fixes the sequence of mt19937, so a seed names the same bytes on every platform.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// Page-content-like text: repeats at many distances, some long runs.
Bytes content_like(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "BT /F1 12 Tf " + std::to_string(72 + i % 400) + " " + std::to_string(700 - (i * 7) % 650) +
                " Td (Line " + std::to_string(i) + " of the text) Tj ET\n";
    // The loop stops after the first whole line that reaches the size; cutting that line makes the
    // length exact.
    text.resize(size);
    return text_bytes(text);
}

Bytes zlib_inflate(const Bytes& compressed, std::size_t expected) {
    // One spare byte lets an output that is one byte too long come back and fail the comparison,
    // and gives the empty case a real buffer.
    Bytes out(expected + 1);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), compressed.size()), Z_OK);
    out.resize(size);
    return out;
}

struct Case {
    const char* name;
    Bytes data;
};

// Every case decodes to its input through our inflate and through zlib.
TEST(Deflate, RoundTripsThroughBothDecoders) {
    Bytes two_symbols(100000);
    // 7919 leaves 2 modulo 13, so the pattern repeats every 13 bytes as aaabbbbaaabbb.
    for (std::size_t i = 0; i < two_symbols.size(); ++i) two_symbols[i] = (i * 7919 % 13) < 6 ? 'a' : 'b';
    Bytes half_random = random_bytes(70000, 2);
    half_random.resize(140000, 0x20);
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0, 0}},
        {"one long run", Bytes(300000, 0x55)},
        {"short text", text_bytes("Hello, hello, hello world")},
        {"content stream", content_like(400000)},
        {"random (stored blocks)", random_bytes(200000, 1)},
        {"random then run", half_random},
        {"two symbols, long", two_symbols},
        {"every byte value", [] { Bytes b; for (int r = 0; r < 40; ++r) for (int v = 0; v < 256; ++v) b.push_back(std::uint8_t(v)); return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes raw = deflate_raw(c.data);
        const auto ours = inflate_raw(raw, c.data.size() + 16);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        EXPECT_EQ(*ours, c.data);
        const Bytes wrapped = zlib_compress(c.data);
        EXPECT_EQ(zlib_inflate(wrapped, c.data.size()), c.data);
    }
}

TEST(Deflate, StaysCloseToZlibBestOnRepetitiveAndRandomData) {
    // Not a speed figure: a ratio far off zlib's means matching or block
    // coding is broken even when the output still decodes.
    const Case cases[] = {{"content stream", content_like(300000)}, {"random", random_bytes(100000, 3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uLongf bound = compressBound(c.data.size());
        Bytes reference(bound);
        ASSERT_EQ(compress2(reference.data(), &bound, c.data.data(), c.data.size(), 9), Z_OK);
        // By now compress2 has replaced the capacity in bound with the size it wrote. The
        // allowance is 2% plus 16 bytes: a reference of 100000 permits 102016.
        EXPECT_LE(zlib_compress(c.data).size(), bound + bound / 50 + 16);
    }
}

TEST(HuffmanCode, LimitedLengthsFormCompleteCodesWithinTheLimit) {
    // Fibonacci frequencies make the unlimited code as deep as there are symbols.
    std::vector<std::uint32_t> fibonacci{1, 1};
    while (fibonacci.size() < 30) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    const struct {
        const char* name;
        std::vector<std::uint32_t> frequencies;
        int limit;
    } cases[] = {
        {"fibonacci, limit 15", fibonacci, 15},
        {"fibonacci, limit 7", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
        {"uniform", std::vector<std::uint32_t>(256, 5), 16},
        {"with unused symbols", {0, 3, 0, 0, 9, 1, 0}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lengths = limited_code_lengths(c.frequencies, c.limit);
        // The Kraft sum adds 2^-length over the used symbols. Below 1 some bit patterns decode to
        // nothing, above 1 no prefix code exists. Frequencies 3, 9 and 1 give lengths 2, 1 and 2,
        // and 1/4 + 1/2 + 1/4 = 1.
        double kraft = 0;
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_EQ(lengths[s] == 0, c.frequencies[s] == 0);
            EXPECT_LE(lengths[s], c.limit);
            if (lengths[s]) kraft += std::ldexp(1.0, -lengths[s]);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
}

}  // namespace
}  // namespace zoror
