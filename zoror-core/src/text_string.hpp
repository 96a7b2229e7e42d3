// PDF text strings (titles and other document-level text) as UTF-8.
#pragma once

#include <string>

#include "object.hpp"

namespace zoror {

// UTF-16BE after its byte-order mark, UTF-8 after its mark, otherwise
// PDFDocEncoding. Bytes that stand for nothing become U+FFFD.
std::string decode_text_string(ByteView bytes);

}  // namespace zoror
