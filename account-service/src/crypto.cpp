/*
 * Wraps libsodium so that the rest of the service handles only strings, arrays and expected
 * results. Random values made here go out to the user, while their digests are meant for keeping:
 * new_session_token pairs with token_digest, and new_code with code_digest and same_digest. Two
 * things are shared: libsodium's own state, which init_crypto must set up first, and hash_cost,
 * which is read without a lock.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <cstdio>

namespace account {

namespace {

struct HashCost {
    unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    std::size_t memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
};
HashCost hash_cost;  // set once at start, before any thread

}  // namespace

// sodium_init returns 0 the first time and 1 when already set up, so only -1 is a failure and a
// repeated call is harmless.
bool init_crypto() { return sodium_init() >= 0; }

void use_minimum_hash_cost() { hash_cost = HashCost{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::expected<std::string, std::string> hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), hash_cost.ops, hash_cost.memory) != 0) {
        return std::unexpected("服务器繁忙，请稍后再试");  // out of memory
    }
    return std::string(out);
}

// The stored string carries its own salt and cost, so hashes made under another hash_cost still
// verify.
bool verify_password(const std::string& stored_hash, std::string_view password) {
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_session_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

TokenDigest token_digest(std::string_view token) {
    TokenDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return digest;
}

std::string new_code() {
    char text[8];
    // Zero-padding keeps small draws at six digits: 42 becomes "000042".
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return text;
}

CodeKey new_code_key() {
    CodeKey key;
    randombytes_buf(key.data(), key.size());
    return key;
}

std::optional<CodeKey> code_key_from_hex(std::string_view hex) {
    CodeKey key{};
    std::size_t length = 0;
    if (hex.size() != key.size() * 2 ||
        sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size()) {
        return std::nullopt;
    }
    return key;
}

CodeDigest code_digest(const CodeKey& key, std::string_view purpose, std::string_view email, std::string_view code) {
    // NUL-separated: none of the parts can contain one.
    std::string message;
    // The separators keep the field borders in the MAC: without them "ab" + "c" and "a" + "bc"
    // would give the same message.
    message.append(purpose).push_back('\0');
    message.append(email).push_back('\0');
    message.append(code);
    CodeDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.data(), key.size());
    return digest;
}

bool same_digest(const CodeDigest& a, const CodeDigest& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace account
