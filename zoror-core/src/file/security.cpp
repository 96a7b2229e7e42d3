/*
 * Turns an Encrypt dictionary and a password into a file key, then uses it to decrypt strings and
 * stream data object by object. open_security_handler checks V and R, settles the ciphers for
 * strings and streams, and hands over to open_legacy (MD5 and RC4, R 2 to 4) or open_modern (SHA-2
 * and AES-256, R 5 and 6). Both try the empty user password first and accept a password only after
 * testing it against the dictionary's entries. decrypt_object then works from the finished handler
 * and rewrites each object in place, so an object must pass through it once: a second pass would
 * garble decrypted data.
 */
#include "file/security.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/aes.hpp"
#include "crypto/md5.hpp"
#include "crypto/rc4.hpp"
#include "crypto/sha2.hpp"
#include "fonts/encodings.hpp"
#include "syntax/text_string.hpp"
#include "syntax/token.hpp"

namespace zoror {

namespace {

// The padding string fixed by the PDF standard. It fills short passwords in padded and is the
// known text that user_key_matches encrypts, so one changed byte would make R 2 to 4 files reject
// correct passwords.
constexpr std::uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                       0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                       0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

using Failure = std::unexpected<std::string>;

Failure unsupported(const std::string& detail) { return Failure("不支持的加密方式: " + detail); }

// A missing entry gives nullopt, so each caller states its own default with value_or.
std::optional<std::int64_t> integer_entry(const Dictionary& dict, std::string_view key) {
    const Object* value = get(dict, key);
    return value ? as_integer(*value) : std::nullopt;
}

std::string_view name_entry(const Dictionary& dict, std::string_view key) {
    const Object* value = get(dict, key);
    return value ? as_name(*value).value_or("") : "";
}

// Returns a view, which the parameter structs below keep, so the dictionary must stay alive until
// the key is found. An absent entry has size 0 and therefore fails the callers' length checks.
ByteView string_entry(const Dictionary& dict, std::string_view key) {
    const Object* value = get(dict, key);
    return value ? as_string(*value).value_or(ByteView{}) : ByteView{};
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Everything the key derivation of revisions 2 to 4 reads from the dictionary.
struct LegacyParameters {
    int revision = 0;
    // Ranges from 5 to 16: open_legacy accepts 40 to 128 bits in whole bytes, and an MD5 digest
    // has no more than 16 bytes to give.
    std::size_t key_length = 5;  // bytes
    ByteView owner, user;        // O and U, at least 32 bytes each
    std::uint32_t permissions = 0;
    // May be empty; append then adds nothing and the hashes run without it.
    ByteView first_id;
    bool encrypt_metadata = true;
};

// A password padded or cut to 32 bytes.
std::array<std::uint8_t, 32> padded(ByteView password) {
    // Starts uninitialised, so the two copies must add up to 32 bytes: "abc" gives its 3 bytes and
    // the first 29 of kPadding, and an empty password gives kPadding whole.
    std::array<std::uint8_t, 32> out;
    const std::size_t used = std::min<std::size_t>(password.size(), 32);
    std::copy_n(password.begin(), used, out.begin());
    std::copy_n(kPadding, 32 - used, out.begin() + used);
    return out;
}

// The order password, O, P, ID is fixed by the standard, and another order would give another key.
// Nothing is verified here: a wrong password yields a key too, and only user_key_matches tells
// them apart.
Bytes legacy_file_key(const LegacyParameters& p, const std::array<std::uint8_t, 32>& padded_password) {
    Bytes input(padded_password.begin(), padded_password.end());
    append(input, p.owner.first(32));
    // P goes in as four little-endian bytes whatever the host's byte order: -44 is 0xFFFFFFD4 and
    // adds D4 FF FF FF.
    for (int i = 0; i < 4; ++i) input.push_back(std::uint8_t(p.permissions >> (8 * i)));
    append(input, p.first_id);
    // Leaving metadata unencrypted changes the key itself, so encrypt_metadata has to be settled
    // before the key is derived.
    if (p.revision >= 4 && !p.encrypt_metadata) input.insert(input.end(), 4, 0xFF);
    Md5Digest digest = md5(input);
    // The 50 extra hashes cover only the first key_length bytes of the digest; hashing all 16
    // would give a different key whenever the key is shorter than 128 bits.
    if (p.revision >= 3)
        for (int i = 0; i < 50; ++i) digest = md5(ByteView(digest).first(p.key_length));
    return Bytes(digest.begin(), digest.begin() + p.key_length);
}

// RC4 under `key`, then (revision 3 and later) 19 more passes under the key
// with each byte XORed with the pass number; `down` runs the passes backwards.
void legacy_rounds(int revision, ByteView key, std::span<std::uint8_t> data, bool down) {
    if (revision == 2) return rc4(key, data);
    // Each pass XORs the unchanged `key`, not the previous round key: a key byte 0x5A is 0x5A in
    // pass 0 and 0x59 in pass 3. RC4 only XORs a key stream into the data, so the same function
    // encrypts and decrypts.
    Bytes round_key(key.begin(), key.end());
    for (int step = 0; step < 20; ++step) {
        const int i = down ? 19 - step : step;
        for (std::size_t k = 0; k < key.size(); ++k) round_key[k] = std::uint8_t(key[k] ^ i);
        rc4(round_key, data);
    }
}

// Rebuilds U from the candidate key and compares. R 2 encrypts kPadding and compares all 32 bytes;
// later revisions encrypt the MD5 of kPadding and the ID, so only the first 16 bytes of U take
// part. The length of U was checked in open_legacy.
bool user_key_matches(const LegacyParameters& p, const Bytes& key) {
    if (p.revision == 2) {
        std::array<std::uint8_t, 32> check;
        std::memcpy(check.data(), kPadding, 32);
        rc4(key, check);
        return std::equal(check.begin(), check.end(), p.user.begin());
    }
    Bytes input(kPadding, kPadding + 32);
    append(input, p.first_id);
    Md5Digest check = md5(input);
    legacy_rounds(p.revision, key, check, false);
    return std::equal(check.begin(), check.end(), p.user.begin());
}

std::optional<Bytes> legacy_user(const LegacyParameters& p, ByteView password) {
    Bytes key = legacy_file_key(p, padded(password));
    if (!user_key_matches(p, key)) return std::nullopt;
    return key;
}

using Attempt = std::optional<Bytes> (*)(const LegacyParameters&, ByteView);

// The owner password opens O, which holds the padded user password.
std::optional<Bytes> legacy_owner(const LegacyParameters& p, ByteView password) {
    const auto pad = padded(password);
    Md5Digest digest = md5(pad);
    // Unlike in legacy_file_key, the rehash covers all 16 bytes, and the key is cut to length only
    // afterwards.
    if (p.revision >= 3)
        for (int i = 0; i < 50; ++i) digest = md5(digest);
    const ByteView key = ByteView(digest).first(p.revision == 2 ? 5 : p.key_length);
    // legacy_rounds works in place and O is only a view of the dictionary, so its bytes are copied
    // out first.
    std::array<std::uint8_t, 32> user_password;
    std::memcpy(user_password.data(), p.owner.data(), 32);
    legacy_rounds(p.revision, key, user_password, true);
    // The decrypted O is already 32 bytes long and needs no call to padded. A wrong owner password
    // turns it into noise, and the key made from that noise then fails the check against U.
    Bytes file_key = legacy_file_key(p, user_password);
    if (!user_key_matches(p, file_key)) return std::nullopt;
    return file_key;
}

// The revisions 2 to 4 read passwords in PDFDocEncoding. A password comes
// in as UTF-8; it is tried as those bytes, then in PDFDocEncoding.
std::optional<Bytes> try_legacy(const LegacyParameters& p, Attempt attempt, std::string_view password) {
    const ByteView raw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    if (auto key = attempt(p, raw)) return key;
    const auto single = encode_pdf_doc(password);
    // ASCII letters and digits have the same bytes in both forms, so the derivation is not
    // repeated for them. "é" is C3 A9 in UTF-8 but E9 in PDFDocEncoding, and there the second try
    // counts.
    if (single && !std::ranges::equal(*single, raw)) return attempt(p, *single);
    return std::nullopt;
}

// Revisions 5 and 6: U and O are hash(32) + validation salt(8) + key salt(8);
// UE and OE hold the file key under the key salt's hash.
struct ModernParameters {
    int revision = 0;
    ByteView owner, user, owner_key, user_key;
};

// Hashes the password twice: under the validation salt to prove it, then under the key salt to
// unwrap the file key. The slices rely on the lengths that open_modern has checked.
std::optional<Bytes> modern_attempt(const ModernParameters& p, ByteView password, bool as_owner) {
    const ByteView entry = as_owner ? p.owner : p.user;
    // Owner hashes also cover the 48 bytes of U; without them no owner password would match.
    const ByteView extra = as_owner ? p.user.first(48) : ByteView{};
    const auto check = password_hash(p.revision, password, entry.subspan(32, 8), extra);
    if (!std::equal(check.begin(), check.end(), entry.begin())) return std::nullopt;
    const auto intermediate = password_hash(p.revision, password, entry.subspan(40, 8), extra);
    const auto key = aes_key(intermediate);
    // Copied because the decryption works in place. Exactly 32 bytes are taken, two AES blocks
    // without padding, and anything beyond them in OE or UE is ignored.
    Bytes file_key(as_owner ? p.owner_key.begin() : p.user_key.begin(),
                   (as_owner ? p.owner_key.begin() : p.user_key.begin()) + 32);
    aes_cbc_decrypt(*key, AesBlock{}, file_key);
    return file_key;
}

// Perms: P (little-endian) in bytes 0-3 and "adb" in bytes 9-11, under the file key.
bool perms_match(const Dictionary& encrypt, const AesKey& file_key) {
    // A missing or short Perms counts as a mismatch, which open_modern records without refusing
    // the file.
    const ByteView perms = string_entry(encrypt, "Perms");
    if (perms.size() < 16) return false;
    AesBlock block;
    aes_decrypt_block(file_key, perms.data(), block.data());
    std::uint32_t p = 0;
    for (int i = 0; i < 4; ++i) p |= std::uint32_t(block[i]) << (8 * i);
    // P is usually negative in the file, so it is cut to 32 unsigned bits before comparing: -4
    // becomes 0xFFFFFFFC, which is what the bytes FC FF FF FF add up to in the loop above.
    const auto expected = static_cast<std::uint32_t>(integer_entry(encrypt, "P").value_or(0));
    return p == expected && block[9] == 'a' && block[10] == 'd' && block[11] == 'b';
}

// AESV2 and AESV3 share one value, because their difference lies in the file key's length and in
// per_object_keys. An unknown method is an error, as treating it as Identity would pass ciphertext
// on as content.
std::expected<CryptMethod, std::string> crypt_method(std::string_view cfm) {
    if (cfm.empty() || cfm == "None") return CryptMethod::Identity;
    if (cfm == "V2") return CryptMethod::Rc4;
    if (cfm == "AESV2" || cfm == "AESV3") return CryptMethod::Aes;
    return unsupported("CFM " + utf8_lossy(cfm));
}

// V 4 and 5: the named crypt filters of CF, and which of them StmF and StrF name.
std::expected<void, std::string> read_crypt_filters(const Dictionary& encrypt, SecurityHandler& handler) {
    handler.filters["Identity"] = CryptMethod::Identity;
    if (const Object* cf = get(encrypt, "CF")) {
        if (const Dictionary* filters = as_dict(*cf)) {
            for (const auto& [name, filter] : *filters) {
                // Identity is predefined, so a CF entry of that name cannot redefine it.
                if (name == "Identity") continue;
                const Dictionary* entry = as_dict(filter);
                // An entry that is not a dictionary is treated like one without CFM. An
                // unsupported method fails the whole opening even if neither StmF nor StrF names
                // it, since a stream's own Crypt filter still might.
                auto method = crypt_method(entry ? name_entry(*entry, "CFM") : "");
                if (!method) return std::unexpected(std::move(method.error()));
                handler.filters[name] = *method;
            }
        }
    }
    for (auto [key, target] : {std::pair{"StmF", &handler.streams}, std::pair{"StrF", &handler.strings}}) {
        const std::string_view name = name_entry(encrypt, key);
        // By the standard, a missing StmF or StrF means Identity.
        if (name.empty()) {
            *target = CryptMethod::Identity;
            continue;
        }
        const auto found = handler.filters.find(name);
        if (found == handler.filters.end()) return unsupported(std::string(key) + " " + utf8_lossy(name));
        *target = found->second;
    }
    return {};
}

std::expected<SecurityHandler, std::string> open_modern(const Dictionary& encrypt, int revision,
                                                        std::string_view password, SecurityHandler handler) {
    const ModernParameters p{revision, string_entry(encrypt, "O"), string_entry(encrypt, "U"),
                             string_entry(encrypt, "OE"), string_entry(encrypt, "UE")};
    // modern_attempt slices these strings without further checks. Longer strings pass, and their
    // surplus is not read.
    if (p.owner.size() < 48 || p.user.size() < 48 || p.owner_key.size() < 32 || p.user_key.size() < 32)
        return unsupported("O/U/OE/UE 长度不足");
    std::optional<Bytes> key = modern_attempt(p, {}, false);
    // With no password to try, the message asks for one instead of calling it wrong.
    if (!key && password.empty()) return Failure("需要密码");
    // As prepared (the standard's form), then as given: some writers keep
    // the bytes they were handed.
    const Bytes prepared = aes256_password(password);
    // Cut to the same 127 bytes as the prepared form, so the two differ only in the mapping.
    const ByteView given = ByteView(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()).first(
        std::min<std::size_t>(password.size(), 127));
    // Tries both forms as user password, then both as owner password; once a key is found, the
    // remaining turns do nothing. An R 6 attempt costs at least 64 hash rounds, so identical forms
    // are not tried twice.
    for (const bool as_owner : {false, true}) {
        if (!key) key = modern_attempt(p, prepared, as_owner);
        if (!key && !std::ranges::equal(prepared, given)) key = modern_attempt(p, given, as_owner);
    }
    if (!key) return Failure("密码错误");
    handler.file_key = std::move(*key);
    handler.per_object_keys = false;
    // Needs file_key in place, and must itself come before perms_match, which decrypts with this
    // schedule.
    handler.file_aes_key = aes_key(handler.file_key);
    handler.perms_match = perms_match(encrypt, *handler.file_aes_key);
    return handler;
}

std::expected<SecurityHandler, std::string> open_legacy(const Dictionary& encrypt, int version, int revision,
                                                        ByteView first_id, std::string_view password,
                                                        SecurityHandler handler) {
    LegacyParameters p;
    p.revision = revision;
    p.owner = string_entry(encrypt, "O");
    p.user = string_entry(encrypt, "U");
    if (p.owner.size() < 32 || p.user.size() < 32) return unsupported("O/U 长度不足");
    p.permissions = static_cast<std::uint32_t>(integer_entry(encrypt, "P").value_or(0));
    p.first_id = first_id;
    p.encrypt_metadata = handler.encrypt_metadata;
    // A filter in CF counts even when StmF and StrF do not name it, because a stream can select it
    // by its own Crypt filter and they all share one file key.
    const bool uses_aes = handler.strings == CryptMethod::Aes || handler.streams == CryptMethod::Aes ||
                          std::ranges::any_of(handler.filters, [](const auto& f) { return f.second == CryptMethod::Aes; });
    // Length is only a starting point: V 1 and R 2 force 40 bits, and AES forces 128 whatever
    // Length says. The range check follows these overrides, so an odd Length does not matter where
    // it is overruled. V 2, R 3 with Length 128 gives a key_length of 16.
    std::int64_t bits = integer_entry(encrypt, "Length").value_or(version == 4 ? 128 : 40);
    if (version == 1 || revision == 2) bits = 40;
    if (uses_aes) bits = 128;
    if (bits < 40 || bits > 128 || bits % 8 != 0) return unsupported("Length " + std::to_string(bits));
    p.key_length = static_cast<std::size_t>(bits / 8);

    // An empty password has the same bytes in both encodings, so try_legacy is not needed here.
    std::optional<Bytes> key = legacy_user(p, {});
    if (!key && password.empty()) return Failure("需要密码");
    if (!key) key = try_legacy(p, legacy_user, password);
    if (!key) key = try_legacy(p, legacy_owner, password);
    if (!key) return Failure("密码错误");
    handler.file_key = std::move(*key);
    return handler;
}

// The key for one object: RC4 and AES-128 hash the object's number and
// generation into the file key; AES-256 uses the file key as it is.
Bytes object_key(const SecurityHandler& handler, ObjectRef ref, CryptMethod method) {
    if (!handler.per_object_keys) return handler.file_key;
    Bytes input = handler.file_key;
    // Low three bytes of the number and low two of the generation, little-endian: object 300,
    // generation 0 adds 2C 01 00 00 00.
    for (int i = 0; i < 3; ++i) input.push_back(std::uint8_t(ref.number >> (8 * i)));
    for (int i = 0; i < 2; ++i) input.push_back(std::uint8_t(ref.generation >> (8 * i)));
    // A constant of the standard that makes the AES key of an object differ from its RC4 key.
    if (method == CryptMethod::Aes) input.insert(input.end(), {'s', 'A', 'l', 'T'});
    const Md5Digest digest = md5(input);
    // Five bytes longer than the file key but at most 16: a 5-byte file key gives a 10-byte object
    // key, a 16-byte one gives 16.
    return Bytes(digest.begin(), digest.begin() + std::min<std::size_t>(handler.file_key.size() + 5, 16));
}

// One object's cipher: the per-object key, and for AES its expanded
// schedule, made once for all of the object's strings and its stream.
struct ObjectCipher {
    CryptMethod method = CryptMethod::Identity;
    Bytes key;
    std::optional<AesKey> own_aes;
    const AesKey* file_aes = nullptr;  // AES-256's one schedule, when it serves
    const AesKey* aes() const { return file_aes ? file_aes : own_aes ? &*own_aes : nullptr; }
};

ObjectCipher object_cipher(const SecurityHandler& handler, ObjectRef ref, CryptMethod method) {
    ObjectCipher cipher{method, {}, {}, nullptr};
    if (method == CryptMethod::Identity) return cipher;
    // The cipher now points into the handler and must not outlive it.
    if (method == CryptMethod::Aes && !handler.per_object_keys && handler.file_aes_key) {
        cipher.file_aes = &*handler.file_aes_key;
        return cipher;
    }
    cipher.key = object_key(handler, ref, method);
    if (method == CryptMethod::Aes) cipher.own_aes = aes_key(cipher.key);
    return cipher;
}

// AES data is a 16-byte IV, then CBC blocks ending in PKCS#7 padding.
// Damaged data is decrypted as far as it goes rather than refused.
void aes_decrypt(const AesKey* key, Bytes& data) {
    // Without a key schedule or a whole IV nothing can be decrypted, so the result is empty rather
    // than leftover ciphertext.
    if (!key || data.size() < 16) {
        data.clear();
        return;
    }
    AesBlock iv;
    std::memcpy(iv.data(), data.data(), 16);
    data.erase(data.begin(), data.begin() + 16);
    // Drops a trailing partial block: of 37 bytes, 16 were the IV, and the remaining 21 are cut to
    // 16.
    data.resize(data.size() - data.size() % 16);
    aes_cbc_decrypt(*key, iv, data);
    if (data.empty()) return;
    const std::uint8_t pad = data.back();
    // Padding is removed only when it is well formed: a last byte of 4 needs four such bytes and
    // leaves 12 of 16. Otherwise the whole block is kept.
    if (pad >= 1 && pad <= 16 && pad <= data.size() &&
        std::all_of(data.end() - pad, data.end(), [pad](std::uint8_t b) { return b == pad; }))
        data.resize(data.size() - pad);
}

void decrypt_bytes(const ObjectCipher& cipher, Bytes& data) {
    if (cipher.method == CryptMethod::Rc4) rc4(cipher.key, data);
    else if (cipher.method == CryptMethod::Aes) aes_decrypt(cipher.aes(), data);
}

bool is_name(const Object* object, std::string_view name) { return object && as_name(*object) == name; }

// The method a stream's own leading Crypt filter names (Identity when it
// names none), which is then taken out of Filter and DecodeParms.
std::optional<CryptMethod> own_crypt_filter(const SecurityHandler& handler, Dictionary& dict) {
    const auto filter = dict.find("Filter");
    if (filter == dict.end()) return std::nullopt;
    Array* filters = std::get_if<Array>(&filter->second.value());
    const bool leading = filters ? !filters->empty() && is_name(&filters->front(), "Crypt")
                                 : is_name(&filter->second, "Crypt");
    if (!leading) return std::nullopt;

    std::string_view name = "Identity";
    // A copy, because the original may be erased from the dictionary below while `name` still
    // refers to its text.
    Object parms_copy;
    if (const auto parms = dict.find("DecodeParms"); parms != dict.end()) {
        Array* list = std::get_if<Array>(&parms->second.value());
        parms_copy = list ? (list->empty() ? Object{} : list->front()) : parms->second;
        // The lists in Filter and DecodeParms run in parallel, so both lose their first element;
        // otherwise the remaining filters would get their neighbours' parameters.
        if (list && !list->empty()) list->erase(list->begin());
        else if (!list && !filters) dict.erase(parms);
    }
    if (const Object* given = get(parms_copy, "Name"); given && as_name(*given)) name = *as_name(*given);
    const auto found = handler.filters.find(name);
    // A name that CF does not define falls back to the StmF method, as no error can be reported
    // from here.
    const CryptMethod method = found != handler.filters.end() ? found->second : handler.streams;
    if (filters) filters->erase(filters->begin());
    if (!filters || filters->empty()) {
        dict.erase("Filter");
        dict.erase("DecodeParms");
    }
    return method;
}

// Descends into arrays and dictionaries held directly. References are not followed: the object
// they name is decrypted under its own number.
void decrypt_strings(const ObjectCipher& cipher, Object& object) {
    if (auto* string = std::get_if<String>(&object.value())) {
        decrypt_bytes(cipher, string->bytes);
    } else if (auto* array = std::get_if<Array>(&object.value())) {
        for (Object& element : *array) decrypt_strings(cipher, element);
    } else if (auto* dict = std::get_if<Dictionary>(&object.value())) {
        for (auto& [key, value] : *dict) decrypt_strings(cipher, value);
    }
}

bool holds_strings(const Object& object) {
    if (std::holds_alternative<String>(object.value())) return true;
    if (const auto* array = std::get_if<Array>(&object.value())) return std::ranges::any_of(*array, holds_strings);
    if (const auto* dict = std::get_if<Dictionary>(&object.value()))
        return std::ranges::any_of(*dict, [](const auto& entry) { return holds_strings(entry.second); });
    return false;
}

// Most objects hold no string: their key is not derived at all.
void decrypt_dictionary_strings(const SecurityHandler& handler, ObjectRef ref, Object& object) {
    if (handler.strings == CryptMethod::Identity || !holds_strings(object)) return;
    decrypt_strings(object_cipher(handler, ref, handler.strings), object);
}

}  // namespace

std::string sasl_mapped(std::string_view utf8) {
    const auto text = decode_utf8(utf8);
    if (!text) return std::string(utf8);
    const auto space = [](char32_t c) {
        return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    const auto nothing = [](char32_t c) {
        return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) || c == 0x200C ||
               c == 0x200D || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
    };
    std::string out;
    for (const char32_t c : *text) {
        // "a", U+00A0, "b", U+00AD, "c" becomes "a bc": the no-break space turns into a plain one
        // and the soft hyphen disappears.
        if (space(c)) out.push_back(' ');
        else if (!nothing(c)) append_utf8(out, c);
    }
    return out;
}

Bytes aes256_password(std::string_view password) {
    const std::string mapped = sasl_mapped(password);
    // The limit counts bytes, not characters, so a multi-byte character can be split at the end.
    return Bytes(mapped.begin(), mapped.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(mapped.size(), 127)));
}

std::array<std::uint8_t, 32> password_hash(int revision, ByteView password, ByteView salt, ByteView user_key) {
    Bytes input(password.begin(), password.end());
    append(input, salt);
    append(input, user_key);
    const auto first = sha256(input);
    if (revision == 5) return first;

    Bytes k(first.begin(), first.end());
    Bytes round_input;
    for (int round = 0;; ) {
        round_input.clear();
        // 64 copies make the length a multiple of the AES block for any password, so CBC needs no
        // padding: 5 password bytes and a 32-byte k give 37 × 64 = 2368 bytes, or 148 blocks.
        for (int i = 0; i < 64; ++i) {
            append(round_input, password);
            append(round_input, k);
            append(round_input, user_key);
        }
        AesBlock iv;
        // k has at least 32 bytes in each round: the first 16 are the AES key, the next 16 the IV.
        std::memcpy(iv.data(), k.data() + 16, 16);
        aes_cbc_encrypt(*aes_key(ByteView(k).first(16)), iv, round_input);
        // 256 = 1 (mod 3): the first 16 bytes as a number, mod 3, is their sum mod 3.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += round_input[i];
        // The remainder picks the hash, so k enters the next round with 32, 48 or 64 bytes.
        switch (sum % 3) {
            case 0: { const auto d = sha256(round_input); k.assign(d.begin(), d.end()); break; }
            case 1: { const auto d = sha384(round_input); k.assign(d.begin(), d.end()); break; }
            default: { const auto d = sha512(round_input); k.assign(d.begin(), d.end()); break; }
        }
        ++round;
        // The count is raised before this test: after round 64 a last byte of 32 or less ends the
        // loop, and the bound grows by one each round. A byte is at most 255, so round 287 is the
        // latest possible end.
        if (round >= 64 && round_input.back() <= round - 32) break;
    }
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), k.data(), 32);
    return out;
}

