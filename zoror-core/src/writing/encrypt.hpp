// Writes an AES-256 (V 5, R 6) encrypted copy of an opened document.
#pragma once

#include "file/document.hpp"

namespace zoror {

struct EncryptSettings {
    std::string_view user_password;   // the open password; may be empty
    // Empty: the user password serves as owner password too, unless something
    // is restricted; then the owner password is random and unknown to anyone.
    std::string_view owner_password;
    bool allow_print = true;
    bool allow_copy = true;
    bool allow_modify = true;
    ByteView random;  // at least kEncryptRandomBytes unpredictable bytes from the caller
};

inline constexpr std::size_t kEncryptRandomBytes = 32;

// Every object of the document, decrypted if it was encrypted, written again
// under one new file key. "随机数不足" when `random` is too short.
std::expected<Bytes, std::string> encrypt_document(Document& doc, const EncryptSettings& settings);

}  // namespace zoror
