// The WebAssembly module's exports: a flat call interface over the engine
// operations. Callers hand in whole files through memory they allocate here;
// each operation leaves its output in the result buffer or its message in
// the error buffer. The one-shot operations free everything before
// returning; a document opened with kwSR_doc_open keeps its file's block
// and stays until its kwSR_doc_close.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "operations.hpp"

#define KWSR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

using zoror::ByteView;
using zoror::Bytes;

[[noreturn]] void trap() { __builtin_trap(); }

// Linked without start files, so nothing calls the static constructors
// before the caller's first export call; every export runs them once.
extern "C" void __wasm_call_ctors();
bool constructed = false;
void construct_once() {
    if (constructed) return;
    constructed = true;
    __wasm_call_ctors();
}

// A module-held byte buffer with a non-reentrant guard: taking it twice
// traps instead of handing out a buffer that is being replaced.
struct GuardedBuffer {
    Bytes bytes;
    bool held = false;

    struct Lock {
        GuardedBuffer& buffer;
        explicit Lock(GuardedBuffer& b) : buffer(b) {
            if (buffer.held) trap();
            buffer.held = true;
        }
        ~Lock() { buffer.held = false; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };
};

GuardedBuffer result_buffer;
GuardedBuffer error_buffer;

void store(GuardedBuffer& buffer, Bytes bytes) {
    GuardedBuffer::Lock lock(buffer);
    buffer.bytes = Bytes();  // the old content goes first
    buffer.bytes = std::move(bytes);
}

// [ptr, ptr + len) must lie inside linear memory; anything else is a broken
// caller, not a broken file.
ByteView input(const std::uint8_t* ptr, std::uint32_t len) {
    if (len == 0) return {};
    const auto start = reinterpret_cast<std::uintptr_t>(ptr);
    const std::uint64_t memory_end = std::uint64_t(__builtin_wasm_memory_size(0)) * 65536;
    if (start == 0 || start + std::uint64_t(len) > memory_end) trap();
    return {ptr, len};
}

std::int32_t finish(std::expected<Bytes, std::string> outcome) {
    if (outcome) {
        store(result_buffer, std::move(*outcome));
        return 0;
    }
    const std::string& message = outcome.error();
    store(error_buffer, Bytes(message.begin(), message.end()));
    return -1;
}

// Documents opened once and kept for page-by-page calls, by handle. The
// table is bounded so a caller that forgets to close cannot fill memory.
constexpr std::size_t max_open_documents = 16;
std::map<std::int32_t, std::unique_ptr<zoror::Document>> open_documents;
std::int32_t last_handle = 0;

zoror::Document* find_document(std::int32_t handle) {
    auto it = open_documents.find(handle);
    return it == open_documents.end() ? nullptr : it->second.get();
}

std::int32_t fail(std::string_view message) {
    store(error_buffer, Bytes(message.begin(), message.end()));
    return -1;
}

constexpr std::string_view bad_handle = "文档句柄无效";

std::string_view password_input(const std::uint8_t* ptr, std::uint32_t len) {
    const ByteView bytes = input(ptr, len);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value;  // little-endian, as is WebAssembly memory
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// An instance is never torn down, so there is nothing to run at exit; this
// keeps the C library's exit-time stdio flushing (and its imports) out.
extern "C" void __wasm_call_dtors() {}

// The library's checks (bad variant access, length errors, with exceptions
// off) end here; the default handler would print to stderr, which this
// module has no way to reach.
_LIBCPP_BEGIN_NAMESPACE_STD
[[noreturn]] void __libcpp_verbose_abort(const char*, ...) { trap(); }
_LIBCPP_END_NAMESPACE_STD

// Allocation failure traps rather than returning null to code that would
// write through it.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    trap();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

KWSR_EXPORT(kwSR_alloc) std::uint8_t* kwSR_alloc(std::uint32_t len) {
    construct_once();
    // A zero-length block is a non-zero address that is never written.
    if (len == 0) return reinterpret_cast<std::uint8_t*>(1);
    void* p = std::calloc(len, 1);
    if (!p) trap();
    return static_cast<std::uint8_t*>(p);
}

KWSR_EXPORT(kwSR_free) void kwSR_free(std::uint8_t* ptr, std::uint32_t len) {
    construct_once();
    if (ptr == nullptr || len == 0) return;
    std::free(ptr);
}

KWSR_EXPORT(kwSR_result_len) std::uint32_t kwSR_result_len() {
    construct_once();
    GuardedBuffer::Lock lock(result_buffer);
    return static_cast<std::uint32_t>(result_buffer.bytes.size());
}

KWSR_EXPORT(kwSR_result_ptr) const std::uint8_t* kwSR_result_ptr() {
    construct_once();
    GuardedBuffer::Lock lock(result_buffer);
    return result_buffer.bytes.data();
}

KWSR_EXPORT(kwSR_err_len) std::uint32_t kwSR_err_len() {
    construct_once();
    GuardedBuffer::Lock lock(error_buffer);
    return static_cast<std::uint32_t>(error_buffer.bytes.size());
}

KWSR_EXPORT(kwSR_err_ptr) const std::uint8_t* kwSR_err_ptr() {
    construct_once();
    GuardedBuffer::Lock lock(error_buffer);
    return error_buffer.bytes.data();
}

KWSR_EXPORT(kwSR_pdf_parse) std::int32_t kwSR_pdf_parse(const std::uint8_t* ptr, std::uint32_t len) {
    construct_once();
    return finish(zoror::parse_summary(input(ptr, len)));
}

KWSR_EXPORT(kwSR_pdf_render)
std::int32_t kwSR_pdf_render(const std::uint8_t* ptr, std::uint32_t len, std::uint32_t page_index,
                             double scale) {
    construct_once();
    return finish(zoror::render_page_png(input(ptr, len), page_index, scale));
}

// The files named by two tables of `count` addresses and lengths.
static std::vector<ByteView> input_table(const std::uint8_t* ptrs, const std::uint8_t* lens, std::uint32_t count) {
    std::vector<ByteView> files;
    if (count == 0) return files;
    if (count > 0xFFFFFFFFu / 4) trap();
    const ByteView ptr_table = input(ptrs, count * 4);
    const ByteView len_table = input(lens, count * 4);
    files.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* file = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(read_u32(ptr_table.data() + 4 * i)));
        files.push_back(input(file, read_u32(len_table.data() + 4 * i)));
    }
    return files;
}

