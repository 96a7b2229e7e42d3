#include "file/document.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "codecs/filters.hpp"
#include "syntax/text_string.hpp"
#include "syntax/token.hpp"

namespace zoror {

namespace {

// Far deeper than any real file's page tree (a balanced tree of 64 levels
// could list more pages than exist); a deeper tree is read by scanning.
constexpr int kMaxTreeDepth = 64;
// Inheritance follows every ancestor a walked page can have.
constexpr int kMaxAncestors = kMaxTreeDepth;
constexpr double kDefaultWidth = 595;
constexpr double kDefaultHeight = 842;

constexpr int kMaxFetchDepth = 32;
constexpr int kMaxExtends = 16;

bool is_xref_stream(const Object& object) {
    const auto* stream = std::get_if<Stream>(&object.value());
    if (!stream) return false;
    const Object* type = get(stream->dict, "Type");
    return type && as_name(*type) == "XRef";
}

std::optional<XrefEntry> entry_of(const Document& doc, std::uint32_t number) {
    const auto it = doc.xref.find(number);
    if (it == doc.xref.end() || !in_use(it->second)) return std::nullopt;
    return it->second;
}

// An object read at a recorded offset. `misplaced` when no `N G obj` header
// naming `number` is there: the cross-reference is wrong.
struct InFile {
    std::optional<Object> object;
    bool misplaced = false;
    std::uint16_t generation = 0;  // as the header gives it
};

InFile parse_in_file(const Document& doc, std::uint32_t number, std::uint64_t offset, const LengthLookup* lookup) {
    if (offset >= doc.data.size()) return {std::nullopt, true};
    const auto header = read_object_header(doc.data, static_cast<std::size_t>(offset));
    if (!header || header->number != number) return {std::nullopt, true};
    auto parsed = lookup ? parse_object_body(doc.data, header->body, *lookup) : parse_object_body(doc.data, header->body);
    if (!parsed || is_xref_stream(parsed->object)) return {};
    return {std::move(parsed->object), false, header->generation};
}

bool repair(Document& doc);

// The value of an indirect stream Length. An object in the file is read
// without resolving any Length of its own, so a Length that points at a
// stream (itself included) cannot start a chain of fetches; such a stream is
// not cached here, a later get_object reads it in full.
std::optional<std::int64_t> length_value(Document& doc, ObjectRef ref) {
    if (const auto it = doc.cache.find(ref); it != doc.cache.end()) return as_integer(it->second);
    const auto entry = entry_of(doc, ref.number);
    if (!entry) return std::nullopt;
    if (entry->kind == XrefKind::compressed) {
        const Object* object = object_view(doc, ref.number, ref.generation);
        return object ? as_integer(*object) : std::nullopt;
    }
    auto read = parse_in_file(doc, ref.number, entry->offset, nullptr);
    if (read.misplaced && repair(doc)) return length_value(doc, ref);
    if (!read.object || std::holds_alternative<Stream>(read.object->value())) return std::nullopt;
    const auto value = as_integer(*read.object);
    doc.cache.emplace(ref, std::move(*read.object));
    return value;
}

// The object stream `number`, decoded on first use and kept.
const ObjectStream* object_stream(Document& doc, std::uint32_t number) {
    if (const auto it = doc.object_streams.find(number); it != doc.object_streams.end())
        return it->second ? &*it->second : nullptr;
    // Marked unusable first: a container reached again while it is being
    // read (through its own Length, say) is not read twice. The mark is not
    // held on to: a rebuilt table meanwhile clears such marks.
    doc.object_streams.emplace(number, std::nullopt);
    const auto entry = entry_of(doc, number);
    if (!entry || entry->kind != XrefKind::in_file) return nullptr;
    const Object* object = object_view(doc, number, entry->generation);
    const auto* stream = object ? std::get_if<Stream>(&object->value()) : nullptr;
    const Object* type = stream ? get(stream->dict, "Type") : nullptr;
    if (!type || as_name(*type) != "ObjStm") return nullptr;
    auto decoded = decode_stream(stream->dict, stream->data);
    if (!decoded) return nullptr;
    const Object* n = get(stream->dict, "N");
    const Object* first = get(stream->dict, "First");
    ObjectStream result;
    result.objects = object_stream_pairs(*decoded, n ? as_integer(*n).value_or(0) : 0,
                                         first ? as_integer(*first).value_or(-1) : -1);
    result.data = std::move(*decoded);
    if (const Object* extends = get(stream->dict, "Extends"))
        if (const auto* ref = std::get_if<ObjectRef>(&extends->value())) result.extends = *ref;
    auto& slot = doc.object_streams[number];
    slot = std::move(result);
    return &*slot;
}

// A compressed object: at its index in its container when that position
// holds its number, else wherever the container or the streams it extends
// list it (a bounded walk: Extends may loop).
std::optional<Object> fetch_compressed(Document& doc, std::uint32_t number, const XrefEntry& entry) {
    std::uint32_t container = entry.container;
    for (int hop = 0; hop < kMaxExtends; ++hop) {
        const ObjectStream* stream = object_stream(doc, container);
        if (!stream) return std::nullopt;
        std::optional<std::size_t> at;
        if (hop == 0 && entry.index < stream->objects.size() && stream->objects[entry.index].first == number) {
            at = stream->objects[entry.index].second;
        } else {
            for (const auto& [listed, position] : stream->objects)
                if (listed == number) at = position;
        }
        if (at) {
            auto parsed = parse_object(stream->data, *at);
            if (!parsed) return std::nullopt;
            return std::move(parsed->object);
        }
        if (!stream->extends || stream->extends->number == container) return std::nullopt;
        container = stream->extends->number;
    }
    return std::nullopt;
}

// Filter and DecodeParms written as references are resolved into the stream
// dictionary, so that decoding needs no document.
void resolve_stream_parameters(Document& doc, Object& object) {
    auto* stream = std::get_if<Stream>(&object.value());
    if (!stream) return;
    for (const char* key : {"Filter", "DecodeParms"}) {
        const auto it = stream->dict.find(std::string_view(key));
        if (it == stream->dict.end()) continue;
        const auto resolved = [&doc](Object& value) {
            if (!std::holds_alternative<ObjectRef>(value.value())) return;
            const Object* target = resolve_view(doc, value);
            value = target ? *target : Object{};
        };
        resolved(it->second);
        if (auto* array = std::get_if<Array>(&it->second.value()))
            for (Object& element : *array) resolved(element);
    }
}

// The one place objects come from the file: everything the document hands
// out, object-stream containers included, is read here first. Objects
// inside an object stream come out of their container's (already fetched)
// data; cross-reference streams are never handed out.
std::optional<Object> fetch_object(Document& doc, ObjectRef ref) {
    const auto entry = entry_of(doc, ref.number);
    if (!entry || doc.fetch_depth >= kMaxFetchDepth) return std::nullopt;
    ++doc.fetch_depth;
    std::optional<Object> object;
    if (entry->kind == XrefKind::compressed) {
        object = fetch_compressed(doc, ref.number, *entry);
    } else {
        const LengthLookup lookup = [&doc](ObjectRef length) { return length_value(doc, length); };
        auto read = parse_in_file(doc, ref.number, entry->offset, &lookup);
        if (read.misplaced && repair(doc)) {
            --doc.fetch_depth;
            return fetch_object(doc, ref);
        }
        object = std::move(read.object);
        // Every object read from the file passes here, so this is where it is
        // decrypted; objects in an object stream came with their container.
        // The key takes the generation the object was written with: callers
        // that walk every object number ask with generation 0.
        if (object && doc.security) decrypt_object(*doc.security, {ref.number, read.generation}, *object);
    }
    if (object) resolve_stream_parameters(doc, *object);
    --doc.fetch_depth;
    return object;
}

// Rebuilds the cross-reference by scanning the file, once per document.
// The trailer is replaced only when the current one names no Root.
bool repair(Document& doc) {
    if (doc.repair_tried) return false;
    doc.repair_tried = true;
    auto rebuilt = reconstruct_xref(doc.data);
    if (!rebuilt) return false;
    doc.xref = std::move(rebuilt->table);
    if (!get(doc.trailer, "Root")) doc.trailer = std::move(rebuilt->trailer);
    std::erase_if(doc.object_streams, [](const auto& entry) { return !entry.second; });
    doc.repaired = true;
    return true;
}

// The entry `key` of the page or of its nearest ancestor that has it.
const Object* inherited(Document& doc, const Object& page, std::string_view key) {
    const Object* node = &page;
    for (int visited = 0; node && visited <= kMaxAncestors; ++visited) {
        if (const Object* value = get(*node, key)) return value;
        const Object* parent = get(*node, "Parent");
        node = parent ? resolve_view(doc, *parent) : nullptr;
    }
    return nullptr;
}

std::optional<Box> box_value(Document& doc, const Object* entry) {
    const Object* resolved = entry ? resolve_view(doc, *entry) : nullptr;
    const auto* box = resolved ? std::get_if<Array>(&resolved->value()) : nullptr;
    if (!box || box->size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const Object* element = resolve_view(doc, (*box)[i]);
        v[i] = element ? as_number(*element).value_or(0) : 0;
    }
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The visible area: the crop box clipped to the media box; the media box
// when they do not overlap.
Box visible_box(const Box& media, const Box& crop) {
    const Box both{std::max(media.x0, crop.x0), std::max(media.y0, crop.y0), std::min(media.x1, crop.x1),
                   std::min(media.y1, crop.y1)};
    if (both.x1 <= both.x0 || both.y1 <= both.y0) return media;
    return both;
}

// 0, 90, 180 or 270: a multiple of 90 taken modulo 360, anything else 0.
std::int32_t normalised_rotation(std::int64_t value) {
    if (value % 90 != 0) return 0;
    return static_cast<std::int32_t>(((value % 360) + 360) % 360);
}

// A Pages node; also a node whose Type is damaged or missing but that has
// Kids and does not call itself a Page.
bool is_pages_node(const Object& node) {
    const Object* type = get(node, "Type");
    const auto name = type ? as_name(*type) : std::nullopt;
    if (name == "Pages") return true;
    if (name == "Page") return false;
    const Object* kids = get(node, "Kids");
    return kids && (std::holds_alternative<Array>(kids->value()) || std::holds_alternative<ObjectRef>(kids->value()));
}

// The page keeps its object; a numbered one moves out of the cache rather
// than being held twice (a large file has thousands of them, each fetched
// again if anything asks for it by number). Only a dictionary moves: a tree
// walk may be going through an array (a Kids list) that some broken file
// also names as a page.
Object take_page_node(Document& doc, ObjectRef ref, const Object& resolved) {
    if (ref.number == 0 || !std::holds_alternative<Dictionary>(resolved.value())) return resolved;
    const auto cached = doc.cache.find(ref);
    if (cached == doc.cache.end() || &cached->second != &resolved) return resolved;
    Object node = std::move(cached->second);
    doc.cache.erase(cached);
    return node;
}

// A page's record from its object, attributes inherited through Parent.
Page read_page(Document& doc, ObjectRef ref, const Object& resolved) {
    const Box media =
        box_value(doc, inherited(doc, resolved, "MediaBox")).value_or(Box{0, 0, kDefaultWidth, kDefaultHeight});
    const Box crop = visible_box(media, box_value(doc, inherited(doc, resolved, "CropBox")).value_or(media));
    const Object* resources = inherited(doc, resolved, "Resources");
    const Object* rotate = inherited(doc, resolved, "Rotate");
    if (rotate) rotate = resolve_view(doc, *rotate);
    const auto rotation = rotate ? as_integer(*rotate) : std::nullopt;
    Object kept_resources = resources ? *resources : Object{};
    return Page{take_page_node(doc, ref, resolved), ref.number, ref.generation, crop.x1 - crop.x0,
                crop.y1 - crop.y0, normalised_rotation(rotation.value_or(0)), media, crop, std::move(kept_resources)};
}

// A page listed without being read. Should its object read as a Pages node
// after all (the table was rebuilt meanwhile, say), its first page stands
// in, so the page count given at open holds; when nothing readable is
// there, a default page.
Page read_listed_page(Document& doc, ObjectRef ref) {
    // Followed to the end however deep (each node once): a page standing in
    // is the one the file has there, never a made-up one.
    std::set<ObjectRef> seen;
    while (seen.insert(ref).second) {
        const Object* resolved = object_view(doc, ref.number, ref.generation);
        if (!resolved) break;
        if (!is_pages_node(*resolved)) return read_page(doc, ref, *resolved);
        const Object* kids = get(*resolved, "Kids");
        if (kids) kids = resolve_view(doc, *kids);
        const auto* list = kids ? std::get_if<Array>(&kids->value()) : nullptr;
        const auto* first = list && !list->empty() ? std::get_if<ObjectRef>(&list->front().value()) : nullptr;
        if (!first) break;
        ref = *first;
    }
    const Box media{0, 0, kDefaultWidth, kDefaultHeight};
    return Page{Object{}, ref.number, ref.generation, kDefaultWidth, kDefaultHeight, 0, media, media, Object{}};
}

// Whether the object `ref` could read as a Pages node, judged from its bytes
// without parsing it: false only for a recorded object whose header is in
// place and whose text (bounded) has no "/Pages" and no name escape.
bool may_be_pages_node(Document& doc, ObjectRef ref) {
    constexpr std::size_t kMaxPeek = 4096;
    const auto entry = entry_of(doc, ref.number);
    if (!entry) return true;
    ByteView text;
    if (entry->kind == XrefKind::in_file) {
        const auto header = entry->offset < doc.data.size()
                                ? read_object_header(doc.data, static_cast<std::size_t>(entry->offset))
                                : std::nullopt;
        if (!header || header->number != ref.number) return true;
        text = doc.data.subspan(header->body, std::min(kMaxPeek, doc.data.size() - header->body));
        const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
        const auto end = chars.find("endobj");
        if (end == std::string_view::npos) return true;
        text = text.first(end);
    } else {
        const ObjectStream* stream = object_stream(doc, entry->container);
        if (!stream || entry->index >= stream->objects.size() || stream->objects[entry->index].first != ref.number)
            return true;
        const std::size_t start = stream->objects[entry->index].second;
        std::size_t end = stream->data.size();
        if (entry->index + 1 < stream->objects.size() && stream->objects[entry->index + 1].second > start)
            end = stream->objects[entry->index + 1].second;
        if (start > end || end - start > kMaxPeek) return true;
        text = ByteView(stream->data).subspan(start, end - start);
    }
    const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
    return chars.find("/Pages") != std::string_view::npos || chars.find("/Kids") != std::string_view::npos ||
           chars.find('#') != std::string_view::npos;
}

// A page-tree node's Count.
std::optional<std::int64_t> count_of(Document& doc, const Object& node) {
    const Object* count = get(node, "Count");
    if (count) count = resolve_view(doc, *count);
    return count ? as_integer(*count) : std::nullopt;
}

class TreeWalk {
public:
    explicit TreeWalk(Document& doc) : doc_(doc), budget_(doc.data.size() + 1) {}

    // `count_vouched`: the parent's Count is the sum of its children's, so
    // this node's Count is corroborated by the level above it.
    std::expected<void, std::string> walk(const Object& node, int depth, bool count_vouched = false) {
        if (depth > kMaxTreeDepth) return std::unexpected("页面树过深");
        // Every node of a real tree is written somewhere in the file, so a
        // walk visiting more nodes than the file has bytes is going round
        // shared subtrees (2^64 pages from 64 small objects); stop it.
        if (budget_ == 0) return std::unexpected("页面树过大");
        --budget_;

        ObjectRef ref;
        if (const auto* r = std::get_if<ObjectRef>(&node.value())) ref = *r;
        const Object* resolved = resolve_view(doc_, node);
        if (!resolved) return {};

        if (is_pages_node(*resolved)) {
            const Object* kids = get(*resolved, "Kids");
            if (kids) kids = resolve_view(doc_, *kids);
            const auto* list = kids ? std::get_if<Array>(&kids->value()) : nullptr;
            if (!list) return {};
            if (lists_only_pages(*resolved, *list, ref, count_vouched)) {
                if (list->size() > budget_) return std::unexpected("页面树过大");
                budget_ -= list->size();
                for (const Object& kid : *list) doc_.pages.push_back(PageSlot{std::get<ObjectRef>(kid.value()), {}});
                return {};
            }
            const bool vouched = counts_add_up(*resolved, *list);
            for (const Object& kid : *list) {
                if (auto walked = walk(kid, depth + 1, vouched); !walked) return walked;
            }
            return {};
        }
        doc_.pages.push_back(PageSlot{ref, read_page(doc_, ref, *resolved)});
        return {};
    }

private:
    // A node whose Count equals the length of its Kids, all of them
    // references to recorded objects that are not Pages nodes, lists pages
    // only: they are listed now and read when asked for. A writer that
    // counts Kids instead of pages would fool that equality, so unless the
    // level above vouches for the Count, each kid's text is looked at first;
    // with it the kids are not touched at all (a big file's pages stay
    // unmapped).
    bool lists_only_pages(const Object& node, const Array& kids, ObjectRef self, bool count_vouched) {
        const auto listed = count_of(doc_, node);
        if (kids.empty() || !listed || *listed < 0 || static_cast<std::uint64_t>(*listed) != kids.size()) return false;
        return std::ranges::all_of(kids, [&](const Object& kid) {
            const auto* r = std::get_if<ObjectRef>(&kid.value());
            if (!r || *r == self) return false;
            return count_vouched ? entry_of(doc_, r->number).has_value() : !may_be_pages_node(doc_, *r);
        });
    }

    // Whether every kid is a Pages node and their Counts add up to this
    // node's. The kids are read here as the walk would read them next.
    bool counts_add_up(const Object& node, const Array& kids) {
        const auto listed = count_of(doc_, node);
        if (!listed || *listed <= 0) return false;
        std::int64_t sum = 0;
        for (const Object& kid : kids) {
            const Object* resolved = resolve_view(doc_, kid);
            const auto count = resolved && is_pages_node(*resolved) ? count_of(doc_, *resolved) : std::nullopt;
            if (!count || *count < 0 || *count > *listed - sum) return false;
            sum += *count;
        }
        return sum == *listed;
    }

    Document& doc_;
    std::size_t budget_;
};

// Every page object the cross-reference lists, in object-number order: the
// pages of a file whose tree is too deep to walk or too damaged to list
// them all. Streams fetched on the way are not kept.
std::vector<PageSlot> scan_pages(Document& doc) {
    std::vector<ObjectRef> refs;  // taken first: a fetch may rebuild the table
    for (const auto& [number, entry] : doc.xref)
        if (in_use(entry)) refs.push_back(ObjectRef{number, entry.kind == XrefKind::in_file ? entry.generation : std::uint16_t{0}});
    std::vector<PageSlot> pages;
    for (const ObjectRef ref : refs) {
        const Object* object = object_view(doc, ref.number, ref.generation);
        const Object* type = object && std::holds_alternative<Dictionary>(object->value()) ? get(*object, "Type") : nullptr;
        if (type && as_name(*type) == "Page") pages.push_back(PageSlot{ref, read_page(doc, ref, *object)});
        trim_cached_streams(doc);  // a large file's streams are not all held at once
    }
    drop_cached_streams(doc);
    return pages;
}

}  // namespace

const Object* object_view(Document& doc, std::uint32_t number, std::uint16_t generation) {
    const ObjectRef ref{number, generation};
    if (const auto it = doc.cache.find(ref); it != doc.cache.end()) return &it->second;
    auto object = fetch_object(doc, ref);
    if (!object) return nullptr;  // failures are not cached: a later fetch tries again
    if (const auto* stream = std::get_if<Stream>(&object->value())) doc.cached_stream_bytes += stream->data.size();
    return &doc.cache.try_emplace(ref, std::move(*object)).first->second;
}

const Object* resolve_view(Document& doc, const Object& object) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value()))
        return object_view(doc, ref->number, ref->generation);
    return &object;
}

