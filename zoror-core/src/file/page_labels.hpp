// Page labels: the names a document gives its pages ("i", "ii", "A-1", …).
#pragma once

#include "file/document.hpp"

namespace zoror {

// One label per page, or absent when the catalog has no usable PageLabels.
// Pages before the first range are numbered 1, 2, …; a number too large
// for roman numerals or letters is written in digits.
std::optional<std::vector<std::string>> read_page_labels(Document& doc);

// A number in one numbering style: 'D' decimal, 'R'/'r' roman, 'A'/'a'
// letters (A…Z, AA…ZZ, …); any other style gives nothing.
std::string label_number(char style, std::int64_t value);

}  // namespace zoror
