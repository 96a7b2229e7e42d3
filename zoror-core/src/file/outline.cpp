// Outline reading and writing. Reading follows First/Next links with a
// visited set and bounds on depth and count, so a damaged or hostile
// outline (cycles, huge lists) ends early instead of looping.
#include "file/outline.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace zoror {

namespace {

// Name-tree pairs read for named destinations, and its depth.
constexpr std::size_t kMaxNamedDestinations = 200000;
constexpr int kMaxNameTreeDepth = 32;
// Hops from a name to its array (name -> dictionary with D -> array).
constexpr int kMaxDestinationHops = 4;

std::string bytes_key(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

bool is_view_element(const Object& object) {
    const auto& v = object.value();
    return std::holds_alternative<Null>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v) || std::holds_alternative<Name>(v) ||
           std::holds_alternative<bool>(v);
}

class OutlineReader {
public:
    explicit OutlineReader(Document& doc) : doc_(doc) {
        for (std::size_t i = 0; i < doc.pages.size(); ++i)
            if (const std::uint32_t number = page_number(doc, i); number != 0) page_by_number_.try_emplace(number, i);
        if (const Object* root = get(doc.trailer, "Root"))
            if (auto catalog = resolve(doc, *root)) catalog_ = std::move(*catalog);
    }

    std::vector<OutlineEntry> read() {
        std::vector<OutlineEntry> entries;
        const Object* outlines = get(catalog_, "Outlines");
        if (!outlines) return entries;
        if (auto root = resolve(doc_, *outlines)) read_list(*root, 0, entries);
        return entries;
    }

private:
    void read_list(const Object& parent, int depth, std::vector<OutlineEntry>& out) {
        if (depth >= kMaxOutlineDepth) return;
        const Object* first = get(parent, "First");
        std::optional<Object> link = first ? std::optional<Object>(*first) : std::nullopt;
        while (link && count_ < kMaxOutlineEntries) {
            const auto* ref = std::get_if<ObjectRef>(&link->value());
            if (!ref || !visited_.insert(*ref).second) return;
            auto item = get_object(doc_, ref->number, ref->generation);
            if (!item || !std::holds_alternative<Dictionary>(item->value())) return;
            ++count_;
            OutlineEntry entry;
            if (const Object* title = get(*item, "Title"))
                if (const Object* value = resolve_view(doc_, *title))
                    if (const auto text = as_string(*value)) entry.title.assign(text->begin(), text->end());
            read_destination(*item, entry);
            read_list(*item, depth + 1, entry.children);
            out.push_back(std::move(entry));
            const Object* next = get(*item, "Next");
            link = next ? std::optional<Object>(*next) : std::nullopt;
        }
    }

    // Dest, or the D of a GoTo action.
    void read_destination(const Object& item, OutlineEntry& entry) {
        std::optional<Object> dest;
        if (const Object* direct = get(item, "Dest")) {
            dest = *direct;
        } else if (const Object* action_entry = get(item, "A")) {
            if (auto action = resolve(doc_, *action_entry)) {
                const Object* kind = get(*action, "S");
                const Object* target = get(*action, "D");
                if (kind && as_name(*kind) == "GoTo" && target) dest = *target;
            }
        }
        if (!dest) return;
        const auto array = explicit_destination(*dest);
        if (!array || array->empty()) return;
        entry.page = page_of((*array)[0]);
        for (std::size_t i = 1; i < array->size(); ++i)
            if (is_view_element((*array)[i])) entry.view.push_back((*array)[i]);
    }

