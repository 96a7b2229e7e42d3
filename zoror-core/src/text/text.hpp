// Page text: the page's content run through a text-only interpreter; the
// shown strings decoded through their fonts and laid out in content order,
// with spaces where glyphs stand apart and line breaks where the baseline
// moves.
#pragma once

#include <expected>
#include <string>

#include "file/document.hpp"

namespace zoror {

// The text of one page as UTF-8. Fails with "页码超出范围" for a bad index,
// or with a filter's message when one of the page's content streams cannot
// be decoded.
std::expected<std::string, std::string> page_text(Document& doc, std::size_t page_index);

}  // namespace zoror
