// Page extraction and merging: copy indirect objects under new numbers,
// rewrite the references inside them, add one page-tree node and one
// catalog, and write the result.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include "file/outline.hpp"
#include "writing/split.hpp"
#include "writing/writer.hpp"

namespace zoror {

namespace {

// An ancestor search goes no deeper than the page-tree walk reads.
constexpr int kMaxAncestors = 64;
// Page attributes a page may take from its ancestors.
constexpr std::string_view kInheritedKeys[] = {"CropBox", "MediaBox", "Resources", "Rotate"};

Dictionary* mutable_dict(Object& object) {
    if (auto* dict = std::get_if<Dictionary>(&object.value())) return dict;
    if (auto* stream = std::get_if<Stream>(&object.value())) return &stream->dict;
    return nullptr;
}

// Calls `found` for every reference inside `object`, in the order met.
template <typename Found>
void for_each_reference(const Object& object, Found& found) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value())) {
        found(*ref);
    } else if (const auto* array = std::get_if<Array>(&object.value())) {
        for (const Object& element : *array) for_each_reference(element, found);
    } else if (const Dictionary* dict = as_dict(object)) {
        for (const auto& entry : *dict) for_each_reference(entry.second, found);
    }
}

// Replaces every reference inside `object` by replace(reference).
template <typename Replace>
void rewrite_references(Object& object, const Replace& replace) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value())) {
        object = replace(*ref);
    } else if (auto* array = std::get_if<Array>(&object.value())) {
        for (Object& element : *array) rewrite_references(element, replace);
    } else if (Dictionary* dict = mutable_dict(object)) {
        for (auto& entry : *dict) rewrite_references(entry.second, replace);
    }
}

bool is_pages_node(const Object& object) {
    const Object* type = get(object, "Type");
    return type && as_name(*type) == "Pages";
}

// Fetches an object and moves it out of the document's cache: the caller's
// copy is the only one kept, so a large input is neither copied nor held
// twice. Views into the cache taken earlier for that object are invalidated.
std::optional<Object> take_object(Document& doc, ObjectRef ref) {
    const Object* view = object_view(doc, ref.number, ref.generation);
    if (!view) return std::nullopt;
    auto entry = doc.cache.extract(ref);
    if (entry.empty()) return *view;
    return std::move(entry.mapped());
}

// Streams are fetched a second time when they are written instead of being
// held from the first fetch to the end: the output then never sits in memory
// next to a parsed copy of every input stream.
std::optional<ObjectRef> drop_if_stream(Object& object, ObjectRef ref, std::size_t& size_hint) {
    const auto* stream = std::get_if<Stream>(&object.value());
    if (!stream) return std::nullopt;
    size_hint += stream->data.size();
    object = Object{};
    return ref;
}

// A page's object as it is written, or a blank page of its size where
// nothing could be read.
Object blank_if_unread(const Page& page) {
    if (!std::holds_alternative<Null>(page.node.value())) return page.node;
    return Dictionary{{"Type", Name{"Page"}}, {"MediaBox", Array{0.0, 0.0, page.width, page.height}}};
}

Object fetch_again(Document& doc, ObjectRef ref) {
    auto object = take_object(doc, ref);
    return object ? std::move(*object) : Object{};
}

// What a new file keeps of its sources besides pages: a title and the
// outline, whose entries name pages by their position in the output.
struct Keepsakes {
    std::optional<Object> title;  // a String
    std::vector<OutlineEntry> outline;
};

// The Title of the information dictionary as stored (decrypted), if any.
std::optional<Object> title_object(Document& doc) {
    const Object* info_entry = get(doc.trailer, "Info");
    const Object* info = info_entry ? resolve_view(doc, *info_entry) : nullptr;
    const Object* title = info ? get(*info, "Title") : nullptr;
    if (title) title = resolve_view(doc, *title);
    if (!title || !as_string(*title)) return std::nullopt;
    return *title;
}

