// Drives the security handler with an Encrypt dictionary, a password and
// data to decrypt, all taken from the input: the dictionary is the first
// object, then one byte giving the password length, the password, and the
// rest is decrypted as a string and as a stream (with and without its own
// Crypt filter) of object numbers taken from the data.
#include <cstddef>
#include <cstdint>

#include "file/security.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zoror;
    const ByteView input(data, size);
    auto parsed = parse_object_body(input, 0);
    if (!parsed || parsed->end >= size) return 0;
    const Dictionary* encrypt = as_dict(parsed->object);
    if (!encrypt) return 0;
    std::size_t at = parsed->end;
    const std::size_t password_length = std::min<std::size_t>(input[at++] % 64, size - at);
    const std::string_view password(reinterpret_cast<const char*>(data + at), password_length);
    at += password_length;
    const ByteView rest = input.subspan(at);
    const ByteView id = rest.first(std::min<std::size_t>(rest.size(), 16));

    auto handler = open_security_handler(*encrypt, id, password);
    if (!handler) return 0;
    const ObjectRef ref{rest.empty() ? 1u : rest[0], static_cast<std::uint16_t>(rest.size() > 1 ? rest[1] : 0)};
    Object string{String{Bytes(rest.begin(), rest.end())}};
    decrypt_object(*handler, ref, string);
    Object stream{Stream{Dictionary{}, Bytes(rest.begin(), rest.end())}};
    decrypt_object(*handler, ref, stream);
    Dictionary own{{"Filter", Object{Array{Object{Name{"Crypt"}}, Object{Name{"FlateDecode"}}}}},
                   {"DecodeParms", Object{Array{Object{Dictionary{{"Name", Object{Name{"StdCF"}}}}}}}}};
    Object crypt{Stream{std::move(own), Bytes(rest.begin(), rest.end())}};
    decrypt_object(*handler, ref, crypt);
    return 0;
}