KWSR_EXPORT(kwSR_pdf_merge)
std::int32_t kwSR_pdf_merge(const std::uint8_t* ptrs, const std::uint8_t* lens, std::uint32_t count) {
    construct_once();
    return finish(zoror::merge_files(input_table(ptrs, lens, count)));
}

KWSR_EXPORT(kwSR_pdf_split)
std::int32_t kwSR_pdf_split(const std::uint8_t* ptr, std::uint32_t len, std::uint32_t start,
                            std::uint32_t end) {
    construct_once();
    return finish(zoror::split_file(input(ptr, len), start, end));
}

// Opens a document (an encrypted one with the password, UTF-8) and keeps it:
// returns its handle (1 or more) with the summary without page texts in the
// result buffer, or -1. The document takes the file's block (from kwSR_alloc)
// instead of copying it, so an open file costs one copy of memory: the block
// is freed on kwSR_doc_close, or before returning when the open fails. The
// caller never frees it; the password block stays the caller's.
KWSR_EXPORT(kwSR_doc_open_pw)
std::int32_t kwSR_doc_open_pw(std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                              std::uint32_t pw_len) {
    construct_once();
    const ByteView file = input(ptr, len);
    std::shared_ptr<const void> block;
    if (len > 0) block = std::shared_ptr<const void>(ptr, [](const void* p) { std::free(const_cast<void*>(p)); });
    if (open_documents.size() >= max_open_documents) return fail("打开的文档过多");
    auto doc = zoror::open_document(file, std::move(block), password_input(pw, pw_len));
    if (!doc) return fail(doc.error());
    do last_handle = last_handle == INT32_MAX ? 1 : last_handle + 1;
    while (find_document(last_handle));
    const std::int32_t handle = last_handle;
    store(result_buffer, zoror::document_summary(*doc));
    open_documents.emplace(handle, std::make_unique<zoror::Document>(std::move(*doc)));
    return handle;
}

