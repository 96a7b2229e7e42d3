// Password hashing (Argon2id), session tokens and e-mail codes, all from
// libsodium. Call init_crypto() once before anything else.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace account {

bool init_crypto();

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

// Equal-length comparison in constant time.
bool same_code(std::string_view a, std::string_view b);

}  // namespace account
