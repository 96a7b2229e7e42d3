// Published test vectors: RFC 1321 (MD5), FIPS 180-4 examples (SHA-2),
// FIPS 197 appendices and SP 800-38A (AES, CBC), RFC 6229 (RC4).
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes.hpp"
#include "crypto/md5.hpp"
#include "crypto/rc4.hpp"
#include "crypto/sha2.hpp"

namespace zoror {
namespace {

// Reads two digits at a time: "2b7e" gives 0x2b and 0x7e. A single digit left at the end is
// ignored, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Written in lower case because results are compared as strings with the lower-case vectors. Being
// a template, it takes digests, Bytes and views alike; a failed comparison then prints readable
// hex.
template <typename Range>
std::string to_hex(const Range& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Gives a view, not a copy, so the characters must outlive the call that uses it. The length comes
// from the string_view, so no terminating zero is hashed.
ByteView text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

struct DigestCase {
    std::string input;
    std::string expected;
};

TEST(Md5, Rfc1321Suite) {
    // The lengths cover both ways of padding. Up to 55 bytes, the marker byte and the 8-byte
    // length fit into the same 64-byte block; the 62 letters and digits need 62 + 1 + 8 = 71 bytes
    // and so a second block. The 80 digits fill more than one block by themselves.
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(md5(text(c.input))), c.expected) << c.input;
}

TEST(Sha2, Fips180Examples) {
    const std::string one = "abc";
    // 56 characters: with the marker byte and the 8-byte length that makes 65, one more than a
    // SHA-256 block, so the padding spills into a second one.
    const std::string two256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 characters do the same for the 128-byte blocks of SHA-384 and SHA-512, whose length
    // field takes 16 bytes: 112 + 1 + 16 = 129.
    const std::string two512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    EXPECT_EQ(to_hex(sha256(text(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256(text(one))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256(text(two256))), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(to_hex(sha384(text(one))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(to_hex(sha384(text(two512))),
              "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
    EXPECT_EQ(to_hex(sha512(text(""))),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(to_hex(sha512(text(one))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(to_hex(sha512(text(two512))),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(Sha2, MillionA) {
    // A long run over many blocks. For SHA-256 it is exactly 15625 blocks of 64 bytes, so the
    // padding gets a block of its own; for SHA-512 half a block is left over.
    const std::string a(1000000, 'a');
    EXPECT_EQ(to_hex(sha256(text(a))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(to_hex(sha512(text(a))),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(Aes, Fips197Blocks) {
    struct Case {
        std::string key, plain, cipher;
    };
    // Keys of 16, 24 and 32 bytes, so that all three AES key sizes go through key expansion.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const auto key = aes_key(from_hex(c.key));
        ASSERT_TRUE(key) << c.key;
        Bytes block = from_hex(c.plain);
        // Input and output are the same buffer, so this also checks that a block may be
        // transformed in place. The decryption below starts from that result and has to bring the
        // plain text back.
        aes_encrypt_block(*key, block.data(), block.data());
        EXPECT_EQ(to_hex(block), c.cipher) << c.key;
        aes_decrypt_block(*key, block.data(), block.data());
        EXPECT_EQ(to_hex(block), c.plain) << c.key;
    }
    // Five bytes are no AES key size, so no key comes back.
    EXPECT_FALSE(aes_key(from_hex("0001020304")));
}

// Both forms (processor instructions where present, lookup tables) over the
// four-block vectors: the instruction form decrypts four blocks at once.
TEST(Aes, Sp80038aCbc) {
    struct Case {
        std::string key, cipher;
    };
    // 64 bytes, exactly four blocks, enough for the instruction form to take its four-block path
    // once.
    const std::string plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    using Cbc = void (*)(const AesKey&, AesBlock, std::span<std::uint8_t>);
    // Each pair holds the encrypting and the decrypting function of one form. Both forms face the
    // same published vectors, so a mistake shared by the two would still be noticed.
    const std::pair<Cbc, Cbc> forms[] = {{aes_cbc_encrypt, aes_cbc_decrypt},
                                         {aes_cbc_encrypt_tables, aes_cbc_decrypt_tables}};
    AesBlock iv;
    for (int i = 0; i < 16; ++i) iv[i] = std::uint8_t(i);
    for (const auto& c : cases) {
        const auto key = aes_key(from_hex(c.key));
        for (const auto& [encrypt, decrypt] : forms) {
            Bytes data = from_hex(plain);
            encrypt(*key, iv, data);
            EXPECT_EQ(to_hex(data), c.cipher);
            // Works on the cipher text just checked, with the same key and starting block.
            decrypt(*key, iv, data);
            EXPECT_EQ(to_hex(data), plain);
        }
    }
}

// Lengths around the four-block stride, with a partial block left as it is.
TEST(Aes, CbcFormsAgreeOnEveryLength) {
    const auto key = aes_key(from_hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0"));
    AesBlock iv{};
    // One non-zero byte is enough to make a form that ignores the starting block stand out from
    // one that uses it.
    iv[3] = 0x5a;
    // 0 and 5 hold no whole block; 48, 64 and 80 are three, four and five blocks; the last is 151
    // bytes, nine blocks and 7 bytes more.
    for (const std::size_t size : {0, 5, 16, 48, 64, 80, 16 * 9 + 7}) {
        Bytes data(size);
        // 37 is odd, so the values do not repeat within 256 bytes: 11, 48, 85 and so on. Every
        // block differs, and blocks mixed up or chained wrongly would show.
        for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t(i * 37 + 11);
        Bytes tables = data, instructions = data;
        aes_cbc_encrypt_tables(*key, iv, tables);
        aes_cbc_encrypt(*key, iv, instructions);
        EXPECT_EQ(to_hex(instructions), to_hex(tables)) << size;
        aes_cbc_decrypt_tables(*key, iv, tables);
        aes_cbc_decrypt(*key, iv, instructions);
        // Comparing with the data from before encryption covers the tail as well: for 151 bytes,
        // the last 7 must come through both calls unchanged.
        EXPECT_EQ(to_hex(instructions), to_hex(data)) << size;
        EXPECT_EQ(to_hex(tables), to_hex(data)) << size;
    }
}

TEST(Rc4, Rfc6229Offsets) {
    struct Case {
        std::string key;
        std::size_t offset;
        std::string expected;
    };
    const Case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& c : cases) {
        // RC4 combines the key stream with the data by exclusive or, so zeros turn into the key
        // stream itself. The buffer reaches 16 bytes past the offset, for example 1536 + 16 =
        // 1552, because the stream has to be produced from its start.
        Bytes stream(c.offset + 16, 0);
        rc4(from_hex(c.key), stream);
        EXPECT_EQ(to_hex(ByteView(stream).subspan(c.offset)), c.expected) << c.key << " @" << c.offset;
    }
}

}  // namespace
}  // namespace zoror