KWSR_EXPORT(kwSR_doc_open) std::int32_t kwSR_doc_open(std::uint8_t* ptr, std::uint32_t len) {
    return kwSR_doc_open_pw(ptr, len, nullptr, 0);
}

KWSR_EXPORT(kwSR_doc_summary) std::int32_t kwSR_doc_summary(std::int32_t handle) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::document_summary(*doc));
}

KWSR_EXPORT(kwSR_doc_page_text)
std::int32_t kwSR_doc_page_text(std::int32_t handle, std::uint32_t page_index) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::page_text_bytes(*doc, page_index));
}

// {"w","h","lines":[{"b","words":[{"t","b","s","a","v"}]}],"warnings"} (UTF-8 JSON).
KWSR_EXPORT(kwSR_doc_page_words)
std::int32_t kwSR_doc_page_words(std::int32_t handle, std::uint32_t page_index) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::page_words_bytes(*doc, page_index));
}

// {"w","h","text","n","q","s","v","warnings"} (UTF-8 JSON, flat number arrays).
KWSR_EXPORT(kwSR_doc_page_glyphs)
std::int32_t kwSR_doc_page_glyphs(std::int32_t handle, std::uint32_t page_index) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::page_glyphs_bytes(*doc, page_index));
}

// Width and height (u32 little-endian) then RGBA rows, in the result buffer.
KWSR_EXPORT(kwSR_doc_render)
std::int32_t kwSR_doc_render(std::int32_t handle, std::uint32_t page_index, double scale) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::render_page_rgba(*doc, page_index, scale));
}

// The stand-in font files wanted by renders so far (JSON array of names).
KWSR_EXPORT(kwSR_fonts_wanted) std::int32_t kwSR_fonts_wanted() {
    construct_once();
    return finish(zoror::wanted_fonts_json());
}

// Hands over one stand-in font file by name; the engine keeps its own copy.
KWSR_EXPORT(kwSR_font_add)
std::int32_t kwSR_font_add(const std::uint8_t* name, std::uint32_t name_len, const std::uint8_t* ptr,
                           std::uint32_t len) {
    construct_once();
    return finish(zoror::add_font(password_input(name, name_len), input(ptr, len)));
}

KWSR_EXPORT(kwSR_doc_close) std::int32_t kwSR_doc_close(std::int32_t handle) {
    construct_once();
    if (open_documents.erase(handle) == 0) return fail(bad_handle);
    return 0;
}

// The same four operations with a password (UTF-8) for encrypted files;
// the exports above are these with an empty password.

KWSR_EXPORT(kwSR_pdf_parse_pw)
std::int32_t kwSR_pdf_parse_pw(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                               std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::parse_summary(input(ptr, len), password_input(pw, pw_len)));
}

KWSR_EXPORT(kwSR_pdf_render_pw)
std::int32_t kwSR_pdf_render_pw(const std::uint8_t* ptr, std::uint32_t len, std::uint32_t page_index,
                                double scale, const std::uint8_t* pw, std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::render_page_png(input(ptr, len), page_index, scale, password_input(pw, pw_len)));
}

// pw_ptrs and pw_lens: one password per file, as for the files themselves.
KWSR_EXPORT(kwSR_pdf_merge_pw)
std::int32_t kwSR_pdf_merge_pw(const std::uint8_t* ptrs, const std::uint8_t* lens, const std::uint8_t* pw_ptrs,
                               const std::uint8_t* pw_lens, std::uint32_t count) {
    construct_once();
    const std::vector<ByteView> files = input_table(ptrs, lens, count);
    const std::vector<ByteView> password_bytes = input_table(pw_ptrs, pw_lens, count);
    std::vector<std::string_view> passwords;
    for (const ByteView& p : password_bytes) passwords.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    return finish(zoror::merge_files(files, passwords));
}

