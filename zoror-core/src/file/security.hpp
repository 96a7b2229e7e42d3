// The standard security handler: opens an encrypted file's key from its
// Encrypt dictionary and a password, and decrypts objects as they are fetched.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "crypto/aes.hpp"
#include "syntax/object.hpp"

namespace zoror {

enum class CryptMethod : std::uint8_t { Identity, Rc4, Aes };

struct SecurityHandler {
    Bytes file_key;
    bool per_object_keys = true;  // false for AES-256: the file key serves every object
    std::optional<AesKey> file_aes_key;  // AES-256: the file key's schedule, expanded once
    CryptMethod strings = CryptMethod::Identity;
    CryptMethod streams = CryptMethod::Identity;
    std::map<std::string, CryptMethod, std::less<>> filters;  // CF by name, Identity included
    bool encrypt_metadata = true;
    std::optional<ObjectRef> dictionary;  // the Encrypt dictionary's own object: never decrypted
    // AES-256: whether Perms decrypts to the 'adb' marker and P. A mismatch
    // is kept here and the file still opens, as other readers only warn.
    bool perms_match = true;
};

// `encrypt` is the resolved Encrypt dictionary, `first_id` the first string
// of the trailer's ID (empty when there is none). The empty user password is
// tried first, then `password` as user and as owner password. Messages:
// "需要密码", "密码错误", "不支持的加密方式: {detail}".
std::expected<SecurityHandler, std::string> open_security_handler(const Dictionary& encrypt, ByteView first_id,
                                                                  std::string_view password);

// Decrypts the strings and stream data of the object fetched as `ref`, in
// place. A stream's own Crypt filter is applied and removed from its Filter;
// cross-reference streams and the Encrypt dictionary are left as they are.
void decrypt_object(const SecurityHandler& handler, ObjectRef ref, Object& object);

// The password hash of revision 6 (SHA-256/384/512 rounds over AES-128),
// which also serves revision 5 with `revision` 5 (one SHA-256).
std::array<std::uint8_t, 32> password_hash(int revision, ByteView password, ByteView salt, ByteView user_key);

// The mapping step of the SASLprep profile, which needs no Unicode tables:
// non-ASCII spaces become U+0020, characters commonly mapped to nothing are
// dropped. Text that is not UTF-8 is returned as it is. NFKC, the next
// step, is the caller's (the page normalises before handing a password in).
std::string sasl_mapped(std::string_view utf8);

// A password as the AES-256 revisions take it: mapped, UTF-8, at most 127 bytes.
Bytes aes256_password(std::string_view password);

}  // namespace zoror
