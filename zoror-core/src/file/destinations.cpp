// Destination resolution. Names are looked up in the catalog's Dests
// dictionary and the Dests name tree alike (producers mix the two, and
// names and strings); the tree walk is bounded in depth and entries and
// reads each node once, so a cyclic or huge tree ends early.
#include "file/destinations.hpp"

#include <set>

namespace zoror {

namespace {

constexpr std::size_t kMaxNamedDestinations = 200000;
constexpr int kMaxNameTreeDepth = 32;
// Hops from a name to its array (name -> dictionary with D -> array).
constexpr int kMaxDestinationHops = 4;

// Gives names and strings one key type, so either form finds the same entry.
std::string bytes_key(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Accepts the simple values a view can hold; references, strings, arrays and dictionaries are
// turned away.
bool is_view_element(const Object& object) {
    const auto& v = object.value();
    return std::holds_alternative<Null>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v) || std::holds_alternative<Name>(v) ||
           std::holds_alternative<bool>(v);
}

constexpr std::pair<std::string_view, FitKind> kFits[] = {
    {"XYZ", FitKind::XYZ},   {"Fit", FitKind::Fit},   {"FitH", FitKind::FitH},   {"FitV", FitKind::FitV},
    {"FitR", FitKind::FitR}, {"FitB", FitKind::FitB}, {"FitBH", FitKind::FitBH}, {"FitBV", FitKind::FitBV},
};

}  // namespace

// A value without a table entry falls back to "Fit".
std::string_view fit_name(FitKind fit) {
    for (const auto& [name, kind] : kFits)
        if (kind == fit) return name;
    return "Fit";
}

// Takes the destination array without its page, so element 0 is the fit name and the operands
// start at 1. For [/XYZ 72 700 0] it gives left 72, top 700 and no zoom. An empty array, or a
// first element that is not a known fit name, yields the default View.
View parse_view(const Array& after_page) {
    View view;
    const auto name = after_page.empty() ? std::nullopt : as_name(after_page[0]);
    if (!name) return view;
    bool known = false;
    for (const auto& [text, kind] : kFits)
        if (text == *name) view.fit = kind, known = true;
    if (!known) return view;
    const auto number = [&](std::size_t i) -> std::optional<double> {
        if (i >= after_page.size()) return std::nullopt;
        return as_number(after_page[i]);
    };
    switch (view.fit) {
        case FitKind::XYZ:
            view.left = number(1), view.top = number(2), view.zoom = number(3);
            // A zoom of zero or less is treated as not given.
            if (view.zoom && *view.zoom <= 0) view.zoom.reset();
            break;
        case FitKind::FitH:
        case FitKind::FitBH: view.top = number(1); break;
        case FitKind::FitV:
        case FitKind::FitBV: view.left = number(1); break;
        case FitKind::FitR:
            // The operand order is left, bottom, right, top, unlike XYZ, where top comes second.
            view.left = number(1), view.bottom = number(2), view.right = number(3), view.top = number(4);
            break;
        default: break;
    }
    return view;
}

// Indexes the pages present at construction by object number, so the document's page list must be
// filled beforehand. Pages numbered 0 are skipped, and if one object appears twice in the list,
// its first position wins.
DestinationResolver::DestinationResolver(Document& doc) : doc_(doc) {
    for (std::size_t i = 0; i < doc.pages.size(); ++i)
        if (const std::uint32_t number = page_number(doc, i); number != 0) page_by_number_.try_emplace(number, i);
    if (const Object* root = get(doc.trailer, "Root"))
        if (const Object* catalog = resolve_view(doc, *root)) catalog_ = *catalog;
}

std::optional<Destination> DestinationResolver::resolve(const Object& dest) {
    const auto array = explicit_destination(dest);
    if (!array || array->empty()) return std::nullopt;
    Destination out;
    // An unknown page does not reject the destination: page stays empty and the view is still
    // returned.
    out.page = page_of((*array)[0]);
    for (std::size_t i = 1; i < array->size(); ++i)
        if (is_view_element((*array)[i])) out.view.push_back((*array)[i]);
    return out;
}

// Only GoTo actions with a D entry resolve; other kinds give nothing.
std::optional<Destination> DestinationResolver::resolve_action(const Object& action) {
    const Object* kind = get(action, "S");
    const Object* target = get(action, "D");
    if (!kind || as_name(*kind) != "GoTo" || !target) return std::nullopt;
    return resolve(*target);
}

// Follows names, strings and D entries until an array turns up. A string naming a dictionary takes
// three passes: the lookup, the step into D, then the return of the array. The hop limit also ends
// names that lead back to themselves.
std::optional<Array> DestinationResolver::explicit_destination(const Object& dest) {
    std::optional<Object> value;
    if (const Object* first = resolve_view(doc_, dest)) value = *first;
    for (int hop = 0; value && hop < kMaxDestinationHops; ++hop) {
        if (const auto* array = std::get_if<Array>(&value->value())) return *array;
        if (as_dict(*value)) {
            const Object* inner = get(*value, "D");
            const Object* resolved = inner ? resolve_view(doc_, *inner) : nullptr;
            value = resolved ? std::optional<Object>(*resolved) : std::nullopt;
        } else if (const auto name = as_name(*value)) {
            value = named(std::string(*name));
        } else if (const auto text = as_string(*value)) {
            value = named(bytes_key(*text));
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> DestinationResolver::page_of(const Object& target) const {
    if (const auto* ref = std::get_if<ObjectRef>(&target.value())) {
        // Matches on the object number alone, ignoring the generation. A reference to something
        // that is not a page ends here and is never tried as an index.
        const auto found = page_by_number_.find(ref->number);
        if (found != page_by_number_.end()) return found->second;
        return std::nullopt;
    }
    // Some producers name the page by its index, as remote destinations do.
    if (const auto* index = std::get_if<std::int64_t>(&target.value()))
        if (*index >= 0 && static_cast<std::uint64_t>(*index) < doc_.pages.size())
            return static_cast<std::size_t>(*index);
    return std::nullopt;
}

// The name table is built on the first lookup. It stores values unresolved, so references are
// followed only for names actually asked for.
std::optional<Object> DestinationResolver::named(const std::string& key) {
    if (!names_loaded_) load_names();
    const auto found = names_.find(key);
    if (found == names_.end()) return std::nullopt;
    if (const Object* resolved = resolve_view(doc_, found->second)) return *resolved;
    return std::nullopt;
}

void DestinationResolver::load_names() {
    // Set before reading, so a catalog without names is not searched again on every lookup.
    names_loaded_ = true;
    // The dictionary is read first and try_emplace keeps existing entries, so it wins over the
    // name tree when both define a name. Within the tree the first occurrence wins.
    if (const Object* dests = get(catalog_, "Dests")) {
        if (const Object* dict = resolve_view(doc_, *dests)) {
            if (const Dictionary* entries = as_dict(*dict))
                for (const auto& [key, value] : *entries) names_.try_emplace(key, value);
        }
    }
    const Object* names_entry = get(catalog_, "Names");
    const Object* names = names_entry ? resolve_view(doc_, *names_entry) : nullptr;
    // Copied: the walk fetches more objects while it goes down the tree.
    const Object* tree = names ? get(*names, "Dests") : nullptr;
    std::set<ObjectRef> seen;
    if (tree) read_name_tree(Object(*tree), 0, seen);
}

void DestinationResolver::read_name_tree(const Object& node_entry, int depth, std::set<ObjectRef>& seen) {
    if (depth >= kMaxNameTreeDepth || names_.size() >= kMaxNamedDestinations) return;
    // Only indirect nodes can be recorded, as direct ones have no object number; those are bounded
    // by the depth limit.
    if (const auto* ref = std::get_if<ObjectRef>(&node_entry.value()))
        if (!seen.insert(*ref).second) return;
    const Object* found = resolve_view(doc_, node_entry);
    if (!found) return;
    const Object node = *found;
    if (const Object* pairs_entry = get(node, "Names")) {
        if (const Object* pairs = resolve_view(doc_, *pairs_entry)) {
            if (const auto* array = std::get_if<Array>(&pairs->value())) {
                // The array alternates key and value. With five elements the pairs at 0 and 2 are
                // read and the unpaired last one is ignored; a pair whose key is not a string is
                // skipped.
                for (std::size_t i = 0; i + 1 < array->size() && names_.size() < kMaxNamedDestinations; i += 2)
                    if (const auto key = as_string((*array)[i])) names_.try_emplace(bytes_key(*key), (*array)[i + 1]);
            }
        }
    }
    // Kids are followed even when the node also had Names, so a node carrying both contributes
    // both.
    if (const Object* kids_entry = get(node, "Kids")) {
        const Object* kids = resolve_view(doc_, *kids_entry);
        const auto* array = kids ? std::get_if<Array>(&kids->value()) : nullptr;
        if (!array) return;
        const Array list = *array;
        for (const Object& kid : list) read_name_tree(kid, depth + 1, seen);
    }
}

}  // namespace zoror
