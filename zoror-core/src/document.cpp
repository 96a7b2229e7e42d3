#include "document.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "token.hpp"

namespace zoror {

namespace {

constexpr int kMaxTreeDepth = 64;
constexpr int kMaxAncestors = 16;
constexpr double kDefaultWidth = 595;
constexpr double kDefaultHeight = 842;

bool is_xref_stream(const Object& object) {
    const auto* stream = std::get_if<Stream>(&object.value());
    if (!stream) return false;
    const Object* type = get(stream->dict, "Type");
    return type && as_name(*type) == "XRef";
}

// Parses the object recorded for `number`, without looking at the cache.
// With `lookup`, an indirect stream Length is resolved through it.
std::optional<Object> parse_at(const Document& doc, ObjectRef ref, const LengthLookup* lookup) {
    const auto it = doc.xref.find(ref.number);
    if (it == doc.xref.end() || it->second >= doc.data.size()) return std::nullopt;
    const ByteView bytes(doc.data);
    const std::size_t body = skip_object_header(bytes, static_cast<std::size_t>(it->second));
    auto parsed = lookup ? parse_object_body(bytes, body, *lookup) : parse_object_body(bytes, body);
    if (!parsed || is_xref_stream(parsed->object)) return std::nullopt;
    // Every object read from the file passes here, so this is where it is decrypted.
    if (doc.security) decrypt_object(*doc.security, ref, parsed->object);
    return std::move(parsed->object);
}

// The value of an indirect stream Length. The object it names is read
// without resolving any Length of its own, so a Length that points at a
// stream (itself included) cannot start a chain of fetches; such a stream is
// not cached here, a later get_object reads it in full.
std::optional<std::int64_t> length_value(Document& doc, ObjectRef ref) {
    if (const auto it = doc.cache.find(ref); it != doc.cache.end()) return as_integer(it->second);
    auto object = parse_at(doc, ref, nullptr);
    if (!object || std::holds_alternative<Stream>(object->value())) return std::nullopt;
    const auto value = as_integer(*object);
    doc.cache.emplace(ref, std::move(*object));
    return value;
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
    for (int i = 0; i < 4; ++i) v[i] = as_number((*box)[i]).value_or(0);
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

class TreeWalk {
public:
    explicit TreeWalk(Document& doc) : doc_(doc), budget_(doc.data.size() + 1) {}

    std::expected<void, std::string> walk(const Object& node, int depth) {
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

        const Object* type = get(*resolved, "Type");
        if (type && as_name(*type) == "Pages") {
            const Object* kids = get(*resolved, "Kids");
            const auto* list = kids ? std::get_if<Array>(&kids->value()) : nullptr;
            if (!list) return {};
            for (const Object& kid : *list) {
                if (auto walked = walk(kid, depth + 1); !walked) return walked;
            }
            return {};
        }

        const Box media = box_value(doc_, inherited(doc_, *resolved, "MediaBox"))
                              .value_or(Box{0, 0, kDefaultWidth, kDefaultHeight});
        const Box crop = box_value(doc_, inherited(doc_, *resolved, "CropBox")).value_or(media);
        const Object* resources = inherited(doc_, *resolved, "Resources");
        const Object* rotate = get(*resolved, "Rotate");
        const auto rotation = rotate ? as_integer(*rotate) : std::nullopt;
        doc_.pages.push_back(Page{*resolved, ref.number, ref.generation, media.x1 - media.x0,
                                  media.y1 - media.y0, static_cast<std::int32_t>(rotation.value_or(0)),
                                  media, crop, resources ? *resources : Object{}});
        return {};
    }

private:
    Document& doc_;
    std::size_t budget_;
};

}  // namespace

const Object* object_view(Document& doc, std::uint32_t number, std::uint16_t generation) {
    const ObjectRef ref{number, generation};
    if (const auto it = doc.cache.find(ref); it != doc.cache.end()) return &it->second;
    const LengthLookup lookup = [&doc](ObjectRef length) { return length_value(doc, length); };
    auto object = parse_at(doc, ref, &lookup);
    if (!object) return nullptr;  // failures are not cached: a later fetch tries again
    return &doc.cache.try_emplace(ref, std::move(*object)).first->second;
}

const Object* resolve_view(Document& doc, const Object& object) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value()))
        return object_view(doc, ref->number, ref->generation);
    return &object;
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

}  // namespace

std::expected<Document, std::string> open(Bytes data, std::string_view password) {
    auto xref = load_xref(data);
    if (!xref) return std::unexpected(std::move(xref.error()));

    Document doc;
    doc.data = std::move(data);
    doc.xref = std::move(xref->table);
    doc.trailer = std::move(xref->trailer);
    if (auto secured = open_security(doc, password); !secured) return std::unexpected(std::move(secured.error()));

    if (const Object* info_entry = get(doc.trailer, "Info")) {
        if (const Object* info = resolve_view(doc, *info_entry)) {
            const Object* title = get(*info, "Title");
            if (const auto text = title ? as_string(*title) : std::nullopt) doc.title = utf8_lossy(*text);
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
    if (auto walked = TreeWalk(doc).walk(*pages, 0); !walked) return std::unexpected(std::move(walked.error()));
    return doc;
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