std::expected<SecurityHandler, std::string> open_security_handler(const Dictionary& encrypt, ByteView first_id,
                                                                  std::string_view password) {
    const std::string_view filter = name_entry(encrypt, "Filter");
    if (filter != "Standard") return unsupported("Filter " + (filter.empty() ? std::string("(无)") : utf8_lossy(filter)));
    const std::int64_t version = integer_entry(encrypt, "V").value_or(0);
    const std::int64_t revision = integer_entry(encrypt, "R").value_or(0);
    if (version != 1 && version != 2 && version != 4 && version != 5)
        return unsupported("V " + std::to_string(version));
    const bool modern = version == 5;
    // V 5 goes only with R 5 and 6, and the other versions only with R 2 to 4; a mixed pair such
    // as V 5 with R 4 would reach the wrong key derivation.
    if (revision < 2 || revision > 6 || (modern != (revision >= 5)))
        return unsupported("V " + std::to_string(version) + " R " + std::to_string(revision));

    SecurityHandler handler;
    const Object* metadata = get(encrypt, "EncryptMetadata");
    // Only an explicit false switches this off; a missing or non-boolean entry counts as true.
    handler.encrypt_metadata = !(metadata && std::get_if<bool>(&metadata->value()) && !std::get<bool>(metadata->value()));
    // The ciphers must be known before the key is derived, because open_legacy takes the key
    // length from them.
    if (version >= 4) {
        if (auto read = read_crypt_filters(encrypt, handler); !read) return std::unexpected(std::move(read.error()));
    } else {
        handler.strings = handler.streams = CryptMethod::Rc4;
        handler.filters["Identity"] = CryptMethod::Identity;
    }
    if (modern) return open_modern(encrypt, static_cast<int>(revision), password, std::move(handler));
    return open_legacy(encrypt, static_cast<int>(version), static_cast<int>(revision), first_id, password,
                       std::move(handler));
}