// Entries' pages renamed through `to` (none: the page is not written).
void retarget(std::vector<OutlineEntry>& entries, const std::function<std::optional<std::size_t>(std::size_t)>& to) {
    for (OutlineEntry& entry : entries) {
        if (entry.page) entry.page = to(*entry.page);
        retarget(entry.children, to);
    }
}

// Page tree `tree_number`, catalog after it, then the information
// dictionary and the outline; returns the finished file.
Bytes finish_file(FileWriter& writer, std::uint32_t tree_number, const std::vector<std::uint32_t>& kids,
                  const Keepsakes& keepsakes) {
    Array refs;
    refs.reserve(kids.size());
    for (std::uint32_t kid : kids) refs.emplace_back(ObjectRef{kid, 0});
    Dictionary tree;
    tree.emplace("Count", static_cast<std::int64_t>(kids.size()));
    tree.emplace("Kids", std::move(refs));
    tree.emplace("Type", Name{"Pages"});
    writer.add(tree_number, Object(std::move(tree)));

    const std::uint32_t catalog_number = tree_number + 1;
    std::uint32_t next = catalog_number + 1;
    const std::uint32_t info_number = keepsakes.title ? next++ : 0;
    const std::vector<Object> outline = write_outline(keepsakes.outline, next, [&kids](std::size_t position) {
        return position < kids.size() ? std::optional<std::uint32_t>(kids[position]) : std::nullopt;
    });
    Dictionary catalog;
    catalog.emplace("Pages", ObjectRef{tree_number, 0});
    catalog.emplace("Type", Name{"Catalog"});
    if (!outline.empty()) catalog.emplace("Outlines", ObjectRef{next, 0});
    writer.add(catalog_number, Object(std::move(catalog)));

    Dictionary trailer;
    if (keepsakes.title) {
        Dictionary info;
        info.emplace("Title", *keepsakes.title);
        writer.add(info_number, Object(std::move(info)));
        trailer.emplace("Info", ObjectRef{info_number, 0});
    }
    for (std::size_t i = 0; i < outline.size(); ++i) writer.add(next + static_cast<std::uint32_t>(i), outline[i]);
    return writer.finish(catalog_number, trailer);
}

// The closure of the selected pages: everything they use, but not the source
// page tree and not the pages left out.
class Extraction {
public:
    // `selection`: page indexes in output order, each once. `rotate`: new
    // Rotate values by page index.
    // New numbers start at `first_number`.
    Extraction(Document& doc, std::vector<std::size_t> selection, std::map<std::size_t, std::int32_t> rotate = {},
               std::uint32_t first_number = 1)
        : doc_(doc), selection_(std::move(selection)), rotate_(std::move(rotate)), first_(first_number) {
        std::vector<bool> chosen(doc.pages.size(), false);
        for (std::size_t i : selection_) {
            chosen[i] = true;
            const Page& page = page_at(doc, i);
            if (page.number != 0) selected_.try_emplace(page.number, SelectedPage{{page.number, page.generation}, i});
        }
        for (std::size_t i = 0; i < doc.pages.size(); ++i)
            if (const std::uint32_t number = page_number(doc, i); !chosen[i] && number != 0)
                unselected_numbers_.insert(number);
    }

    bool empty() const { return selection_.empty(); }

    Bytes write() {
        // Read before copying: copying moves objects out of the document's cache.
        Keepsakes keepsakes{title_object(doc_), read_outline(doc_)};
        std::map<std::size_t, std::size_t> position;
        for (std::size_t i = 0; i < selection_.size(); ++i) position.emplace(selection_[i], i);
        retarget(keepsakes.outline, [&position](std::size_t page) -> std::optional<std::size_t> {
            const auto found = position.find(page);
            if (found == position.end()) return std::nullopt;
            return found->second;
        });
        collect();
        const std::uint32_t tree_number = next_number();
        FileWriter writer(expected_size());
        const std::vector<std::uint32_t> kids = write_into(writer, tree_number);
        return finish_file(writer, tree_number, kids, keepsakes);
    }

