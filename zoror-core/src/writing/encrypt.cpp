#include "writing/encrypt.hpp"

#include <cstring>

#include "crypto/aes.hpp"
#include "crypto/sha2.hpp"
#include "writing/writer.hpp"

namespace zoror {

namespace {

// The engine has no randomness of its own: every salt, key and IV comes
// from AES-256 in counter mode keyed by a hash of the caller's random bytes.
class RandomStream {
public:
    explicit RandomStream(ByteView seed) : key_(*aes_key(sha256(seed))) {}

    void fill(std::span<std::uint8_t> out) {
        for (std::uint8_t& byte : out) {
            if (used_ == 16) refill();
            byte = block_[used_++];
        }
    }

    template <std::size_t N>
    std::array<std::uint8_t, N> take() {
        std::array<std::uint8_t, N> out;
        fill(out);
        return out;
    }

private:
    void refill() {
        AesBlock counter{};
        for (int i = 0; i < 8; ++i) counter[15 - i] = std::uint8_t(counter_ >> (8 * i));
        ++counter_;
        aes_encrypt_block(key_, counter.data(), block_.data());
        used_ = 0;
    }

    AesKey key_;
    std::uint64_t counter_ = 0;
    AesBlock block_{};
    std::size_t used_ = 16;
};

// Bits 3 print, 4 modify, 5 copy, 6 annotate, 9 fill forms, 10 accessibility
// (always allowed), 11 assemble, 12 full-quality print; 7, 8 and 13-32 are
// reserved and set, 1 and 2 clear.
std::uint32_t permission_bits(const EncryptSettings& settings) {
    std::uint32_t p = 0xFFFFF0C0u | 0x200u;
    if (settings.allow_print) p |= 0x4u | 0x800u;
    if (settings.allow_modify) p |= 0x8u | 0x20u | 0x100u | 0x400u;
    if (settings.allow_copy) p |= 0x10u;
    return p;
}

Object string_object(ByteView bytes) { return Object{String{Bytes(bytes.begin(), bytes.end())}}; }

// The Encrypt dictionary for `file_key`: U/UE from the user password, O/OE
// from the owner password over U, and Perms sealing P under the file key.
// The owner password as hashed. Restrictions mean nothing when the open
// password also opens the file as owner, so a restricted file without an
// owner password of its own gets 32 random bytes that nobody knows.
Bytes owner_password(const EncryptSettings& settings, RandomStream& random) {
    if (!settings.owner_password.empty()) return aes256_password(settings.owner_password);
    if (settings.allow_print && settings.allow_copy && settings.allow_modify)
        return aes256_password(settings.user_password);
    const auto secret = random.take<32>();
    return Bytes(secret.begin(), secret.end());
}

Dictionary encrypt_dictionary(const EncryptSettings& settings, ByteView file_key, RandomStream& random) {
    const Bytes user = aes256_password(settings.user_password);
    const Bytes owner = owner_password(settings, random);
    const auto key = aes_key(file_key);

    auto seal = [](ByteView hash, ByteView plain) {
        Bytes sealed(plain.begin(), plain.end());
        aes_cbc_encrypt(*aes_key(hash), AesBlock{}, sealed);
        return sealed;
    };
    auto entry = [](ByteView password, const std::array<std::uint8_t, 16>& salts, ByteView user_entry) {
        const auto hash = password_hash(6, password, ByteView(salts).first(8), user_entry);
        Bytes out(hash.begin(), hash.end());
        out.insert(out.end(), salts.begin(), salts.end());
        return out;
    };

    const auto user_salts = random.take<16>();
    const Bytes u = entry(user, user_salts, {});
    const Bytes ue = seal(password_hash(6, user, ByteView(user_salts).subspan(8, 8), {}), file_key);
    const auto owner_salts = random.take<16>();
    const Bytes o = entry(owner, owner_salts, u);
    const Bytes oe = seal(password_hash(6, owner, ByteView(owner_salts).subspan(8, 8), u), file_key);

    const std::uint32_t p = permission_bits(settings);
    AesBlock perms{};
    for (int i = 0; i < 4; ++i) perms[i] = std::uint8_t(p >> (8 * i));
    for (int i = 4; i < 8; ++i) perms[i] = 0xFF;
    perms[8] = 'T', perms[9] = 'a', perms[10] = 'd', perms[11] = 'b';
    random.fill(std::span(perms).subspan(12));
    aes_encrypt_block(*key, perms.data(), perms.data());

    Dictionary std_cf{{"AuthEvent", Object{Name{"DocOpen"}}},
                      {"CFM", Object{Name{"AESV3"}}},
                      {"Length", Object{std::int64_t{32}}}};
    return Dictionary{
        {"CF", Object{Dictionary{{"StdCF", Object{std::move(std_cf)}}}}},
        {"EncryptMetadata", Object{true}},
        {"Filter", Object{Name{"Standard"}}},
        {"Length", Object{std::int64_t{256}}},
        {"O", string_object(o)},
        {"OE", string_object(oe)},
        {"P", Object{std::int64_t{static_cast<std::int32_t>(p)}}},
        {"Perms", string_object(perms)},
        {"R", Object{std::int64_t{6}}},
        {"StmF", Object{Name{"StdCF"}}},
        {"StrF", Object{Name{"StdCF"}}},
        {"U", string_object(u)},
        {"UE", string_object(ue)},
        {"V", Object{std::int64_t{5}}},
    };
}

// AES-256-CBC with a fresh IV in front and PKCS#7 padding.
void encrypt_bytes(const AesKey& key, RandomStream& random, Bytes& data) {
    const std::size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
    const auto iv = random.take<16>();
    aes_cbc_encrypt(key, iv, data);
    data.insert(data.begin(), iv.begin(), iv.end());
}

// Encrypts strings and stream data in place; every reference is written as
// generation 0, like every object of the written file.
void encrypt_object(const AesKey& key, RandomStream& random, Object& object) {
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, String>) {
                encrypt_bytes(key, random, value.bytes);
            } else if constexpr (std::is_same_v<T, Array>) {
                for (Object& element : value) encrypt_object(key, random, element);
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                for (auto& [name, element] : value) encrypt_object(key, random, element);
            } else if constexpr (std::is_same_v<T, Stream>) {
                for (auto& [name, element] : value.dict) encrypt_object(key, random, element);
                encrypt_bytes(key, random, value.data);
            } else if constexpr (std::is_same_v<T, ObjectRef>) {
                value.generation = 0;
            }
        },
        object.value());
}

