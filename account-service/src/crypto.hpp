// Password hashing (Argon2id), session tokens and e-mail codes, all from
// libsodium. Call init_crypto() once before anything else.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace account {

bool init_crypto();

// The test build hashes with libsodium's minimum cost, so that tests doing
// hundreds of sign-ins stay quick; the shipped service never calls this.
void use_minimum_hash_cost();

// Argon2id in libsodium's string form ("$argon2id$..."), interactive limits.
std::expected<std::string, std::string> hash_password(std::string_view password);
bool verify_password(const std::string& stored_hash, std::string_view password);

// 256 random bits as base64url without padding (43 characters).
std::string new_session_token();

// What the database keeps of a token: its BLAKE2b-256 digest.
using TokenDigest = std::array<unsigned char, 32>;
TokenDigest token_digest(std::string_view token);

// Six uniformly random decimal digits.
std::string new_code();

// What the database keeps of an e-mail code: a BLAKE2b-256 MAC of purpose,
// address and code under a key of the service. A six-digit code stored
// plain or merely hashed would be read or guessed from a copy of the data.
using CodeKey = std::array<unsigned char, 32>;
using CodeDigest = std::array<unsigned char, 32>;
CodeKey new_code_key();
// 64 hexadecimal digits, or nothing.
std::optional<CodeKey> code_key_from_hex(std::string_view hex);
CodeDigest code_digest(const CodeKey& key, std::string_view purpose, std::string_view email, std::string_view code);

// Comparison in constant time.
bool same_digest(const CodeDigest& a, const CodeDigest& b);

}  // namespace account
