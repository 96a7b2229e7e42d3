// AES (128, 192 and 256-bit keys) on single blocks and in CBC mode, for the
// security handler's AES revisions and for encrypting files.
#pragma once

#include <array>
#include <optional>

#include "syntax/object.hpp"

namespace zoror {

using AesBlock = std::array<std::uint8_t, 16>;

struct AesKey {
    std::array<std::uint32_t, 60> encrypt{};  // round keys, big-endian words
    std::array<std::uint32_t, 60> decrypt{};  // for the equivalent inverse cipher
    // The same round keys as bytes, as the processor's AES instructions load them.
    std::array<std::uint8_t, 240> encrypt_bytes{};
    std::array<std::uint8_t, 240> decrypt_bytes{};
    int rounds = 0;
};

// Absent unless the key is 16, 24 or 32 bytes long.
std::optional<AesKey> aes_key(ByteView key);

void aes_encrypt_block(const AesKey& key, const std::uint8_t* in, std::uint8_t* out);
void aes_decrypt_block(const AesKey& key, const std::uint8_t* in, std::uint8_t* out);

// CBC in place, without padding: only whole 16-byte blocks are processed,
// a trailing partial block is left as it is. On x86-64 processors with AES
// instructions these use them; elsewhere (WebAssembly) the lookup tables.
void aes_cbc_encrypt(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data);
void aes_cbc_decrypt(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data);

// The lookup-table forms whatever the processor offers, so that tests and
// benchmarks reach both forms on one machine.
void aes_cbc_encrypt_tables(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data);
void aes_cbc_decrypt_tables(const AesKey& key, AesBlock iv, std::span<std::uint8_t> data);

}  // namespace zoror
