// Outline reading and writing. Reading follows First/Next links with a
// visited set and bounds on depth and count, so a damaged or hostile
// outline (cycles, huge lists) ends early instead of looping.
#include "file/outline.hpp"

#include <algorithm>
#include <set>

namespace zoror {

namespace {

// Walks the outline tree depth first. The visited set and the entry count belong to the reader and
// not to one list, so both hold across all levels of the tree.
class OutlineReader {
public:
    explicit OutlineReader(Document& doc) : doc_(doc), destinations_(doc) {}

    std::vector<OutlineEntry> read() {
        std::vector<OutlineEntry> entries;
        const Object* outlines = get(destinations_.catalog(), "Outlines");
        if (!outlines) return entries;
        if (auto root = resolve(doc_, *outlines)) read_list(*root, 0, entries);
        return entries;
    }

private:
    // Siblings are followed in a loop and children by recursion, so only nesting uses the stack,
    // and kMaxOutlineDepth bounds that.
    void read_list(const Object& parent, int depth, std::vector<OutlineEntry>& out) {
        if (depth >= kMaxOutlineDepth) return;
        const Object* first = get(parent, "First");
        // The link is held by value because, from the second round on, it comes from an item that
        // is destroyed at the end of each round.
        std::optional<Object> link = first ? std::optional<Object>(*first) : std::nullopt;
        while (link && count_ < kMaxOutlineEntries) {
            const auto* ref = std::get_if<ObjectRef>(&link->value());
            // Only a Reference can be followed, as its number is what marks an item visited.
            // Stopping here keeps the entries already collected in this list.
            if (!ref || !visited_.insert(*ref).second) return;
            auto item = get_object(doc_, ref->number, ref->generation);
            if (!item || !std::holds_alternative<Dictionary>(item->value())) return;
            // An item is counted before its children are read. Once the count is reached inside a
            // child list, the loops of the lists above end too, after adding the item they were
            // working on.
            ++count_;
            OutlineEntry entry;
            // The title's bytes are copied undecoded. An item without a usable title is kept with
            // an empty one.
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
        std::optional<Destination> dest;
        // When Dest is present the action is not looked at, even if Dest resolves to nothing.
        if (const Object* direct = get(item, "Dest")) {
            dest = destinations_.resolve(*direct);
        } else if (const Object* action_entry = get(item, "A")) {
            if (auto action = resolve(doc_, *action_entry)) dest = destinations_.resolve_action(*action);
        }
        if (!dest) return;
        entry.page = dest->page;
        entry.view = std::move(dest->view);
    }

    Document& doc_;
    DestinationResolver destinations_;
    std::set<ObjectRef> visited_;
    std::size_t count_ = 0;
};

// The entries that will be written, each with its output page number.
struct Kept {
    // Points into the caller's entries, which must stay alive and unmoved until the writer has
    // finished.
    const OutlineEntry* entry;
    // Absent for an entry kept only for the sake of its children.
    std::optional<std::uint32_t> page;
    std::vector<Kept> children;
};

// Children are filtered before their parent is judged, so a chapter whose page is not written
// survives if a section below it has a written page. An entry with neither is dropped.
std::vector<Kept> keep(const std::vector<OutlineEntry>& entries, const PageObjectNumber& page_object) {
    std::vector<Kept> kept;
    for (const OutlineEntry& entry : entries) {
        Kept item{&entry, entry.page ? page_object(*entry.page) : std::nullopt, keep(entry.children, page_object)};
        if (item.page || !item.children.empty()) kept.push_back(std::move(item));
    }
    return kept;
}

// Gives out object numbers and fills the caller's vector, where object n sits at index n - first_.
// The caller must have made room for the root at index 0.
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
        // The whole row of siblings is numbered before any child, which lets Prev and Next be
        // number - 1 and number + 1. With first_ 10 and two top entries, the first having two
        // children, the top entries get 11 and 12 and the children 13 and 14.
        const std::uint32_t start = next_;
        next_ += static_cast<std::uint32_t>(items.size());
        objects_.resize(next_ - first_);
        list.first = start;
        list.last = next_ - 1;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::uint32_t number = start + static_cast<std::uint32_t>(i);
            // Built apart from objects_ and moved in last, because writing the children resizes
            // the vector and would invalidate a reference into it.
            Dictionary item;
            item.emplace("Title", String{items[i].entry->title});
            item.emplace("Parent", ObjectRef{parent, 0});
            if (i > 0) item.emplace("Prev", ObjectRef{number - 1, 0});
            if (i + 1 < items.size()) item.emplace("Next", ObjectRef{number + 1, 0});
            if (items[i].page) item.emplace("Dest", destination(*items[i].page, items[i].entry->view));
            const List children = write(items[i].children, number);
            // Zero means an empty list, since numbers given out here start above first_.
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

    // Puts the new page reference in front of the stored view: /XYZ 0 700 0 becomes [page /XYZ 0
    // 700 0]. A view that does not begin with a name is replaced by /Fit.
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
    // Reads first_, so it must stay declared after it.
    std::uint32_t next_ = first_ + 1;  // the root is `first`
    std::vector<Object>& objects_;
};

// Writes the high byte first. A code above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000
// is 0xF600, which gives 0xD83D and 0xDE00. The code must not exceed 0x10FFFF.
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
        // The lead byte's high bits give the sequence length. Zero marks a byte that cannot start
        // a sequence, such as a stray continuation byte.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        bool valid = length > 0 && i + length <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            valid = (next >> 6) == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        append_utf16(out, valid ? code : 0xFFFD);
        // After a bad sequence only one byte is skipped, so the bytes after it get their own
        // chance. 41 C3 42 is written as A, U+FFFD, B.
        i += valid ? length : 1;
    }
    return out;
}

std::vector<Object> write_outline(const std::vector<OutlineEntry>& entries, std::uint32_t first,
                                  const PageObjectNumber& page_object) {
    const std::vector<Kept> kept = keep(entries, page_object);
    std::vector<Object> objects;
    if (kept.empty()) return objects;
    // Index 0 is set aside for the root, which is filled in last because it needs the first and
    // last numbers of the top list.
    objects.resize(1);
    OutlineWriter writer(first, objects);
    const OutlineWriter::List top = writer.write(kept, first);
    Dictionary root;
    root.emplace("Type", Name{"Outlines"});
    root.emplace("First", ObjectRef{top.first, 0});
    root.emplace("Last", ObjectRef{top.last, 0});
    // Entries with children are written closed, so only the top level shows and only it is
    // counted.
    root.emplace("Count", static_cast<std::int64_t>(kept.size()));
    objects[0] = Object(std::move(root));
    return objects;
}

}  // namespace zoror