KWSR_EXPORT(kwSR_pdf_split_pw)
std::int32_t kwSR_pdf_split_pw(const std::uint8_t* ptr, std::uint32_t len, std::uint32_t start, std::uint32_t end,
                               const std::uint8_t* pw, std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::split_file(input(ptr, len), start, end, password_input(pw, pw_len)));
}

// An AES-256 encrypted copy of the file (opened with pw). `permissions`:
// bit 0 print, bit 1 copy text, bit 2 modify. `random`: at least 32 bytes
// from the caller's generator; the module has none of its own.
KWSR_EXPORT(kwSR_pdf_encrypt)
std::int32_t kwSR_pdf_encrypt(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                              std::uint32_t pw_len, const std::uint8_t* user, std::uint32_t user_len,
                              const std::uint8_t* owner, std::uint32_t owner_len, std::uint32_t permissions,
                              const std::uint8_t* random, std::uint32_t random_len) {
    construct_once();
    const zoror::EncryptSettings settings{password_input(user, user_len), password_input(owner, owner_len),
                                          (permissions & 1u) != 0, (permissions & 2u) != 0,
                                          (permissions & 4u) != 0, input(random, random_len)};
    return finish(zoror::encrypt_file(input(ptr, len), password_input(pw, pw_len), settings));
}

// The file rewritten smaller (opened with pw; the output is not encrypted).
// `quality` 0 keeps pictures as they are; 1..100 re-encodes them as JPEG of
// that quality at no more than `dpi` samples per inch of their drawn size.
// The result may be no smaller than the input: the caller compares.
KWSR_EXPORT(kwSR_pdf_compress)
std::int32_t kwSR_pdf_compress(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                               std::uint32_t pw_len, std::uint32_t quality, std::uint32_t dpi) {
    construct_once();
    zoror::CompressOptions options;
    if (quality > 0)
        options.images = zoror::ImageRecompression{static_cast<int>(std::min(quality, 1000u)),
                                                   static_cast<int>(std::min(dpi, 100000u))};
    return finish(zoror::compress_file(input(ptr, len), password_input(pw, pw_len), options));
}

namespace {

std::vector<zoror::PageRotation> rotation_table(const std::uint8_t* pages, const std::uint8_t* angles,
                                                std::uint32_t count) {
    std::vector<zoror::PageRotation> rotations;
    if (count == 0) return rotations;
    if (count > 0xFFFFFFFFu / 4) trap();
    const ByteView page_table = input(pages, count * 4);
    const ByteView angle_table = input(angles, count * 4);
    rotations.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        rotations.push_back({read_u32(page_table.data() + 4 * i),
                             static_cast<std::int32_t>(read_u32(angle_table.data() + 4 * i))});
    return rotations;
}

std::vector<std::uint32_t> u32_table(const std::uint8_t* ptr, std::uint32_t count) {
    std::vector<std::uint32_t> values;
    if (count == 0) return values;
    if (count > 0xFFFFFFFFu / 4) trap();
    const ByteView table = input(ptr, count * 4);
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) values.push_back(read_u32(table.data() + 4 * i));
    return values;
}

}  // namespace

// A copy with pages turned: `pages` (u32, 1-based) and `angles` (i32,
// multiples of 90, clockwise, added to each page's rotation) are tables of
// `count` entries. Bookmarks and title are kept.
KWSR_EXPORT(kwSR_pdf_rotate)
std::int32_t kwSR_pdf_rotate(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pages,
                             const std::uint8_t* angles, std::uint32_t count, const std::uint8_t* pw,
                             std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::rotate_file(input(ptr, len), rotation_table(pages, angles, count), password_input(pw, pw_len)));
}

