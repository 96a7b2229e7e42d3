/*
 * Turns one page's Annots array into Link values, following nothing itself. Each entry is resolved
 * through the document's cache, tested as a Link annotation with a usable rectangle, and then
 * given a target from its action or its own destination. Targets inside this file go through the
 * caller's DestinationResolver, while web addresses, other files and the remaining actions are
 * reported as text. An entry that fails a step yields an empty optional or false, which drops that
 * link and lets the page's other entries go on.
 */
#include "file/links.hpp"

#include <algorithm>

#include "syntax/text_string.hpp"

namespace zoror {

namespace {

// Text the file stores as bytes: UTF-8 kept as it is (URIs and file names
// are often written that way), anything else read as a PDF text string.
std::string text_of(ByteView bytes) {
    const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A leading UTF-8 mark is itself valid UTF-8, so without this test it would pass the check
    // below and stay in the returned text.
    const bool marked = bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xEF && bytes[1] == 0xBB));
    if (!marked && decode_utf8(chars)) return std::string(chars);
    return decode_text_string(bytes);
}

// The entry may be a Reference. A missing key, an object that is not available and a value that is
// not a string all give nothing, while an empty string counts as found.
std::optional<std::string> string_entry(Document& doc, const Object& dict, std::string_view key) {
    const Object* entry = get(dict, key);
    const Object* value = entry ? resolve_view(doc, *entry) : nullptr;
    const auto bytes = value ? as_string(*value) : std::nullopt;
    if (!bytes) return std::nullopt;
    return text_of(*bytes);
}

// A file specification: a string, or a dictionary whose UF, F or
// platform-specific entry names the file.
std::string file_name(Document& doc, const Object* spec) {
    const Object* value = spec ? resolve_view(doc, *spec) : nullptr;
    if (!value) return {};
    if (const auto bytes = as_string(*value)) return text_of(*bytes);
    if (!as_dict(*value)) return {};
    // string_entry may fetch more objects, so the search reads a copy of the dictionary and not
    // the cached one.
    const Object copy = *value;
    // The first key that holds a string wins, even when that string is empty, so UF hides F when
    // both are present.
    for (const char* key : {"UF", "F", "Unix", "DOS", "Mac"})
        if (auto name = string_entry(doc, copy, key)) return *name;
    return {};
}

// The corners may come in any order: [300 700 100 650] becomes the box 100, 650, 300, 700. One
// element that is not a number discards the whole rectangle, and with it the link.
std::optional<Box> rect_of(Document& doc, const Object& annot) {
    const Object* entry = get(annot, "Rect");
    const Object* value = entry ? resolve_view(doc, *entry) : nullptr;
    const auto* array = value ? std::get_if<Array>(&value->value()) : nullptr;
    if (!array || array->size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const Object* element = resolve_view(doc, (*array)[i]);
        const auto number = element ? as_number(*element) : std::nullopt;
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

void read_remote(Document& doc, const Object& action, Link& link) {
    link.kind = LinkKind::remote;
    link.text = file_name(doc, get(action, "F"));
    // The page of another file can only be given by its index; a name there
    // is looked up in that file, which is not at hand.
    if (const Object* dest = get(action, "D")) {
        const Object* value = resolve_view(doc, *dest);
        const auto* array = value ? std::get_if<Array>(&value->value()) : nullptr;
        // An array such as [4 /Fit] sets remote_page to 4, the fifth page of that file. Anything
        // but a non-negative integer in first place leaves remote_page empty, and the link is
        // still reported with its file.
        if (array && !array->empty())
            if (const auto* index = std::get_if<std::int64_t>(&(*array)[0].value()); index && *index >= 0)
                link.remote_page = *index;
    }
}

// Fills in the link's kind and target; false when there is nothing to follow.
bool read_action(Document& doc, const Object& action, DestinationResolver& destinations, Link& link) {
    const Object* kind_entry = get(action, "S");
    const auto kind = kind_entry ? as_name(*kind_entry) : std::nullopt;
    if (!kind) return false;
    if (*kind == "URI") {
        auto uri = string_entry(doc, action, "URI");
        if (!uri) return false;
        link.kind = LinkKind::uri;
        link.text = std::move(*uri);
        return true;
    }
    if (*kind == "GoTo") {
        auto dest = destinations.resolve_action(action);
        // A destination without a page is refused here, which keeps the promise that a go_to link
        // has its page set.
        if (!dest || !dest->page) return false;
        link.kind = LinkKind::go_to;
        link.destination = std::move(*dest);
        return true;
    }
    if (*kind == "GoToR") {
        read_remote(doc, action, link);
        return true;
    }
    if (*kind == "Launch") {
        link.kind = LinkKind::launch;
        link.text = file_name(doc, get(action, "F"));
        // Win is consulted when F gives no name, or an empty one. The link is reported even if the
        // text is still empty after that.
        if (link.text.empty())
            if (const Object* win = get(action, "Win"))
                if (const Object* params = resolve_view(doc, *win))
                    if (auto name = string_entry(doc, Object(*params), "F")) link.text = std::move(*name);
        return true;
    }
    // An action of any other kind is still a link, reported by the name of its S entry.
    link.kind = LinkKind::other;
    link.text = std::string(*kind);
    return true;
}

std::optional<Link> read_link(Document& doc, const Object& annot, DestinationResolver& destinations) {
    const Object* subtype = get(annot, "Subtype");
    if (!subtype || as_name(*subtype) != "Link") return std::nullopt;
    const auto rect = rect_of(doc, annot);
    if (!rect) return std::nullopt;
    Link link;
    link.rect = *rect;
    // An action takes precedence over Dest. When A is present but cannot be used, the link is
    // dropped and Dest is not tried.
    if (const Object* action_entry = get(annot, "A")) {
        const Object* action = resolve_view(doc, *action_entry);
        if (!action || !read_action(doc, Object(*action), destinations, link)) return std::nullopt;
    } else if (const Object* dest = get(annot, "Dest")) {
        auto resolved = destinations.resolve(*dest);
        if (!resolved || !resolved->page) return std::nullopt;
        link.kind = LinkKind::go_to;
        link.destination = std::move(*resolved);
    } else {
        return std::nullopt;
    }
    return link;
}

}  // namespace

std::vector<Link> read_page_links(Document& doc, std::size_t page_index, DestinationResolver& destinations) {
    std::vector<Link> links;
    const Page& page = page_at(doc, page_index);
    const Object* annots_entry = get(page.node, "Annots");
    const Object* annots = annots_entry ? resolve_view(doc, *annots_entry) : nullptr;
    const auto* list = annots ? std::get_if<Array>(&annots->value()) : nullptr;
    if (!list) return links;
    const Array entries = *list;  // fetching annotations may add to the cache that holds it
    for (const Object& entry : entries) {
        // The limit counts links kept, so entries skipped below do not use it up.
        if (links.size() >= kMaxLinksPerPage) break;
        const Object* annot = resolve_view(doc, entry);
        if (!annot || !as_dict(*annot)) continue;
        if (auto link = read_link(doc, Object(*annot), destinations)) links.push_back(std::move(*link));
    }
    return links;
}

}  // namespace zoror
