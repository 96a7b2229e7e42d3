// Reading an inline image (BI … ID … EI) out of a content stream as one
// piece: its dictionary and its data bytes, never tokenised as content.
#pragma once

#include <optional>

#include "syntax/object.hpp"

namespace zoror {

struct InlineImageData {
    Dictionary dict;  // keys and names as written (abbreviations allowed)
    Bytes data;
};

struct InlineImageRead {
    InlineImageData image;
    std::size_t end = 0;  // just past EI
};

// `pos` is just past the BI token. The data is taken by its length where
// the dictionary gives it (no filter, known colour space), checked by an EI
// after it; otherwise the first EI that stands as a token followed by
// something that reads as content. Absent when the dictionary is broken or
// no EI is found.
std::optional<InlineImageRead> read_inline_image(ByteView bytes, std::size_t pos);

}  // namespace zoror
