// Organising pages: a new file made of pages picked from one or more
// documents, in any order, each picked page possibly more than once and
// turned by its own angle.
#pragma once

#include <span>

#include "writing/split.hpp"

namespace zoror {

struct PagePick {
    std::uint32_t source = 0;  // index into the documents
    std::uint32_t page = 0;    // 1-based
    std::int32_t angle = 0;    // clockwise, a multiple of 90, added to the page's rotation
};

// The picked pages, in the order given, as one new file. Bookmarks of the
// sources that point at written pages are kept (those of a page written
// twice only once), the first document's title is kept, and page labels are
// not carried over. The documents' caches are used up: pass documents opened
// for this call.
std::expected<Bytes, std::string> organise_pages(std::span<Document> docs, std::span<const PagePick> picks);

// "3,1,2,5-9" -> 3 1 2 5 6 7 8 9 (1-based; "9-5" counts down; spaces and
// full-width commas allowed). Every page must lie in 1..page_count.
inline constexpr std::size_t kMaxPageList = 100000;
std::expected<std::vector<std::uint32_t>, std::string> parse_page_list(std::string_view text,
                                                                        std::uint32_t page_count);

}  // namespace zoror