// The same for a document kept open by handle; the document stays as it was.
KWSR_EXPORT(kwSR_doc_rotate)
std::int32_t kwSR_doc_rotate(std::int32_t handle, const std::uint8_t* pages, const std::uint8_t* angles,
                             std::uint32_t count) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::rotate_document(*doc, rotation_table(pages, angles, count)));
}

// The outline of a kept document as JSON: [{"title","page","view","children"},…].
KWSR_EXPORT(kwSR_doc_outline) std::int32_t kwSR_doc_outline(std::int32_t handle) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::outline_json(*doc));
}

// {"links":[…]} of a kept document's page (0-based): rectangles in the
// page's rendered coordinates at scale 1; see page_links_json.
KWSR_EXPORT(kwSR_doc_page_links)
std::int32_t kwSR_doc_page_links(std::int32_t handle, std::uint32_t page_index) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::page_links_json(*doc, page_index));
}

// {"labels":[…]} one per page, or {"labels":null}, of a kept document.
KWSR_EXPORT(kwSR_doc_page_labels) std::int32_t kwSR_doc_page_labels(std::int32_t handle) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::page_labels_json(*doc));
}

// {"summary":…,"outline":…} of a file: pages, title and bookmarks without page texts.
KWSR_EXPORT(kwSR_pdf_info)
std::int32_t kwSR_pdf_info(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw, std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::file_info(input(ptr, len), password_input(pw, pw_len)));
}

// The listed pages (u32 table of `count`, 1-based, each once) as a new PDF.
KWSR_EXPORT(kwSR_pdf_extract)
std::int32_t kwSR_pdf_extract(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pages,
                              std::uint32_t count, const std::uint8_t* pw, std::uint32_t pw_len) {
    construct_once();
    const std::vector<std::uint32_t> list = u32_table(pages, count);
    return finish(zoror::extract_file(input(ptr, len), list, password_input(pw, pw_len)));
}

// kwSR_pdf_merge_pw with one bookmark per file: names (UTF-8) given as a
// third pair of tables; each file's bookmarks go under its name.
KWSR_EXPORT(kwSR_pdf_merge_named)
std::int32_t kwSR_pdf_merge_named(const std::uint8_t* ptrs, const std::uint8_t* lens, const std::uint8_t* pw_ptrs,
                                  const std::uint8_t* pw_lens, const std::uint8_t* name_ptrs,
                                  const std::uint8_t* name_lens, std::uint32_t count) {
    construct_once();
    const std::vector<ByteView> files = input_table(ptrs, lens, count);
    const std::vector<ByteView> password_bytes = input_table(pw_ptrs, pw_lens, count);
    const std::vector<ByteView> name_bytes = input_table(name_ptrs, name_lens, count);
    std::vector<std::string_view> passwords;
    for (const ByteView& p : password_bytes) passwords.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    zoror::MergeOptions options;
    for (const ByteView& n : name_bytes) options.file_bookmarks.emplace_back(reinterpret_cast<const char*>(n.data()), n.size());
    return finish(zoror::merge_files(files, passwords, options));
}

// A new file of pages picked from the files (tables as for kwSR_pdf_merge_pw):
// `picks` holds `pick_count` triples of u32 — file index, page (1-based),
// angle (i32, clockwise, a multiple of 90, added to the page's rotation).
KWSR_EXPORT(kwSR_pdf_organise)
std::int32_t kwSR_pdf_organise(const std::uint8_t* ptrs, const std::uint8_t* lens, const std::uint8_t* pw_ptrs,
                               const std::uint8_t* pw_lens, std::uint32_t count, const std::uint8_t* picks,
                               std::uint32_t pick_count) {
    construct_once();
    const std::vector<ByteView> files = input_table(ptrs, lens, count);
    const std::vector<ByteView> password_bytes = input_table(pw_ptrs, pw_lens, count);
    std::vector<std::string_view> passwords;
    for (const ByteView& p : password_bytes) passwords.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    if (pick_count > 0xFFFFFFFFu / 3) trap();
    const std::vector<std::uint32_t> table = u32_table(picks, pick_count * 3);
    std::vector<zoror::PagePick> list;
    list.reserve(pick_count);
    for (std::uint32_t i = 0; i < pick_count; ++i)
        list.push_back({table[3 * i], table[3 * i + 1], static_cast<std::int32_t>(table[3 * i + 2])});
    return finish(zoror::organise_files(files, passwords, list));
}