    // Follows the selected pages' references: each page and everything it
    // uses gets a number; the source page tree and the pages left out do not.
    void collect() {
        for (std::size_t index : selection_) {
            const Page& page = page_at(doc_, index);
            if (page.number == 0) {
                kids_.push_back(add_copy(page_copy(index), true));
                push_references(copies_.back().object);
                drain();
            } else {
                const ObjectRef ref = canonical(ObjectRef{page.number, page.generation});
                stack_.push_back(ref);
                drain();
                kids_.push_back(numbers_.at(ref));
            }
        }
    }

    // The first number after the copies.
    std::uint32_t next_number() const { return first_ + static_cast<std::uint32_t>(copies_.size()); }

    std::size_t expected_size() const {
        std::size_t expected = 512 + 32 * kids_.size();
        for (const Copy& copy : copies_) expected += copy.size_hint + 128;
        return expected;
    }

    // Writes the copies, each selected page's Parent pointing at
    // `tree_number`; returns the pages' new numbers in output order.
    std::vector<std::uint32_t> write_into(FileWriter& writer, std::uint32_t tree_number) {
        const auto renumber = [this](const ObjectRef& ref) -> Object {
            const auto found = numbers_.find(canonical(ref));
            if (found == numbers_.end()) return Null{};  // a source page-tree node or a page left out
            return ObjectRef{found->second, 0};
        };
        for (std::size_t i = 0; i < copies_.size(); ++i) {
            Copy& copy = copies_[i];
            if (!copy.present) continue;  // could not be fetched: a free entry
            if (copy.fetch_again) copy.object = fetch_again(doc_, *copy.fetch_again);
            rewrite_references(copy.object, renumber);
            if (copy.selected_page) {
                if (Dictionary* dict = mutable_dict(copy.object))
                    dict->insert_or_assign("Parent", ObjectRef{tree_number, 0});
            }
            writer.add(first_ + static_cast<std::uint32_t>(i), copy.object);
            copy.object = Object{};
        }
        return kids_;
    }

private:
    struct Copy {
        Object object;
        bool present = true;
        bool selected_page = false;
        std::optional<ObjectRef> fetch_again;  // a stream, read again when written
        std::size_t size_hint = 0;
    };

    std::uint32_t add_copy(Object object, bool selected_page, bool present = true) {
        copies_.push_back(Copy{std::move(object), present, selected_page, std::nullopt, 0});
        return first_ + static_cast<std::uint32_t>(copies_.size() - 1);
    }

    // Any reference to a selected page's object number names that one page,
    // whatever generation it carries (objects are found by number alone).
    ObjectRef canonical(ObjectRef ref) const {
        const auto selected = selected_.find(ref.number);
        return selected == selected_.end() ? ref : selected->second.ref;
    }

    void push_references(const Object& object) {
        const std::size_t from = stack_.size();
        auto push = [this](const ObjectRef& ref) { stack_.push_back(canonical(ref)); };
        for_each_reference(object, push);
        // Reversed so that the first reference met is taken first.
        std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
    }

    void drain() {
        while (!stack_.empty()) {
            const ObjectRef ref = stack_.back();
            stack_.pop_back();
            if (numbers_.contains(ref) || not_followed_.contains(ref)) continue;
            if (const auto selected = selected_.find(ref.number); selected != selected_.end()) {
                numbers_.emplace(ref, add_copy(page_copy(selected->second.index), true));
            } else if (unselected_numbers_.contains(ref.number)) {
                not_followed_.insert(ref);
                continue;
            } else {
                const Object* view = object_view(doc_, ref.number, ref.generation);
                if (view && is_pages_node(*view)) {
                    not_followed_.insert(ref);
                    continue;
                }
                auto object = take_object(doc_, ref);
                const bool present = object.has_value();
                numbers_.emplace(ref, add_copy(present ? std::move(*object) : Object{}, false, present));
            }
            Copy& copy = copies_.back();
            push_references(copy.object);
            // A selected page keeps its copy: it holds inherited entries.
            if (!copy.selected_page) copy.fetch_again = drop_if_stream(copy.object, ref, copy.size_hint);
        }
    }

