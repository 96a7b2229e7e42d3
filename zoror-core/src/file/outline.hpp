// Document outlines (bookmarks): read into plain entries with each
// destination resolved to a page, and written back as outline objects for a
// new file whose pages have new numbers.
#pragma once

#include <functional>

#include "file/destinations.hpp"

namespace zoror {

struct OutlineEntry {
    Bytes title;                           // a PDF text string, as stored
    std::optional<std::size_t> page;       // index into doc.pages; absent when no page is named
    Array view;                            // the destination after its page: /XYZ left top zoom, /Fit, …
    std::vector<OutlineEntry> children;
};

// Bounds on what is read: deeper levels and entries past the count are left
// out, and an entry reached twice (a cycle in First/Next links) ends its list.
inline constexpr int kMaxOutlineDepth = 32;
inline constexpr std::size_t kMaxOutlineEntries = 20000;

// The document's outline, top-level entries first, destinations resolved
// as DestinationResolver does; an entry whose destination names no page
// keeps `page` empty.
std::vector<OutlineEntry> read_outline(Document& doc);

// A UTF-8 text as a PDF text string (UTF-16BE with its mark when not ASCII).
Bytes text_string_from_utf8(std::string_view utf8);

// Outline objects for a new file, numbered from `first` upwards (the
// outline root is `first`). `page_object` gives the output object number of
// an entry's page, or nothing when that page is not written; such entries
// are dropped unless they hold kept children (then they are kept without a
// destination). Empty when nothing is kept.
using PageObjectNumber = std::function<std::optional<std::uint32_t>(std::size_t page)>;
std::vector<Object> write_outline(const std::vector<OutlineEntry>& entries, std::uint32_t first,
                                  const PageObjectNumber& page_object);

}  // namespace zoror
