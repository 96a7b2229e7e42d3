// The byte-level lexer: white space, numbers, strings, names, arrays,
// dictionaries, keywords and indirect references.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

bool is_whitespace(std::uint8_t byte);
bool is_delimiter(std::uint8_t byte);
// 0..15 for a hexadecimal digit, -1 for anything else.
int hex_value(std::uint8_t byte);

// Skips white space and comments; returns the first other position (or len).
std::size_t skip_whitespace(ByteView bytes, std::size_t pos);

struct ReadInteger {
    std::int64_t value = 0;
    std::size_t next = 0;
};
// An optionally signed decimal integer starting exactly at pos.
std::optional<ReadInteger> read_integer(ByteView bytes, std::size_t pos);

// One object after white space and comments; never a Stream.
std::expected<ParsedObject, std::string> parse_object(ByteView bytes, std::size_t pos);

// Bytes as text, each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace zoror