    Object page_copy(std::size_t index) {
        Object page = with_inherited(blank_if_unread(page_at(doc_, index)));
        const auto rotate = rotate_.find(index);
        if (rotate == rotate_.end()) return page;
        // A damaged tree's kid that is no dictionary is read as a default
        // page; to turn it, it is written as that page.
        if (!mutable_dict(page)) {
            const Box& box = page_at(doc_, index).media_box;
            Dictionary made;
            made.emplace("Type", Name{"Page"});
            made.emplace("MediaBox", Array{Object(box.x0), Object(box.y0), Object(box.x1), Object(box.y1)});
            page = Object(std::move(made));
        }
        mutable_dict(page)->insert_or_assign("Rotate", std::int64_t{rotate->second});
        return page;
    }

    // A copy of a selected page that holds the attributes it would otherwise
    // inherit from the source page tree, which is not copied; its Parent is
    // set to the new page-tree node when it is written.
    Object with_inherited(const Object& node) {
        Object page = node;
        Dictionary* dict = mutable_dict(page);
        if (!dict) return page;
        std::vector<std::string_view> missing;
        for (std::string_view key : kInheritedKeys)
            if (!dict->contains(key)) missing.push_back(key);
        const Object* current = &node;
        for (int depth = 0; depth < kMaxAncestors && !missing.empty(); ++depth) {
            const Object* parent_entry = get(*current, "Parent");
            if (!parent_entry) break;
            const Object* parent = ancestor(*parent_entry);
            if (!parent) break;
            std::erase_if(missing, [&](std::string_view key) {
                const Object* value = get(*parent, key);
                if (value) dict->insert_or_assign(std::string(key), *value);
                return value != nullptr;
            });
            current = parent;
        }
        dict->erase("Parent");
        return page;
    }

    // The ancestor an unresolved Parent entry names, kept with only the
    // entries a search needs (a node's Kids can be long).
    const Object* ancestor(const Object& entry) {
        const auto* ref = std::get_if<ObjectRef>(&entry.value());
        if (!ref) return &entry;
        auto [slot, inserted] = ancestors_.try_emplace(*ref);
        if (inserted) {
            if (const Object* resolved = resolve_view(doc_, entry)) {
                Dictionary kept;
                for (std::string_view key : {std::string_view("Parent"), kInheritedKeys[0], kInheritedKeys[1],
                                             kInheritedKeys[2], kInheritedKeys[3]})
                    if (const Object* value = get(*resolved, key)) kept.emplace(std::string(key), *value);
                slot->second = Object(std::move(kept));
            }
        }
        return slot->second ? &*slot->second : nullptr;
    }

    Document& doc_;
    std::vector<std::size_t> selection_;                // page indexes, in output order
    std::map<std::size_t, std::int32_t> rotate_;        // by page index
    std::uint32_t first_;                               // the first copy's number
    struct SelectedPage {
        ObjectRef ref;
        std::size_t index;  // in doc.pages
    };
    std::map<std::uint32_t, SelectedPage> selected_;    // by object number
    std::set<std::uint32_t> unselected_numbers_;
    std::vector<ObjectRef> stack_;
    std::map<ObjectRef, std::uint32_t> numbers_;        // visited -> new number
    std::set<ObjectRef> not_followed_;                  // written as null
    std::vector<Copy> copies_;                          // new number - first_ -> copy
    std::vector<std::uint32_t> kids_;
    std::map<ObjectRef, std::optional<Object>> ancestors_;
};

}  // namespace

std::expected<Bytes, std::string> extract_pages(Document& doc, std::uint32_t first,
                                                std::uint32_t last) {
    std::vector<std::size_t> selection;
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const auto position = static_cast<std::uint64_t>(i) + 1;
        if (first <= position && position <= last) selection.push_back(i);
    }
    if (selection.empty()) return std::unexpected("所选范围没有页面");
    return Extraction(doc, std::move(selection)).write();
}