const Page& page_at(Document& doc, std::size_t index) {
    PageSlot& slot = doc.pages[index];
    if (!slot.page) slot.page = read_listed_page(doc, slot.ref);
    return *slot.page;
}

void settle_listed_pages(Document& doc) {
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        if (doc.pages[i].page) continue;
        const ObjectRef ref = doc.pages[i].ref;
        const Object* object = object_view(doc, ref.number, ref.generation);
        if (object && is_pages_node(*object)) (void)page_at(doc, i);
    }
}

std::uint32_t page_number(const Document& doc, std::size_t index) {
    const PageSlot& slot = doc.pages[index];
    return slot.page ? slot.page->number : slot.ref.number;
}

void drop_cached_streams(Document& doc) {
    std::erase_if(doc.cache, [](const auto& entry) { return std::holds_alternative<Stream>(entry.second.value()); });
    doc.cached_stream_bytes = 0;
}

void trim_cached_streams(Document& doc) {
    constexpr std::size_t kKeptStreamBytes = 8u << 20;
    if (doc.cached_stream_bytes > kKeptStreamBytes) drop_cached_streams(doc);
}

std::optional<Object> get_object(Document& doc, std::uint32_t number, std::uint16_t generation) {
    const Object* object = object_view(doc, number, generation);
    return object ? std::optional<Object>(*object) : std::nullopt;
}

