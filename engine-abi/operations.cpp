/*
 * Wraps the document engine in calls that take a file's bytes or an open document and hand back
 * one byte buffer, or a message as the error. Calls on a file open it with its password, do one
 * job and drop the document on return. Calls on an open document leave it open for the next call,
 * so those that read or draw a page's content trim its stream cache afterwards. JSON is written
 * piece by piece through the append helpers, and text taken from a file must pass through
 * append_json_string to stay valid. Fonts stand apart: they live in the tables behind
 * substitute_fonts() and cjk_tables(), not in a document.
 */
#include "operations.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "graphics/content.hpp"
#include "file/links.hpp"
#include "file/outline.hpp"
#include "file/page_labels.hpp"
#include "codecs/jpeg_encode.hpp"
#include "codecs/png.hpp"
#include "graphics/render.hpp"
#include "writing/split.hpp"
#include "fonts/cjk_data.hpp"
#include "fonts/substitute.hpp"
#include "syntax/text_string.hpp"
#include "text/text.hpp"

namespace zoror {

namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Runs of bytes that need no escape are copied whole; UTF-8 passes
// unchanged, U+007F and the solidus included.
void append_json_string(Bytes& out, std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would compare as
        // negative, fall below 0x20 and be escaped.
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        // Flushes the plain bytes before this one, then starts the next run after it. For a"b the
        // quote at 1 copies "a" and sets run to 2, and the tail after the loop copies "b".
        append(out, utf8.substr(run, i - run));
        run = i + 1;
        switch (byte) {
            case '"': append(out, "\\\""); break;
            case '\\': append(out, "\\\\"); break;
            case '\n': append(out, "\\n"); break;
            case '\r': append(out, "\\r"); break;
            case '\t': append(out, "\\t"); break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
                append(out, {escape, sizeof escape});
            }
        }
    }
    // When the last byte was escaped, run equals the size; substr allows that and gives an empty
    // view.
    append(out, utf8.substr(run));
    out.push_back('"');
}

// The writer's real form is the JSON form too: shortest round-trip digits,
// positional, no point for integral values.
void append_json_number(Bytes& out, double value) { serialize_object(Object{value}, out); }

// {"pages":N,"title":"…","page_list":[ … ],"repaired":B,"encrypted":B}, each page's record written by
// `page_fields` (without the braces).
template <typename PageFields>
Bytes summary_json(Document& doc, PageFields&& page_fields) {
    Bytes json;
    append(json, "{\"pages\":" + std::to_string(doc.pages.size()) + ",\"title\":");
    append_json_string(json, doc.title);
    append(json, ",\"page_list\":[");
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const Page& page = page_at(doc, i);
        if (i > 0) json.push_back(',');
        append(json, "{\"w\":");
        append_json_number(json, page.width);
        append(json, ",\"h\":");
        append_json_number(json, page.height);
        append(json, ",\"rotate\":" + std::to_string(page.rotate));
        // The record is still open after "rotate", so whatever page_fields writes must start with
        // a comma and leave the closing brace to the next line.
        page_fields(json, i);
        json.push_back('}');
    }
    append(json, doc.repaired ? "],\"repaired\":true" : "],\"repaired\":false");
    append(json, ",\"encrypted\":");
    append(json, doc.security ? "true}" : "false}");
    return json;
}

// Least significant byte first whatever the host's order: 0x01020304 is written as 04 03 02 01.
void append_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

// The calls below that take a file pass a null owner: their document is local and gone before they
// return, while the caller still holds the bytes.
std::expected<Document, std::string> open_document(ByteView file, std::shared_ptr<const void> owner,
                                                  std::string_view password) {
    return open(file, std::move(owner), password);
}

Bytes document_summary(Document& doc) {
    return summary_json(doc, [](Bytes&, std::size_t) {});
}

namespace {

// Room for a page's text in a summary that holds every page's: grown to
// what the pages so far predict for the whole file (bounded by the file's
// size), so a large summary is not regrown by doubling, which held the old
// and the new buffer at once.
void reserve_for_texts(Bytes& json, std::size_t text_size, std::size_t index, std::size_t pages,
                       std::size_t file_size) {
    // Escaping lengthens text, so an eighth more is allowed for it, and 64 bytes for the JSON
    // around it. This is an estimate, not a limit: if it falls short, the buffer grows by itself.
    const std::size_t needed = json.size() + text_size + text_size / 8 + 64;
    if (needed <= json.capacity()) return;
    // Worked in double so the products cannot wrap. With needed at 10,000 on the second of 100
    // pages, per_page is 5,000 and predicted 562,500; for a file of 100,000 bytes the bound is
    // 120,000, and that is reserved. The bound keeps one long early page from claiming memory for
    // the whole file at its own rate.
    const double per_page = static_cast<double>(needed) / static_cast<double>(index + 1);
    const double predicted = per_page * static_cast<double>(pages) * 1.125;
    const double bound = 2.0 * static_cast<double>(needed) + static_cast<double>(file_size);
    json.reserve(std::max(needed, static_cast<std::size_t>(std::min(predicted, bound))));
}

}  // namespace

