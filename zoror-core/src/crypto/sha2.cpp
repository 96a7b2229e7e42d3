/*
 * Computes SHA-2 digests of a byte view held whole in memory. Each public function picks starting
 * state words, and a shared padding routine feeds the data block by block to a 32-bit or 64-bit
 * compression function that updates those words in place. The final words are then written out as
 * big-endian bytes. SHA-384 and SHA-512 share one path and differ only in their starting words and
 * in how much of the state they output. Nothing is kept between calls; the only shared data are
 * the constant tables.
 */
#include "crypto/sha2.hpp"

#include <cstring>

namespace zoror {

namespace {

// One constant per round, read by round index, so the order matters. Each equals the upper half of
// the k512 entry at the same index.
constexpr std::uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint64_t k512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Word must be unsigned so that the right shift brings in zeros, and n must stay between 1 and the
// width minus 1: with n = 0 the left shift would be by the full width, which is undefined.
template <typename Word>
Word rotr(Word x, int n) { return (x >> n) | (x << (sizeof(Word) * 8 - n)); }

// Assembles the word byte by byte, so neither the alignment of p nor the machine's byte order
// matters: 01 02 03 04 gives 0x01020304.
template <typename Word>
Word load_be(const std::uint8_t* p) {
    Word value = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) value = (value << 8) | p[i];
    return value;
}

void compress256(std::uint32_t h[8], const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be<std::uint32_t>(block + 4 * i);
    // Each new word reads entries 2, 7, 15 and 16 places back, so the schedule has to be filled in
    // ascending order. Sums wrap modulo 2^32.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The assignments run left to right, each taking its neighbour's value from before the
        // round. Reordering them breaks this: e needs the old d, and a must be overwritten last.
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    // Adding to the old state, rather than replacing it, carries the result of earlier blocks into
    // the next one.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Same structure as compress256, but with 128-byte blocks, 80 rounds and its own rotation and
// shift amounts, which cannot be swapped with the 32-bit ones.
void compress512(std::uint64_t h[8], const std::uint8_t* block) {
    std::uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be<std::uint64_t>(block + 8 * i);
    for (int i = 16; i < 80; ++i) {
        const std::uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        const std::uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 80; ++i) {
        const std::uint64_t t1 = k + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + k512[i] + w[i];
        const std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Merkle-Damgard over blocks of Block bytes with a big-endian bit length in
// the last `LengthBytes` bytes.
template <std::size_t Block, std::size_t LengthBytes, typename Word, typename Compress>
void digest(ByteView data, Word h[8], Compress compress) {
    const std::size_t whole = data.size() - data.size() % Block;
    for (std::size_t at = 0; at < whole; at += Block) compress(h, data.data() + at);
    // Two blocks are enough for the largest remainder plus padding. The zero fill also supplies
    // the upper eight bytes of the 16-byte length field, which are not written below.
    std::uint8_t tail[2 * Block] = {};
    const std::size_t rest = data.size() - whole;
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (rest) std::memcpy(tail, data.data() + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the length must fit behind the remainder. With 64-byte blocks, 55
    // leftover bytes put the marker at 55 and the length at 56 to 63; 56 leftover bytes need a
    // second block.
    const std::size_t blocks = rest < Block - LengthBytes ? 1 : 2;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // Lowest byte goes last: three bytes of input are 24 bits, so the final byte is 0x18.
    for (int i = 0; i < 8; ++i) tail[blocks * Block - 1 - i] = std::uint8_t(bits >> (8 * i));
    for (std::size_t i = 0; i < blocks; ++i) compress(h, tail + Block * i);
}

// N may be smaller than the state, which cuts off the trailing words, but must not exceed eight
// words. With 32-bit words, byte 5 comes from h[1] shifted right by 16.
template <std::size_t N, typename Word>
std::array<std::uint8_t, N> store_be(const Word h[8]) {
    std::array<std::uint8_t, N> out;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = std::uint8_t(h[i / sizeof(Word)] >> (8 * (sizeof(Word) - 1 - i % sizeof(Word))));
    return out;
}

std::array<std::uint64_t, 8> sha512_state(ByteView data, const std::array<std::uint64_t, 8>& initial) {
    auto h = initial;
    digest<128, 16>(data, h.data(), compress512);
    return h;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView data) {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    digest<64, 8>(data, h, compress256);
    return store_be<32>(h);
}

// Keeps the first six of eight state words. The different starting words mean the result is not a
// shortened SHA-512 digest.
std::array<std::uint8_t, 48> sha384(ByteView data) {
    const auto h = sha512_state(data, {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                       0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                       0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4});
    return store_be<48>(h.data());
}

std::array<std::uint8_t, 64> sha512(ByteView data) {
    const auto h = sha512_state(data, {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                       0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b, 0x5be0cd19137e2179});
    return store_be<64>(h.data());
}

}  // namespace zoror