std::optional<Object> resolve(Document& doc, const Object& object) {
    const Object* resolved = resolve_view(doc, object);
    return resolved ? std::optional<Object>(*resolved) : std::nullopt;
}

namespace {

// The trailer's Encrypt entry, when it resolves to anything but null, sets
// up the security handler before any other object is fetched.
std::expected<void, std::string> open_security(Document& doc, std::string_view password) {
    const Object* entry = get(doc.trailer, "Encrypt");
    if (!entry) return {};
    const Object* resolved = resolve_view(doc, *entry);
    if (!resolved || std::holds_alternative<Null>(resolved->value())) return {};
    const Dictionary* encrypt = std::get_if<Dictionary>(&resolved->value());
    if (!encrypt) return std::unexpected("不支持的加密方式: Encrypt 不是字典");
    ByteView first_id;
    if (const Object* id = get(doc.trailer, "ID")) {
        const auto* ids = std::get_if<Array>(&id->value());
        if (ids && !ids->empty()) first_id = as_string(ids->front()).value_or(ByteView{});
    }
    auto handler = open_security_handler(*encrypt, first_id, password);
    if (!handler) return std::unexpected(std::move(handler.error()));
    if (const auto* ref = std::get_if<ObjectRef>(&entry->value())) handler->dictionary = *ref;
    doc.security = std::move(*handler);
    return {};
}


// Title, catalog and page tree, read through the document's cross-reference.
std::expected<void, std::string> load_pages(Document& doc) {
    doc.pages.clear();
    doc.title.clear();
    if (const Object* info_entry = get(doc.trailer, "Info")) {
        if (const Object* info = resolve_view(doc, *info_entry)) {
            const Object* title = get(*info, "Title");
            if (title) title = resolve_view(doc, *title);
            if (const auto text = title ? as_string(*title) : std::nullopt) doc.title = decode_text_string(*text);
        }
    }

    const Object* root = get(doc.trailer, "Root");
    if (!root) return std::unexpected("缺少 Root");
    const Object* catalog = resolve_view(doc, *root);
    if (!catalog) return std::unexpected("Catalog 解析失败");
    const Object* pages = get(*catalog, "Pages");
    if (!pages) return std::unexpected("缺少 Pages");

    // `pages` points into the cache or the trailer; both stay in place while
    // the walk adds to the cache.
    return TreeWalk(doc).walk(*pages, 0);
}

// Fewer pages than the root counts: part of the tree may have been left out
// by a damaged table (whose kids the walk trusted without reading them).
bool fewer_pages_than_counted(Document& doc) {
    const Object* root = get(doc.trailer, "Root");
    const Object* catalog = root ? resolve_view(doc, *root) : nullptr;
    const Object* pages = catalog ? get(*catalog, "Pages") : nullptr;
    if (pages) pages = resolve_view(doc, *pages);
    const auto counted = pages ? count_of(doc, *pages) : std::nullopt;
    return counted && *counted > 0 && static_cast<std::uint64_t>(*counted) > doc.pages.size();
}

}  // namespace