std::expected<Bytes, std::string> parse_summary(ByteView file, std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return summary_json(*doc, [&](Bytes& json, std::size_t i) {
        append(json, ",\"text\":");
        const auto text = page_text(*doc, i);  // a failed page reads as no text
        // Must come after the text is known and before it is appended, or the append itself would
        // make the buffer grow.
        reserve_for_texts(json, text ? text->size() : 0, i, doc->pages.size(), file.size());
        append_json_string(json, text ? *text : std::string_view{});
        drop_cached_streams(*doc);  // a large file's content is held one page at a time
    });
}

// Only a page number out of range is an error. A page whose text cannot be read gives empty bytes,
// the same answer as a page without text.
std::expected<Bytes, std::string> page_text_bytes(Document& doc, std::uint32_t page_index) {
    if (page_index >= doc.pages.size()) return std::unexpected("页码超出范围");
    const auto text = page_text(doc, page_index);
    trim_cached_streams(doc);
    if (!text) return Bytes();
    return Bytes(text->begin(), text->end());
}

std::expected<Bytes, std::string> page_words_bytes(Document& doc, std::uint32_t page_index) {
    auto words = page_words(doc, page_index);
    // Trimmed before the result is tested, so a page that fails does not leave its streams
    // untrimmed.
    trim_cached_streams(doc);
    if (!words) return std::unexpected(std::move(words.error()));
    const std::string json = page_words_json(*words);
    return Bytes(json.begin(), json.end());
}

std::expected<Bytes, std::string> page_glyphs_bytes(Document& doc, std::uint32_t page_index) {
    // Tested here because the glyph calls below return no error that could report a bad page
    // number.
    if (page_index >= doc.pages.size()) return std::unexpected("页码超出范围");
    const std::string json = page_glyphs_json(collect_page_glyphs(doc, page_index));
    trim_cached_streams(doc);
    return Bytes(json.begin(), json.end());
}

// The result is width and height as four bytes each, then the pixels, four bytes apiece. A picture
// of 2 by 1 takes 16 bytes: 02 00 00 00, 01 00 00 00 and eight bytes of RGBA.
std::expected<Bytes, std::string> render_page_rgba(Document& doc, std::uint32_t page_index,
                                                   double scale) {
    if (page_index >= doc.pages.size()) return std::unexpected("页码超出范围");
    const Canvas canvas = render_page(doc, page_index, scale);
    trim_cached_streams(doc);
    Bytes out;
    out.reserve(8 + canvas.rgba.size());
    append_u32(out, canvas.width);
    append_u32(out, canvas.height);
    out.insert(out.end(), canvas.rgba.begin(), canvas.rgba.end());
    return out;
}

std::expected<Bytes, std::string> render_page_at_dpi(Document& doc, std::uint32_t page_index, std::uint32_t dpi,
                                                     PictureFormat format) {
    // The message spells the limits out, so it has to change together with kMinDpi and kMaxDpi.
    if (dpi < kMinDpi || dpi > kMaxDpi) return std::unexpected("分辨率必须在 72 到 600 dpi 之间");
    if (page_index >= doc.pages.size()) return std::unexpected("页码超出范围");
    // Scale 1 is 72 dpi, one pixel to a page unit: 144 dpi gives scale 2, so a page 600 units wide
    // is drawn 1200 pixels wide.
    const Canvas canvas = render_page(doc, page_index, static_cast<double>(dpi) / 72.0);
    trim_cached_streams(doc);
    // Any format other than png goes on to the JPEG code, so a new PictureFormat needs its own
    // branch here.
    if (format == PictureFormat::png) return encode_png(canvas);
    // A page is drawn on opaque white: its RGB is the picture.
    Bytes rgb;
    rgb.reserve(canvas.rgba.size() / 4 * 3);
    // Copies the first three bytes of each four and leaves the alpha out. Testing i + 3 keeps the
    // reads inside the buffer and also handles an empty canvas.
    for (std::size_t i = 0; i + 3 < canvas.rgba.size(); i += 4)
        rgb.insert(rgb.end(), canvas.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   canvas.rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return encode_jpeg(rgb, canvas.width, canvas.height, 3, {.quality = 90, .subsample_chroma = true});
}

std::expected<Bytes, std::string> render_page_png(ByteView file, std::uint32_t page_index,
                                                  double scale, std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (page_index >= doc->pages.size()) return std::unexpected("页码超出范围");
    return encode_png(render_page(*doc, page_index, scale));
}

// As the overload above, but render_page also gets the caller's list. The list is untouched when
// the file does not open or the page is out of range.
std::expected<Bytes, std::string> render_page_png(ByteView file, std::uint32_t page_index, double scale,
                                                  std::string_view password, std::vector<std::string>& warnings) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (page_index >= doc->pages.size()) return std::unexpected("页码超出范围");
    return encode_png(render_page(*doc, page_index, scale, &warnings));
}