    std::optional<Array> explicit_destination(const Object& dest) {
        std::optional<Object> value = resolve(doc_, dest);
        for (int hop = 0; value && hop < kMaxDestinationHops; ++hop) {
            if (const auto* array = std::get_if<Array>(&value->value())) return *array;
            if (as_dict(*value)) {
                const Object* inner = get(*value, "D");
                value = inner ? resolve(doc_, *inner) : std::nullopt;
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

    std::optional<std::size_t> page_of(const Object& target) const {
        if (const auto* ref = std::get_if<ObjectRef>(&target.value())) {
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

    // Names and strings are looked up in both places: producers mix them.
    std::optional<Object> named(const std::string& key) {
        if (!names_loaded_) load_names();
        const auto found = names_.find(key);
        if (found == names_.end()) return std::nullopt;
        return found->second;
    }

    void load_names() {
        names_loaded_ = true;
        if (const Object* dests = get(catalog_, "Dests")) {
            if (auto dict = resolve(doc_, *dests)) {
                if (const Dictionary* entries = as_dict(*dict))
                    for (const auto& [key, value] : *entries) names_.try_emplace(key, value);
            }
        }
        const Object* names_entry = get(catalog_, "Names");
        auto names = names_entry ? resolve(doc_, *names_entry) : std::nullopt;
        const Object* tree = names ? get(*names, "Dests") : nullptr;
        std::set<ObjectRef> seen;
        if (tree) read_name_tree(*tree, 0, seen);
    }

    void read_name_tree(const Object& node_entry, int depth, std::set<ObjectRef>& seen) {
        if (depth >= kMaxNameTreeDepth || names_.size() >= kMaxNamedDestinations) return;
        if (const auto* ref = std::get_if<ObjectRef>(&node_entry.value()))
            if (!seen.insert(*ref).second) return;
        auto node = resolve(doc_, node_entry);
        if (!node) return;
        if (const Object* pairs_entry = get(*node, "Names")) {
            if (auto pairs = resolve(doc_, *pairs_entry)) {
                if (const auto* array = std::get_if<Array>(&pairs->value())) {
                    for (std::size_t i = 0; i + 1 < array->size() && names_.size() < kMaxNamedDestinations; i += 2)
                        if (const auto key = as_string((*array)[i])) names_.try_emplace(bytes_key(*key), (*array)[i + 1]);
                }
            }
        }
        if (const Object* kids_entry = get(*node, "Kids")) {
            if (auto kids = resolve(doc_, *kids_entry)) {
                if (const auto* array = std::get_if<Array>(&kids->value()))
                    for (const Object& kid : *array) read_name_tree(kid, depth + 1, seen);
            }
        }
    }

    Document& doc_;
    Object catalog_;
    std::unordered_map<std::uint32_t, std::size_t> page_by_number_;
    std::set<ObjectRef> visited_;
    std::size_t count_ = 0;
    bool names_loaded_ = false;
    std::map<std::string, Object> names_;
};

// The entries that will be written, each with its output page number.
struct Kept {
    const OutlineEntry* entry;
    std::optional<std::uint32_t> page;
    std::vector<Kept> children;
};

std::vector<Kept> keep(const std::vector<OutlineEntry>& entries, const PageObjectNumber& page_object) {
    std::vector<Kept> kept;
    for (const OutlineEntry& entry : entries) {
        Kept item{&entry, entry.page ? page_object(*entry.page) : std::nullopt, keep(entry.children, page_object)};
        if (item.page || !item.children.empty()) kept.push_back(std::move(item));
    }
    return kept;
}

class OutlineWriter {
public:
    OutlineWriter(std::uint32_t first, std::vector<Object>& objects) : first_(first), objects_(objects) {}

    struct List {
        std::uint32_t first = 0, last = 0;
        std::int64_t count = 0;  // entries at every level below the parent
    };

    // Siblings take consecutive numbers; their children follow.
    List write(const std::vector<Kept>& items, std::uint32_t parent) {
        List list;
        if (items.empty()) return list;
        const std::uint32_t start = next_;
        next_ += static_cast<std::uint32_t>(items.size());
        objects_.resize(next_ - first_);
        list.first = start;
        list.last = next_ - 1;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::uint32_t number = start + static_cast<std::uint32_t>(i);
            Dictionary item;
            item.emplace("Title", String{items[i].entry->title});
            item.emplace("Parent", ObjectRef{parent, 0});
            if (i > 0) item.emplace("Prev", ObjectRef{number - 1, 0});
            if (i + 1 < items.size()) item.emplace("Next", ObjectRef{number + 1, 0});
            if (items[i].page) item.emplace("Dest", destination(*items[i].page, items[i].entry->view));
            const List children = write(items[i].children, number);
            if (children.first != 0) {
                item.emplace("First", ObjectRef{children.first, 0});
                item.emplace("Last", ObjectRef{children.last, 0});
                item.emplace("Count", -children.count);  // shown closed
            }
            list.count += 1 + children.count;
            objects_[number - first_] = Object(std::move(item));
        }
        return list;
    }

    static Object destination(std::uint32_t page, const Array& view) {
        Array dest{Object(ObjectRef{page, 0})};
        if (!view.empty() && std::holds_alternative<Name>(view[0].value()))
            dest.insert(dest.end(), view.begin(), view.end());
        else
            dest.emplace_back(Name{"Fit"});
        return Object(std::move(dest));
    }

private:
    std::uint32_t first_;
    std::uint32_t next_ = first_ + 1;  // the root is `first`
    std::vector<Object>& objects_;
};

void append_utf16(Bytes& out, std::uint32_t code) {
    const auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    };
    if (code < 0x10000) {
        unit(code);
    } else {
        code -= 0x10000;
        unit(0xD800 | (code >> 10));
        unit(0xDC00 | (code & 0x3FF));
    }
}

}  // namespace

std::vector<OutlineEntry> read_outline(Document& doc) { return OutlineReader(doc).read(); }

Bytes text_string_from_utf8(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return Bytes(utf8.begin(), utf8.end());
    Bytes out{0xFE, 0xFF};
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            valid = (next >> 6) == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        append_utf16(out, valid ? code : 0xFFFD);
        i += valid ? length : 1;
    }
    return out;
}

std::vector<Object> write_outline(const std::vector<OutlineEntry>& entries, std::uint32_t first,
                                  const PageObjectNumber& page_object) {
    const std::vector<Kept> kept = keep(entries, page_object);
    std::vector<Object> objects;
    if (kept.empty()) return objects;
    objects.resize(1);
    OutlineWriter writer(first, objects);
    const OutlineWriter::List top = writer.write(kept, first);
    Dictionary root;
    root.emplace("Type", Name{"Outlines"});
    root.emplace("First", ObjectRef{top.first, 0});
    root.emplace("Last", ObjectRef{top.last, 0});
    root.emplace("Count", static_cast<std::int64_t>(kept.size()));
    objects[0] = Object(std::move(root));
    return objects;
}

}  // namespace zoror
