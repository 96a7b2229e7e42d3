// PDF text strings (titles and other document-level text) as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "syntax/object.hpp"

namespace zoror {

// UTF-16BE after its byte-order mark, UTF-8 after its mark, otherwise
// PDFDocEncoding. Bytes that stand for nothing become U+FFFD.
std::string decode_text_string(ByteView bytes);

// The code points of well-formed UTF-8, or absent.
std::optional<std::u32string> decode_utf8(std::string_view utf8);

// UTF-8 text as PDFDocEncoding bytes, or absent when it is not well-formed
// or holds a character that encoding has no byte for.
std::optional<Bytes> encode_pdf_doc(std::string_view utf8);

}  // namespace zoror