namespace {
// Opens the files in order, so docs[i] belongs to files[i], and stops at the first failure, whose
// message counts files from 1. The password list may be shorter than the file list: with three
// files and one password, the second and third are opened with an empty one. Surplus passwords are
// ignored.
std::expected<std::vector<Document>, std::string> open_all(std::span<const ByteView> files,
                                                          std::span<const std::string_view> passwords) {
    std::vector<Document> docs;
    docs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto doc = open_document(files[i], nullptr, i < passwords.size() ? passwords[i] : std::string_view{});
        if (!doc)
            return std::unexpected("第 " + std::to_string(i + 1) + " 个文件无法解析: " + doc.error());
        docs.push_back(std::move(*doc));
    }
    return docs;
}
}  // namespace

std::expected<Bytes, std::string> merge_files(std::span<const ByteView> files,
                                              std::span<const std::string_view> passwords,
                                              const MergeOptions& options) {
    auto docs = open_all(files, passwords);
    if (!docs) return std::unexpected(std::move(docs.error()));
    auto merged = merge_documents(*docs, options);  // "没有文档" for no input
    if (!merged) return std::unexpected(std::move(merged.error()));
    // A plain return would copy this member, since only a whole local is moved implicitly; the
    // explicit move avoids a second copy of the merged file.
    return std::move(merged->bytes);
}


std::expected<Bytes, std::string> organise_files(std::span<const ByteView> files,
                                                 std::span<const std::string_view> passwords,
                                                 std::span<const PagePick> picks) {
    auto docs = open_all(files, passwords);
    if (!docs) return std::unexpected(std::move(docs.error()));
    return organise_pages(*docs, picks);
}

std::expected<Bytes, std::string> file_properties(ByteView file, std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const std::string json = properties_json(*doc);
    return Bytes(json.begin(), json.end());
}

std::expected<Bytes, std::string> set_file_properties(ByteView file, std::string_view password,
                                                      const DocumentProperties& properties, PropertiesSave how) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return write_properties(*doc, properties, how);
}

// Needs no open document, as the caller supplies the page count. The numbers are written in the
// order parse_page_list gives them, and an empty list becomes [].
std::expected<Bytes, std::string> page_list_json(std::string_view text, std::uint32_t page_count) {
    auto pages = parse_page_list(text, page_count);
    if (!pages) return std::unexpected(std::move(pages.error()));
    std::string json = "[";
    for (std::size_t i = 0; i < pages->size(); ++i) {
        if (i > 0) json += ',';
        json += std::to_string((*pages)[i]);
    }
    json += "]";
    return Bytes(json.begin(), json.end());
}

std::expected<Bytes, std::string> split_file(ByteView file, std::uint32_t start,
                                             std::uint32_t end, std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return extract_pages(*doc, start, end);  // "所选范围没有页面" when nothing is selected
}

std::expected<Bytes, std::string> extract_file(ByteView file, std::span<const std::uint32_t> pages,
                                               std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return extract_page_list(*doc, pages);
}

std::expected<Bytes, std::string> rotate_file(ByteView file, std::span<const PageRotation> rotations,
                                              std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return rotate_pages(*doc, rotations);
}

// Works on a copy because the caller's document is const and stays in use; the rotation shows only
// in the returned bytes.
std::expected<Bytes, std::string> rotate_document(const Document& doc, std::span<const PageRotation> rotations) {
    Document own = uncached_copy(doc);
    return rotate_pages(own, rotations);
}

