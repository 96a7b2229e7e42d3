/*
 * Expands an AES key once into round keys for both directions, then runs single blocks or in-place
 * CBC over them. The lookup tables are built by constant evaluation and shared read-only by key
 * setup and the table-driven block functions. aes_key must run first: it fills the word and byte
 * forms of the schedule and the round count that the ciphers loop on. The CBC entry points test
 * the processor at run time and take either the instruction path, which reads the byte form, or
 * the table path, which reads the words.
 */
#include "crypto/aes.hpp"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOROR_AES_INSTRUCTIONS 1
#include <immintrin.h>
#endif

namespace zoror {

namespace {

// Multiplies by 2 in the AES field. The cast drops the bit shifted out and 0x1b folds it back in,
// so 0x80 gives 0x1b while 0x57 simply gives 0xae.
constexpr std::uint8_t xtime(std::uint8_t x) { return std::uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication with XOR as the addition. For 0x57 times 0x13 the set bits pick
// 0x57, 0xae and 0x07, whose XOR is 0xfe.
constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1) product ^= a;
    return product;
}

struct Tables {
    std::uint8_t sbox[256]{};
    std::uint8_t inverse_sbox[256]{};
    std::uint32_t te[4][256]{};
    std::uint32_t td[4][256]{};
};

// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t rotr8(std::uint32_t x, int times) {
    return times == 0 ? x : (x >> (8 * times)) | (x << (32 - 8 * times));
}

// The S-box from the multiplicative inverse and the affine map; the round
// tables fold SubBytes, ShiftRows and (Inv)MixColumns into lookups.
constexpr Tables make_tables() {
    Tables t;
    // Powers of the generator 3 give every inverse in one pass (cheap enough
    // for any compiler's constant-evaluation budget).
    std::uint8_t power[255]{}, log[256]{};
    // The generator runs through all 255 nonzero values before repeating, so each gets exactly one
    // logarithm and log[0] is left unused.
    std::uint8_t g = 1;
    for (int e = 0; e < 255; ++e) {
        power[e] = g;
        log[g] = std::uint8_t(e);
        g = gf_mul(g, 3);
    }
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^n is 3^(255-n). The modulo matters for x = 1, whose log is 0: it turns
        // index 255, past the end of power, into 0. Zero has no inverse and maps to itself.
        const std::uint8_t inverse = x ? power[(255 - log[x]) % 255] : 0;
        std::uint8_t s = inverse;
        // XORs the inverse with its four left rotations. For x = 1 that is 01^02^04^08^10 = 1f,
        // and adding 63 gives the S-box entry 7c.
        for (int shift = 1; shift <= 4; ++shift)
            s ^= std::uint8_t((inverse << shift) | (inverse >> (8 - shift)));
        s ^= 0x63;
        t.sbox[x] = s;
        t.inverse_sbox[s] = std::uint8_t(x);
    }
    // Needs a second pass, since the first fills inverse_sbox in scattered order and it is
    // complete only when that loop ends.
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = t.sbox[x], i = t.inverse_sbox[x];
        // One MixColumns column for a byte in row 0, top byte first. For x = 0, s is 0x63 and the
        // word is 0xc66363a5.
        const std::uint32_t e = std::uint32_t(gf_mul(s, 2)) << 24 | std::uint32_t(s) << 16 |
                                std::uint32_t(s) << 8 | gf_mul(s, 3);
        const std::uint32_t d = std::uint32_t(gf_mul(i, 14)) << 24 | std::uint32_t(gf_mul(i, 9)) << 16 |
                                std::uint32_t(gf_mul(i, 13)) << 8 | gf_mul(i, 11);
        // A byte in row k contributes the same column rotated down by k bytes, so each row gets
        // its own table and a round needs no rotations.
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = rotr8(e, k);
            t.td[k][x] = rotr8(d, k);
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

std::uint32_t load_be(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void store_be(std::uint32_t v, std::uint8_t* p) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

std::uint32_t sub_word(std::uint32_t w) {
    const auto& s = kTables.sbox;
    return std::uint32_t(s[w >> 24]) << 24 | std::uint32_t(s[(w >> 16) & 0xff]) << 16 |
           std::uint32_t(s[(w >> 8) & 0xff]) << 8 | s[w & 0xff];
}

// The S-box lookup cancels the inverse S-box inside td, leaving InvMixColumns alone.
std::uint32_t inverse_mix_column(std::uint32_t w) {
    // td holds InvMixColumns of the inverse S-box, so feed it S-box outputs.
    const auto& s = kTables.sbox;
    const auto& td = kTables.td;
    return td[0][s[w >> 24]] ^ td[1][s[(w >> 16) & 0xff]] ^ td[2][s[(w >> 8) & 0xff]] ^ td[3][s[w & 0xff]];
}

}  // namespace

