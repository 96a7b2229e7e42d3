/*
 * Gives typed access to parsed PDF objects and turns a dictionary followed by the word stream into
 * a Stream. The accessors test the variant and come back empty for a kind they do not serve; the
 * views and pointers they hand out refer into the object passed in, which must outlive them. Both
 * parse_object_body overloads run through parse_body, which lets parse_object read the dictionary,
 * settles the data length, copies the bytes and moves the end position past them.
 */
#include "syntax/object.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "syntax/token.hpp"

namespace zoror {

std::optional<std::int64_t> as_integer(const Object& object) {
    if (const auto* value = std::get_if<std::int64_t>(&object.value())) return *value;
    if (const auto* real = std::get_if<double>(&object.value())) {
        // Casting a double outside the int64 range is undefined, so NaN and both limits are dealt
        // with before the cast. 2^63 is exact as a double while 2^63 - 1 is not, hence >=. The
        // cast drops the fraction: -2.7 gives -2.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (std::isnan(*real)) return 0;
        if (*real >= kLimit) return std::numeric_limits<std::int64_t>::max();
        if (*real <= -kLimit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<double> as_number(const Object& object) {
    if (const auto* value = std::get_if<std::int64_t>(&object.value())) return static_cast<double>(*value);
    if (const auto* real = std::get_if<double>(&object.value())) return *real;
    return std::nullopt;
}

std::optional<std::string_view> as_name(const Object& object) {
    if (const auto* name = std::get_if<Name>(&object.value())) return std::string_view(name->bytes);
    return std::nullopt;
}

std::optional<ByteView> as_string(const Object& object) {
    if (const auto* string = std::get_if<String>(&object.value())) return ByteView(string->bytes);
    return std::nullopt;
}

const Dictionary* as_dict(const Object& object) {
    if (const auto* dict = std::get_if<Dictionary>(&object.value())) return dict;
    if (const auto* stream = std::get_if<Stream>(&object.value())) return &stream->dict;
    return nullptr;
}

const Object* get(const Dictionary& dict, std::string_view key) {
    const auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

const Object* get(const Object& object, std::string_view key) {
    const Dictionary* dict = as_dict(object);
    return dict ? get(*dict, key) : nullptr;
}

namespace {

std::expected<ParsedObject, std::string> parse_body(ByteView bytes, std::size_t pos,
                                                    const LengthLookup* lookup) {
    auto parsed = parse_object(bytes, pos);
    if (!parsed) return parsed;
    auto* dict = std::get_if<Dictionary>(&parsed->object.value());
    if (!dict) return parsed;

    const std::size_t len = bytes.size();
    const std::size_t t = skip_whitespace(bytes, parsed->end);
    // parsed->end may be len + 1, so t is compared with len first; len - t would otherwise wrap
    // round to a huge value.
    if (t > len || len - t < 6 || std::memcmp(bytes.data() + t, "stream", 6) != 0) return parsed;
    std::size_t start = t + 6;
    // Takes one CR, one LF or one CR LF pair as the line end; further bytes of that kind already
    // belong to the data.
    if (start < len && bytes[start] == '\r') ++start;
    if (start < len && bytes[start] == '\n') ++start;

    std::uint64_t length = 0;
    const Object* entry = get(*dict, "Length");
    if (const auto* ref = entry ? std::get_if<ObjectRef>(&entry->value()) : nullptr) {
        // Only a caller that can resolve references (a document) knows the
        // length; a value it cannot use leaves the stream without data.
        if (lookup && *lookup) {
            const auto found = (*lookup)(*ref);
            if (found && *found >= 0 && static_cast<std::uint64_t>(*found) <= len - start)
                length = static_cast<std::uint64_t>(*found);
        }
    } else if (const auto value = entry ? as_integer(*entry) : std::nullopt) {
        // A negative length is no usable length: refused like one running past the end.
        if (*value < 0 || static_cast<std::uint64_t>(*value) > len - start)
            return std::unexpected("流数据长度超出文件范围");
        length = static_cast<std::uint64_t>(*value);
    }

    const std::size_t data_end = start + length;
    // Moving the dictionary out empties the one inside parsed->object, so dict and entry must not
    // be read from here on.
    Stream stream{std::move(*dict), Bytes(bytes.begin() + start, bytes.begin() + data_end)};
    parsed->object = std::move(stream);
    const std::size_t u = skip_whitespace(bytes, data_end);
    // A missing endstream is no error: the end then stays directly after the data. Looking for it
    // after the counted length keeps data that itself contains the word in one piece.
    const bool has_end = u <= len && len - u >= 9 && std::memcmp(bytes.data() + u, "endstream", 9) == 0;
    parsed->end = has_end ? u + 9 : data_end;
    return parsed;
}

}  // namespace

std::expected<ParsedObject, std::string> parse_object_body(ByteView bytes, std::size_t pos) {
    return parse_body(bytes, pos, nullptr);
}

std::expected<ParsedObject, std::string> parse_object_body(ByteView bytes, std::size_t pos,
                                                           const LengthLookup& lookup) {
    return parse_body(bytes, pos, &lookup);
}

}  // namespace zoror
