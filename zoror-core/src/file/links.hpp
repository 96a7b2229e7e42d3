// A page's link annotations: where each sits and what it would do. The
// engine only reports them; following a link is the caller's choice.
#pragma once

#include "file/destinations.hpp"

namespace zoror {

enum class LinkKind {
    uri,     // text: the address
    go_to,   // destination: its page is always set
    remote,  // GoToR: text the file; remote_page the page (0-based) when the destination gives one
    launch,  // text: the file
    other,   // text: the action's S name (Named, JavaScript, SubmitForm, …)
};

struct Link {
    Box rect;  // default user space
    LinkKind kind = LinkKind::other;
    std::string text;  // UTF-8
    Destination destination;
    std::optional<std::int64_t> remote_page;
};

// Annotations read per page, at most; the rest are left out.
inline constexpr std::size_t kMaxLinksPerPage = 10000;

// The links of page `page_index` (< doc.pages.size()) in the order of its
// Annots. Links without an action, and GoTo links whose destination names
// no page of this file, are left out.
std::vector<Link> read_page_links(Document& doc, std::size_t page_index, DestinationResolver& destinations);

}  // namespace zoror