void decrypt_object(const SecurityHandler& handler, ObjectRef ref, Object& object) {
    // The opening functions leave `dictionary` unset, so this test takes effect only once the
    // caller has filled it in.
    if (handler.dictionary && *handler.dictionary == ref) return;
    auto* stream = std::get_if<Stream>(&object.value());
    if (!stream) return decrypt_dictionary_strings(handler, ref, object);
    if (is_name(get(stream->dict, "Type"), "XRef")) return;
    const bool dict_strings = handler.strings != CryptMethod::Identity &&
                              std::ranges::any_of(stream->dict, [](const auto& entry) { return holds_strings(entry.second); });
    if (dict_strings) {
        // Strings and stream data get separate ciphers, since StrF and StmF may name different
        // methods.
        const ObjectCipher cipher = object_cipher(handler, ref, handler.strings);
        for (auto& [key, value] : stream->dict) decrypt_strings(cipher, value);
    }
    if (const auto own = own_crypt_filter(handler, stream->dict)) {
        decrypt_bytes(object_cipher(handler, ref, *own), stream->data);
        return;
    }
    // Comes after the Crypt filter test, so a metadata stream that names its own filter is still
    // decrypted by that one.
    if (!handler.encrypt_metadata && is_name(get(stream->dict, "Type"), "Metadata")) return;
    decrypt_bytes(object_cipher(handler, ref, handler.streams), stream->data);
}

}  // namespace zoror