std::expected<Document, std::string> open(Bytes data, std::string_view password) {
    auto owned = std::make_shared<const Bytes>(std::move(data));
    const ByteView view(*owned);
    return open(view, std::move(owned), password);
}

// A file whose cross-reference cannot be loaded, or whose catalog or page
// tree cannot be read through it, is reconstructed once by scanning; when
// that fails too, the first message stands. A tree that reads without
// error but yields no page, or fewer than it counts, is tried once more the
// same way; the rebuilt table is kept only when it yields more pages. Where
// the tree still yields no page, fewer than it counts, or is too deep to
// walk, the pages are the page objects the file holds, when there are more
// of them.
std::expected<Document, std::string> open(ByteView data, std::shared_ptr<const void> owner,
                                         std::string_view password) {
    Document doc;
    doc.data = data;
    doc.owner = owner;
    std::string failure;
    if (auto xref = load_xref(data)) {
        doc.xref = std::move(xref->table);
        doc.trailer = std::move(xref->trailer);
        if (auto secured = open_security(doc, password); !secured) return std::unexpected(std::move(secured.error()));
        auto loaded = load_pages(doc);
        if (loaded && !doc.pages.empty() && !fewer_pages_than_counted(doc)) return doc;
        if (!loaded) failure = std::move(loaded.error());
    } else {
        failure = std::move(xref.error());
    }

    std::optional<Document> fresh;
    bool fresh_loaded = false;
    if (!doc.repair_tried) {
        if (auto rebuilt = reconstruct_xref(data)) {
            Document made;
            made.data = data;
            made.owner = std::move(owner);
            made.xref = std::move(rebuilt->table);
            made.trailer = std::move(rebuilt->trailer);
            made.repaired = made.repair_tried = true;
            if (open_security(made, password)) {
                fresh_loaded = load_pages(made).has_value();
                fresh = std::move(made);
            }
        }
    }
    Document* chosen = nullptr;
    if (fresh_loaded && (!failure.empty() || fresh->pages.size() > doc.pages.size()))
        chosen = &*fresh;
    else if (failure.empty())
        chosen = &doc;

    // A tree that would list too many pages is refused rather than read another way.
    const bool short_of_pages = failure != "页面树过大" && (!chosen || chosen->pages.empty() ||
                                                          fewer_pages_than_counted(*chosen) || failure == "页面树过深");
    // The rebuilt table, when there is one, lists every object of the file.
    Document* scanned_in = fresh ? &*fresh : !doc.xref.empty() ? &doc : nullptr;
    if (short_of_pages && scanned_in) {
        auto scanned = scan_pages(*scanned_in);
        if (scanned.size() > (chosen ? chosen->pages.size() : 0)) {
            scanned_in->pages = std::move(scanned);
            return std::move(*scanned_in);
        }
    }
    if (chosen) return std::move(*chosen);
    return std::unexpected(std::move(failure));
}