std::expected<Bytes, std::string> extract_page_list(Document& doc, std::span<const std::uint32_t> pages) {
    if (pages.empty()) return std::unexpected("所选范围没有页面");
    std::vector<std::size_t> selection;
    std::set<std::uint32_t> seen;
    for (std::uint32_t page : pages) {
        if (page == 0 || page > doc.pages.size()) return std::unexpected("页码超出范围");
        if (!seen.insert(page).second) return std::unexpected("页码重复：" + std::to_string(page));
        selection.push_back(page - 1);
    }
    return Extraction(doc, std::move(selection)).write();
}

std::expected<Bytes, std::string> rotate_pages(Document& doc, std::span<const PageRotation> rotations) {
    std::map<std::size_t, std::int32_t> rotate;
    for (const PageRotation& r : rotations) {
        if (r.page == 0 || r.page > doc.pages.size()) return std::unexpected("页码超出范围");
        if (r.angle % 90 != 0) return std::unexpected("旋转角度必须是 90 的倍数");
        const std::size_t index = r.page - 1;
        const std::int32_t current = rotate.contains(index) ? rotate[index] : page_at(doc, index).rotate;
        rotate[index] = ((current + r.angle % 360) % 360 + 360) % 360;
    }
    std::vector<std::size_t> every(doc.pages.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    if (every.empty()) return std::unexpected("所选范围没有页面");
    return Extraction(doc, std::move(every), std::move(rotate)).write();
}

// Each document's pages with what they use, as a split of all its pages
// writes them: inherited attributes in each page, Parent the new tree, and
// nothing else of the source (its catalog, page tree, Encrypt dictionary,
// objects no page reaches) copied.
std::expected<MergedFile, std::string> merge_documents(std::vector<Document>& docs, const MergeOptions& options) {
    if (docs.empty()) return std::unexpected("没有文档");
    Keepsakes keepsakes{title_object(docs.front()), {}};
    std::vector<Extraction> parts;
    parts.reserve(docs.size());
    std::uint32_t next = 1;
    std::size_t position = 0;  // of the document's first page in the output
    std::size_t expected = 65536;
    for (std::size_t d = 0; d < docs.size(); ++d) {
        Document& doc = docs[d];
        // Read before copying: copying moves objects out of the document's cache.
        std::vector<OutlineEntry> outline = read_outline(doc);
        settle_listed_pages(doc);
        std::vector<std::size_t> every(doc.pages.size());
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
        parts.emplace_back(doc, std::move(every), std::map<std::size_t, std::int32_t>{}, next);
        parts.back().collect();
        next = parts.back().next_number();
        expected += parts.back().expected_size();

        const std::size_t first_position = position;
        retarget(outline, [first_position](std::size_t page) { return std::optional(first_position + page); });
        if (d < options.file_bookmarks.size()) {
            OutlineEntry file{text_string_from_utf8(options.file_bookmarks[d]), std::nullopt, {}, std::move(outline)};
            if (!doc.pages.empty()) file.page = first_position;
            keepsakes.outline.push_back(std::move(file));
        } else {
            std::move(outline.begin(), outline.end(), std::back_inserter(keepsakes.outline));
        }
        position += doc.pages.size();
    }

    const std::uint32_t tree_number = next;
    FileWriter writer(expected);
    std::vector<std::uint32_t> kids;
    for (Extraction& part : parts) {
        const std::vector<std::uint32_t> pages = part.write_into(writer, tree_number);
        kids.insert(kids.end(), pages.begin(), pages.end());
    }
    MergedFile merged;
    merged.page_count = static_cast<std::uint32_t>(kids.size());
    merged.bytes = finish_file(writer, tree_number, kids, keepsakes);
    return merged;
}

}  // namespace zoror