// Containers of the source's own cross-reference and object streams are not
// copied: the objects they hold are written one by one.
bool is_container(const Object& object) {
    const Object* type = get(object, "Type");
    const auto name = type ? as_name(*type) : std::nullopt;
    return std::holds_alternative<Stream>(object.value()) && (name == "XRef" || name == "ObjStm");
}

std::optional<std::uint32_t> reference_number(const Object* entry) {
    const auto* ref = entry ? std::get_if<ObjectRef>(&entry->value()) : nullptr;
    return ref ? std::optional(ref->number) : std::nullopt;
}

}  // namespace

std::expected<Bytes, std::string> encrypt_document(Document& doc, const EncryptSettings& settings) {
    if (settings.random.size() < kEncryptRandomBytes) return std::unexpected("随机数不足");
    const auto root = reference_number(get(doc.trailer, "Root"));
    if (!root) return std::unexpected("缺少 Root");

    RandomStream random(settings.random);
    const auto file_key = random.take<32>();
    const AesKey key = *aes_key(file_key);
    Object encrypt{encrypt_dictionary(settings, file_key, random)};
    const auto id = random.take<16>();

    const std::optional<std::uint32_t> old_encrypt =
        doc.security && doc.security->dictionary ? std::optional(doc.security->dictionary->number) : std::nullopt;
    FileWriter writer(doc.data.size() + doc.data.size() / 16);
    std::uint32_t last = 0;
    bool has_info = false;
    const auto info = reference_number(get(doc.trailer, "Info"));
    for (const auto& [number, offset] : doc.xref) {
        if (number == old_encrypt) continue;
        const Object* source = object_view(doc, number, 0);
        if (!source || is_container(*source)) continue;
        Object copy = *source;
        encrypt_object(key, random, copy);
        writer.add(number, copy);
        doc.cache.erase(ObjectRef{number, 0});  // keeps one copy of the file in memory, not two
        last = number;
        has_info = has_info || number == info;
    }
    const std::uint32_t encrypt_number = last + 1;
    writer.add(encrypt_number, encrypt);

    Dictionary trailer{{"Encrypt", Object{ObjectRef{encrypt_number, 0}}},
                       {"ID", Object{Array{string_object(id), string_object(id)}}}};
    if (has_info) trailer["Info"] = Object{ObjectRef{*info, 0}};
    return writer.finish(*root, trailer);
}

}  // namespace zoror