namespace {

// Positions are given to hundredths of a unit (and never as -0).
double rounded(double value) { return std::round(value * 100) / 100 + 0.0; }

// A missing value is written as null because 0 is a real position.
void append_optional_number(Bytes& json, std::optional<double> value) {
    if (value)
        append_json_number(json, rounded(*value));
    else
        append(json, "null");
}

// {"fit":"…","x":n|null,"y":n|null,"zoom":n|null}: the view's corner in the
// page's rendered coordinates at scale 1 (y down). On a page turned a
// quarter, the file's top gives the rendered x and its left the rendered y.
void append_view(Bytes& json, Document& doc, std::size_t page_index, const Array& stored) {
    const View view = parse_view(stored);
    const Page& page = page_at(doc, page_index);
    const Matrix to_device = page_geometry(page, 1).to_device;
    std::optional<double> x, y;
    // Needs all four edges. The transform flips y and may turn the page, so either corner can end
    // up top left; the minima settle it. On an unturned page 800 high with its origin at 0, the
    // rectangle 100,200 to 300,500 maps to (100,600) and (300,300), giving x 100 and y 300.
    if (view.fit == FitKind::FitR && view.left && view.bottom && view.right && view.top) {
        const Point a = transform(to_device, {*view.left, *view.bottom});
        const Point b = transform(to_device, {*view.right, *view.top});
        x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    } else if (view.left || view.top) {
        // A transform needs both coordinates, so a missing one is filled in from the crop box's
        // left or top edge. The filled-in value is not reported: the tests below leave its axis
        // null.
        const Point p = transform(to_device, {view.left.value_or(page.crop_box.x0), view.top.value_or(page.crop_box.y1)});
        // Adding 2 before the second remainder copes with negative rotations: -90 gives -1, then
        // 1, so sideways, just like 90 and 270, while 180 gives 0.
        const bool sideways = (((page.rotate / 90) % 2) + 2) % 2 == 1;
        // Picks the stored value that decides each rendered axis. With rotate 90 and only top
        // given, x is set and y stays null.
        if (sideways ? view.top.has_value() : view.left.has_value()) x = p.x;
        if (sideways ? view.left.has_value() : view.top.has_value()) y = p.y;
    }
    append(json, "{\"fit\":\"");
    append(json, fit_name(view.fit));
    append(json, "\",\"x\":");
    append_optional_number(json, x);
    append(json, ",\"y\":");
    append_optional_number(json, y);
    append(json, ",\"zoom\":");
    append_optional_number(json, view.zoom);
    json.push_back('}');
}

void append_outline(Bytes& json, Document& doc, const std::vector<OutlineEntry>& entries) {
    json.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) json.push_back(',');
        append(json, "{\"title\":");
        // Titles are stored in the file's own text encoding and must be decoded first, since
        // append_json_string expects UTF-8.
        append_json_string(json, decode_text_string(entries[i].title));
        // Pages count from 1 here, which frees 0 to mean no page: index 4 is written as 5. Links
        // in append_link use the index from 0 instead.
        append(json, ",\"page\":" + std::to_string(entries[i].page ? *entries[i].page + 1 : 0));
        append(json, ",\"view\":");
        // A view can only be placed with its page's geometry, so an entry without a page gets
        // null.
        if (entries[i].page)
            append_view(json, doc, *entries[i].page, entries[i].view);
        else
            append(json, "null");
        append(json, ",\"children\":");
        // An entry without children writes [] and ends the recursion; stack depth follows the
        // outline's nesting.
        append_outline(json, doc, entries[i].children);
        json.push_back('}');
    }
    json.push_back(']');
}

// A rectangle in the page's rendered coordinates at scale 1.
void append_device_rect(Bytes& json, const Matrix& to_device, const Box& box) {
    const Point a = transform(to_device, {box.x0, box.y0});
    const Point b = transform(to_device, {box.x1, box.y1});
    // Order is left, top, right, bottom with y down. Two opposite corners are enough because pages
    // turn by quarters. On an unturned page 800 high with its origin at 0, the box 10,700 to
    // 110,720 maps to (10,100) and (110,80) and is written as [10,80,110,100].
    const double values[] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    json.push_back('[');
    for (int i = 0; i < 4; ++i) {
        if (i > 0) json.push_back(',');
        append_json_number(json, rounded(values[i]));
    }
    json.push_back(']');
}