std::optional<AesKey> aes_key(ByteView key) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) return std::nullopt;
    AesKey out;
    // Key words nk of 4, 6 or 8 give 10, 12 or 14 rounds and 44, 52 or 60 schedule words; the
    // largest case exactly fills the arrays in AesKey.
    const int nk = int(key.size() / 4);
    out.rounds = nk + 6;
    const int words = 4 * (out.rounds + 1);
    auto& w = out.encrypt;
    for (int i = 0; i < nk; ++i) w[i] = load_be(key.data() + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // Every nk-th word is rotated left one byte, substituted and mixed with a round
            // constant. The constant doubles in the field, so a 16-byte key uses 1, 2, 4 up to
            // 0x80, then 0x1b and 0x36.
            temp = sub_word((temp << 8) | (temp >> 24)) ^ (std::uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get this extra substitution, halfway through each group of eight
            // words.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Decryption keys are the encryption keys in reverse round order: with 10 rounds, round 0
    // takes words 40 to 43. The inner ones pass through InvMixColumns because both td and the
    // aesdec instruction apply that step before adding the key; the first and last rounds have no
    // such step, so their keys stay as they are.
    for (int round = 0; round <= out.rounds; ++round) {
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t word = w[4 * (out.rounds - round) + j];
            const bool inner = round > 0 && round < out.rounds;
            out.decrypt[4 * round + j] = inner ? inverse_mix_column(word) : word;
        }
    }
    // Big-endian storage puts the key bytes in the same order as the block bytes in memory, which
    // lets the instruction path load them directly.
    for (int i = 0; i < words; ++i) {
        store_be(out.encrypt[i], out.encrypt_bytes.data() + 4 * i);
        store_be(out.decrypt[i], out.decrypt_bytes.data() + 4 * i);
    }
    return out;
}

// The whole input is loaded before anything is written, so in and out may be the same block, as
// the CBC loops rely on.
void aes_encrypt_block(const AesKey& key, const std::uint8_t* in, std::uint8_t* out) {
    const auto& te = kTables.te;
    const auto& s = kTables.sbox;
    const std::uint32_t* rk = key.encrypt.data();
    std::uint32_t s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1];
    std::uint32_t s2 = load_be(in + 8) ^ rk[2], s3 = load_be(in + 12) ^ rk[3];
    for (int round = 1; round < key.rounds; ++round) {
        rk += 4;
        // Row k is taken from column j + k, which is ShiftRows; the tables supply SubBytes and
        // MixColumns. The results go to t0..t3 first because each needs all four old columns.
        const std::uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^ te[3][s3 & 0xff] ^ rk[0];
        const std::uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^ te[3][s0 & 0xff] ^ rk[1];
        const std::uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^ te[3][s1 & 0xff] ^ rk[2];
        const std::uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^ te[3][s2 & 0xff] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The final round has no MixColumns, so it uses the plain S-box instead of te.
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return (std::uint32_t(s[a >> 24]) << 24 | std::uint32_t(s[(b >> 16) & 0xff]) << 16 |
                std::uint32_t(s[(c >> 8) & 0xff]) << 8 | s[d & 0xff]) ^ k;
    };
    store_be(last(s0, s1, s2, s3, rk[0]), out);
    store_be(last(s1, s2, s3, s0, rk[1]), out + 4);
    store_be(last(s2, s3, s0, s1, rk[2]), out + 8);
    store_be(last(s3, s0, s1, s2, rk[3]), out + 12);
}

void aes_decrypt_block(const AesKey& key, const std::uint8_t* in, std::uint8_t* out) {
    const auto& td = kTables.td;
    const auto& si = kTables.inverse_sbox;
    const std::uint32_t* rk = key.decrypt.data();
    std::uint32_t s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1];
    std::uint32_t s2 = load_be(in + 8) ^ rk[2], s3 = load_be(in + 12) ^ rk[3];
    for (int round = 1; round < key.rounds; ++round) {
        rk += 4;
        // Mirrors encryption with the rows shifted the other way: row k comes from column j - k,
        // hence s0, s3, s2, s1 for the first word.
        const std::uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^ td[3][s1 & 0xff] ^ rk[0];
        const std::uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^ td[3][s2 & 0xff] ^ rk[1];
        const std::uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^ td[3][s3 & 0xff] ^ rk[2];
        const std::uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^ td[3][s0 & 0xff] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return (std::uint32_t(si[a >> 24]) << 24 | std::uint32_t(si[(b >> 16) & 0xff]) << 16 |
                std::uint32_t(si[(c >> 8) & 0xff]) << 8 | si[d & 0xff]) ^ k;
    };
    store_be(last(s0, s3, s2, s1, rk[0]), out);
    store_be(last(s1, s0, s3, s2, rk[1]), out + 4);
    store_be(last(s2, s1, s0, s3, rk[2]), out + 8);
    store_be(last(s3, s2, s1, s0, rk[3]), out + 12);
}

