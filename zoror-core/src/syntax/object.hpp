// The PDF object model shared by every engine unit, and the reader for an
// object followed by stream data.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zoror {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct ObjectRef {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    auto operator<=>(const ObjectRef&) const = default;
};

struct Object;

struct Null {
    bool operator==(const Null&) const = default;
};
// A string's decoded bytes (literal and hexadecimal forms alike).
struct String {
    Bytes bytes;
    bool operator==(const String&) const = default;
};
// A name's bytes after the slash, #xx escapes decoded. Held in a std::string
// so that keys compare byte by byte (char_traits<char> compares as unsigned).
struct Name {
    std::string bytes;
    bool operator==(const Name&) const = default;
};
using Array = std::vector<Object>;
// Unique keys, iterated in ascending byte order; std::less<> allows lookups
// by string_view without building a key.
using Dictionary = std::map<std::string, Object, std::less<>>;
struct Stream {
    Dictionary dict;
    Bytes data;  // as stored in the file: still filtered (and encrypted)
    bool operator==(const Stream&) const;
};

// The ten kinds, in this order: Null, Bool, Integer, Real, String, Name,
// Array, Dictionary, Stream, Reference.
using ObjectValue = std::variant<Null, bool, std::int64_t, double, String, Name, Array,
                                 Dictionary, Stream, ObjectRef>;

struct Object : ObjectValue {
    using ObjectValue::ObjectValue;
    Object() : ObjectValue(Null{}) {}
    const ObjectValue& value() const { return *this; }
    ObjectValue& value() { return *this; }
    bool operator==(const Object& other) const { return value() == other.value(); }
};

inline bool Stream::operator==(const Stream& other) const {
    return dict == other.dict && data == other.data;
}

// Accessors; each is absent for any other kind of object.
std::optional<std::int64_t> as_integer(const Object& object);   // Real truncated, saturating
std::optional<double> as_number(const Object& object);
std::optional<std::string_view> as_name(const Object& object);
std::optional<ByteView> as_string(const Object& object);
// The dictionary of a Dictionary or of a Stream. Points into `object`.
const Dictionary* as_dict(const Object& object);
// The entry `key` of as_dict(object), unresolved. Points into `object`.
const Object* get(const Object& object, std::string_view key);
const Object* get(const Dictionary& dict, std::string_view key);

struct ParsedObject {
    Object object;
    std::size_t end = 0;  // position just after the object; may be len + 1
};

// parse_object, then the stream data when a dictionary is followed by `stream`.
// The data length is the dictionary's own direct Length; anything else
// (an indirect reference included) gives a stream without data.
std::expected<ParsedObject, std::string> parse_object_body(ByteView bytes, std::size_t pos);

// The same, except that an indirect Length is handed to `lookup` (used by a
// document, which can resolve it). A length that is absent, negative or runs
// past the buffer gives a stream without data.
using LengthLookup = std::function<std::optional<std::int64_t>(ObjectRef)>;
std::expected<ParsedObject, std::string> parse_object_body(ByteView bytes, std::size_t pos,
                                                           const LengthLookup& lookup);

}  // namespace zoror