// The file's properties as JSON: {"title","author","subject","keywords",
// "creator","producer","created","modified","xmp","encrypted"}.
KWSR_EXPORT(kwSR_pdf_properties)
std::int32_t kwSR_pdf_properties(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                                 std::uint32_t pw_len) {
    construct_once();
    return finish(zoror::file_properties(input(ptr, len), password_input(pw, pw_len)));
}

// The file with new properties: `fields` and `field_lens` are tables of 8
// UTF-8 texts (title, author, subject, keywords, creator, producer, created,
// modified; dates ISO 8601; empty: not written). `quick` 1 appends an
// incremental update (signatures stay valid), 0 writes the file again.
KWSR_EXPORT(kwSR_pdf_set_properties)
std::int32_t kwSR_pdf_set_properties(const std::uint8_t* ptr, std::uint32_t len, const std::uint8_t* pw,
                                     std::uint32_t pw_len, const std::uint8_t* fields,
                                     const std::uint8_t* field_lens, std::uint32_t quick) {
    construct_once();
    const std::vector<ByteView> texts = input_table(fields, field_lens, 8);
    const auto text = [&](std::size_t i) { return std::string(texts[i].begin(), texts[i].end()); };
    const zoror::DocumentProperties properties{text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7)};
    return finish(zoror::set_file_properties(input(ptr, len), password_input(pw, pw_len), properties,
                                             quick ? zoror::PropertiesSave::incremental : zoror::PropertiesSave::rewrite));
}

// Page `page_index` (0-based) of a kept document as PNG at `dpi` (72 to 600).
KWSR_EXPORT(kwSR_doc_render_png)
std::int32_t kwSR_doc_render_png(std::int32_t handle, std::uint32_t page_index, std::uint32_t dpi) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::render_page_at_dpi(*doc, page_index, dpi));
}

// The same as baseline JPEG (quality 90).
KWSR_EXPORT(kwSR_doc_render_jpeg)
std::int32_t kwSR_doc_render_jpeg(std::int32_t handle, std::uint32_t page_index, std::uint32_t dpi) {
    construct_once();
    zoror::Document* doc = find_document(handle);
    if (!doc) return fail(bad_handle);
    return finish(zoror::render_page_at_dpi(*doc, page_index, dpi, zoror::PictureFormat::jpeg));
}

// Pictures (JPEG or PNG files; tables as for kwSR_pdf_merge) as a PDF, one
// page each. `page_size`: 0 the picture's own size, 1 A4, 2 Letter.
KWSR_EXPORT(kwSR_images_to_pdf)
std::int32_t kwSR_images_to_pdf(const std::uint8_t* ptrs, const std::uint8_t* lens, std::uint32_t count,
                                std::uint32_t page_size) {
    construct_once();
    const std::vector<ByteView> pictures = input_table(ptrs, lens, count);
    const auto size = page_size == 1 ? zoror::PageSize::a4 : page_size == 2 ? zoror::PageSize::letter
                                                                             : zoror::PageSize::picture;
    return finish(zoror::images_to_pdf(pictures, size));
}

// A page list such as "1-3,5" (UTF-8) checked against `page_count`, as a
// JSON array of 1-based page numbers.
KWSR_EXPORT(kwSR_page_list)
std::int32_t kwSR_page_list(const std::uint8_t* ptr, std::uint32_t len, std::uint32_t page_count) {
    construct_once();
    return finish(zoror::page_list_json(password_input(ptr, len), page_count));
}