#ifdef ZOROR_AES_INSTRUCTIONS
namespace {

// The processor is queried on the first call and the answer kept for later ones.
bool has_aes_instructions() {
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return present;
}

// The target attribute enables these instructions for this function alone, so it may be called
// only after has_aes_instructions returns true.
__attribute__((target("aes,sse4.1"))) void cbc_encrypt_instructions(const AesKey& key, AesBlock iv,
                                                                    std::span<std::uint8_t> data) {
    // Fourteen rounds at most, plus the initial key, make 15.
    __m128i rk[15];
    for (int r = 0; r <= key.rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.encrypt_bytes.data() + 16 * r));
    __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv.data()));
    for (std::size_t at = 0; at + 16 <= data.size(); at += 16) {
        auto* block = reinterpret_cast<__m128i*>(data.data() + at);
        // state still holds the previous ciphertext block, or the IV at first. Each block
        // therefore waits for the one before it and cannot be run in parallel.
        state = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(block), state), rk[0]);
        for (int r = 1; r < key.rounds; ++r) state = _mm_aesenc_si128(state, rk[r]);
        state = _mm_aesenclast_si128(state, rk[key.rounds]);
        _mm_storeu_si128(block, state);
    }
}

// CBC decryption has no chain between the block decryptions themselves, so
// four run side by side through the pipelined instructions.
__attribute__((target("aes,sse4.1"))) void cbc_decrypt_instructions(const AesKey& key, AesBlock iv,
                                                                    std::span<std::uint8_t> data) {
    __m128i rk[15];
    for (int r = 0; r <= key.rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.decrypt_bytes.data() + 16 * r));
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv.data()));
    const std::size_t blocks = data.size() / 16;
    auto* at = reinterpret_cast<__m128i*>(data.data());
    std::size_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        // All four ciphertext blocks are kept in registers because the stores below overwrite
        // them, and each is still needed to unchain its successor.
        const __m128i c0 = _mm_loadu_si128(at + i), c1 = _mm_loadu_si128(at + i + 1);
        const __m128i c2 = _mm_loadu_si128(at + i + 2), c3 = _mm_loadu_si128(at + i + 3);
        __m128i b0 = _mm_xor_si128(c0, rk[0]), b1 = _mm_xor_si128(c1, rk[0]);
        __m128i b2 = _mm_xor_si128(c2, rk[0]), b3 = _mm_xor_si128(c3, rk[0]);
        for (int r = 1; r < key.rounds; ++r) {
            b0 = _mm_aesdec_si128(b0, rk[r]), b1 = _mm_aesdec_si128(b1, rk[r]);
            b2 = _mm_aesdec_si128(b2, rk[r]), b3 = _mm_aesdec_si128(b3, rk[r]);
        }
        const __m128i last = rk[key.rounds];
        _mm_storeu_si128(at + i, _mm_xor_si128(_mm_aesdeclast_si128(b0, last), previous));
        _mm_storeu_si128(at + i + 1, _mm_xor_si128(_mm_aesdeclast_si128(b1, last), c0));
        _mm_storeu_si128(at + i + 2, _mm_xor_si128(_mm_aesdeclast_si128(b2, last), c1));
        _mm_storeu_si128(at + i + 3, _mm_xor_si128(_mm_aesdeclast_si128(b3, last), c2));
        previous = c3;
    }
    // Handles the up to three blocks left over: seven blocks make one group of four and three
    // single passes.
    for (; i < blocks; ++i) {
        const __m128i cipher = _mm_loadu_si128(at + i);
        __m128i b = _mm_xor_si128(cipher, rk[0]);
        for (int r = 1; r < key.rounds; ++r) b = _mm_aesdec_si128(b, rk[r]);
        _mm_storeu_si128(at + i, _mm_xor_si128(_mm_aesdeclast_si128(b, rk[key.rounds]), previous));
        previous = cipher;
    }
}

}  // namespace
#endif

// The IV is taken by value and the caller's copy is not advanced. To continue a stream in a later
// call, pass the last ciphertext block as its IV.
void aes_cbc_encrypt(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data) {
#ifdef ZOROR_AES_INSTRUCTIONS
    if (has_aes_instructions()) return cbc_encrypt_instructions(key, iv, data);
#endif
    aes_cbc_encrypt_tables(key, iv, data);
}

void aes_cbc_encrypt_tables(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data) {
    for (std::size_t at = 0; at + 16 <= data.size(); at += 16) {
        std::uint8_t* block = data.data() + at;
        for (int i = 0; i < 16; ++i) block[i] ^= iv[i];
        aes_encrypt_block(key, block, block);
        std::memcpy(iv.data(), block, 16);
    }
}

void aes_cbc_decrypt(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data) {
#ifdef ZOROR_AES_INSTRUCTIONS
    if (has_aes_instructions()) return cbc_decrypt_instructions(key, iv, data);
#endif
    aes_cbc_decrypt_tables(key, iv, data);
}

void aes_cbc_decrypt_tables(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data) {
    for (std::size_t at = 0; at + 16 <= data.size(); at += 16) {
        std::uint8_t* block = data.data() + at;
        // Decryption overwrites the block, so its ciphertext is saved first to serve as the
        // chaining value for the next one.
        AesBlock cipher;
        std::memcpy(cipher.data(), block, 16);
        aes_decrypt_block(key, block, block);
        for (int i = 0; i < 16; ++i) block[i] ^= iv[i];
        iv = cipher;
    }
}

}  // namespace zoror