// Continues the record page_links_json has opened with "r", so each case starts with a comma and
// leaves the brace open. A new LinkKind needs a case here, or its record holds nothing but the
// rectangle.
void append_link(Bytes& json, Document& doc, const Link& link) {
    switch (link.kind) {
        case LinkKind::uri:
            append(json, ",\"kind\":\"uri\",\"uri\":");
            append_json_string(json, link.text);
            break;
        case LinkKind::go_to:
            // A go_to link must carry a page that exists, since it is read without a test. The
            // number is the index from 0, unlike the outline's.
            append(json, ",\"kind\":\"goto\",\"page\":" + std::to_string(*link.destination.page) + ",\"view\":");
            append_view(json, doc, *link.destination.page, link.destination.view);
            break;
        case LinkKind::remote:
            append(json, ",\"kind\":\"gotor\",\"file\":");
            append_json_string(json, link.text);
            append(json, ",\"page\":" + (link.remote_page ? std::to_string(*link.remote_page) : std::string("null")));
            break;
        case LinkKind::launch:
            append(json, ",\"kind\":\"launch\",\"file\":");
            append_json_string(json, link.text);
            break;
        case LinkKind::other:
            append(json, ",\"kind\":\"other\",\"action\":");
            append_json_string(json, link.text);
            break;
    }
}

}  // namespace

Bytes outline_json(Document& doc) {
    Bytes json;
    append_outline(json, doc, read_outline(doc));
    return json;
}

std::expected<Bytes, std::string> page_links_json(Document& doc, std::uint32_t page_index) {
    if (page_index >= doc.pages.size()) return std::unexpected("页码超出范围");
    DestinationResolver destinations(doc);
    const std::vector<Link> links = read_page_links(doc, page_index, destinations);
    // This matrix places the link rectangles on their own page; append_view takes the target
    // page's matrix for where a link leads.
    const Matrix to_device = page_geometry(page_at(doc, page_index), 1).to_device;
    Bytes json;
    append(json, "{\"links\":[");
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i > 0) json.push_back(',');
        append(json, "{\"r\":");
        append_device_rect(json, to_device, links[i].rect);
        append_link(json, doc, links[i]);
        json.push_back('}');
    }
    append(json, "]}");
    return json;
}

Bytes page_labels_json(Document& doc) {
    const auto labels = read_page_labels(doc);
    Bytes json;
    // Null tells a document without labels apart from one whose list is empty.
    if (!labels) {
        append(json, "{\"labels\":null}");
        return json;
    }
    append(json, "{\"labels\":[");
    for (std::size_t i = 0; i < labels->size(); ++i) {
        if (i > 0) json.push_back(',');
        append_json_string(json, (*labels)[i]);
    }
    append(json, "]}");
    return json;
}

std::expected<Bytes, std::string> file_info(ByteView file, std::string_view password) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    Bytes json;
    append(json, "{\"summary\":");
    const Bytes summary = document_summary(*doc);
    // Summary and outline are finished JSON, so they are copied in as they are; append_json_string
    // would turn them into quoted text.
    json.insert(json.end(), summary.begin(), summary.end());
    append(json, ",\"outline\":");
    const Bytes outline = outline_json(*doc);
    json.insert(json.end(), outline.begin(), outline.end());
    json.push_back('}');
    return json;
}

// The password only opens the file as it stands; encrypt_document is given the settings alone.
std::expected<Bytes, std::string> encrypt_file(ByteView file, std::string_view password,
                                               const EncryptSettings& settings) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return encrypt_document(*doc, settings);
}

std::expected<Bytes, std::string> compress_file(ByteView file, std::string_view password,
                                                const CompressOptions& options) {
    auto doc = open_document(file, nullptr, password);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return compress_document(*doc, options);
}

Bytes wanted_fonts_json() {
    // Braces make a buffer holding the one byte '['; parentheses would make one of 91 zero bytes.
    Bytes json{'['};
    std::vector<std::string> names = take_wanted(substitute_fonts());
    for (std::string& name : take_wanted(cjk_tables())) names.push_back(std::move(name));
    for (const std::string& name : names) {
        // A size above 1 means a name has been written after the bracket. This holds for an empty
        // name too, as its quotes are two bytes.
        if (json.size() > 1) json.push_back(',');
        append_json_string(json, name);
    }
    json.push_back(']');
    return json;
}

// The name's ending picks the table, and the match is case-sensitive: anything not ending in
// exactly ".cmap" is added as a substitute font. Success has nothing to return and gives empty
// bytes.
std::expected<Bytes, std::string> add_font(std::string_view name, ByteView bytes) {
    auto added = name.ends_with(".cmap") ? add_cjk_table(cjk_tables(), name, bytes)
                                         : add_substitute(substitute_fonts(), name, Bytes(bytes.begin(), bytes.end()));
    if (!added) return std::unexpected(std::move(added.error()));
    return Bytes{};
}

}  // namespace zoror