Document uncached_copy(const Document& doc) {
    Document own;
    own.data = doc.data;
    own.owner = doc.owner;
    own.pages = doc.pages;
    own.title = doc.title;
    own.trailer = doc.trailer;
    own.xref = doc.xref;
    own.repaired = doc.repaired;
    own.repair_tried = doc.repair_tried;
    own.security = doc.security;
    return own;
}

std::expected<Document, std::string> open_file(const std::string& path, std::string_view password) {
    auto failure = [](int code) {
        return std::unexpected("无法读取文件: " + std::generic_category().message(code) + " (os error " +
                               std::to_string(code) + ")");
    };
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return failure(errno);
    // Once a file proves larger than one chunk, the buffer is sized from its
    // length so a large file is read without regrowing; the loop still copes
    // with a file that changes meanwhile, and with what cannot seek.
    Bytes data;
    bool sized = false;
    for (;;) {
        const std::size_t used = data.size();
        const std::size_t room = std::max<std::size_t>(data.capacity() - used, 65536);
        data.resize(used + room);
        const std::size_t got = std::fread(data.data() + used, 1, room, file);
        data.resize(used + got);
        if (got < room) break;
        if (!sized) {
            sized = true;
            const long at = std::ftell(file);
            if (at >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
                const long end = std::ftell(file);
                if (std::fseek(file, at, SEEK_SET) != 0) {
                    std::fclose(file);
                    return failure(errno != 0 ? errno : EIO);
                }
                if (end > at) data.reserve(static_cast<std::size_t>(end) + 1);
            }
        }
    }
    const bool failed = std::ferror(file) != 0;
    const int code = errno;
    std::fclose(file);
    if (failed) return failure(code != 0 ? code : EIO);
    return open(std::move(data), password);
}

}  // namespace zoror
