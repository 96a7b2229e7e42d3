// The engine operations offered to callers: on whole files held in memory
// (the parse summary, a page rendered to PNG, merge and split), and on a
// document opened once (its summary, a page's text, a page as raw RGBA).
// The WebAssembly exports and the `zoror` command-line tool both call these.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "file/document.hpp"
#include "writing/compress.hpp"
#include "writing/encrypt.hpp"
#include "writing/images_to_pdf.hpp"
#include "writing/organise.hpp"
#include "writing/properties.hpp"
#include "writing/split.hpp"

namespace zoror {

// Every operation opens an encrypted file with the empty user password or,
// failing that, with `password` (as user or owner password); the messages
// are then "需要密码" and "密码错误".

// {"pages":N,"title":"…","page_list":[{"w":W,"h":H,"rotate":R,"text":"…"},…],"encrypted":B}
std::expected<Bytes, std::string> parse_summary(ByteView file, std::string_view password = {});

// Page `page_index` (0-based) at `scale` pixels per PDF unit, as PNG.
std::expected<Bytes, std::string> render_page_png(ByteView file, std::uint32_t page_index,
                                                  double scale, std::string_view password = {});

// Opens `file` without copying it: the document borrows the bytes, which must
// outlive it unless `owner` holds them (the one-shot operations here borrow
// their caller's bytes for the length of the call).
std::expected<Document, std::string> open_document(ByteView file, std::shared_ptr<const void> owner,
                                                  std::string_view password = {});

// {"pages":N,"title":"…","page_list":[{"w":W,"h":H,"rotate":R},…],"encrypted":B}:
// the summary without page texts, which are asked for page by page.
Bytes document_summary(Document& doc);

// The text of page `page_index` (0-based) as UTF-8; a page whose text cannot
// be extracted reads as empty text.
std::expected<Bytes, std::string> page_text_bytes(Document& doc, std::uint32_t page_index);

// The page's lines and words with their boxes, and what was skipped reading
// it (page_words_json of the text unit).
std::expected<Bytes, std::string> page_words_bytes(Document& doc, std::uint32_t page_index);

// Every glyph of the page with its quad (page_glyphs_json of the text unit).
std::expected<Bytes, std::string> page_glyphs_bytes(Document& doc, std::uint32_t page_index);

// Page `page_index` at `scale` as PNG, with what was skipped drawing it.
std::expected<Bytes, std::string> render_page_png(ByteView file, std::uint32_t page_index, double scale,
                                                  std::string_view password, std::vector<std::string>& warnings);

// Page `page_index` at `scale` as raw pixels for display: width and height
// (unsigned 32-bit little-endian) followed by the RGBA rows.
std::expected<Bytes, std::string> render_page_rgba(Document& doc, std::uint32_t page_index,
                                                   double scale);

// Page `page_index` (0-based) as a picture at `dpi` dots per inch, 72 to
// 600: PNG, or baseline JPEG at quality 90.
inline constexpr std::uint32_t kMinDpi = 72, kMaxDpi = 600;
enum class PictureFormat { png, jpeg };
std::expected<Bytes, std::string> render_page_at_dpi(Document& doc, std::uint32_t page_index, std::uint32_t dpi,
                                                     PictureFormat format = PictureFormat::png);

// The files' pages in order, as one new PDF. `passwords` may be shorter than
// `files`: the missing ones are empty. Each input's bookmarks are kept (under
// one bookmark per file when `options` names them).
std::expected<Bytes, std::string> merge_files(std::span<const ByteView> files,
                                              std::span<const std::string_view> passwords = {},
                                              const MergeOptions& options = {});

// The listed pages (1-based, each once) as a new PDF.
std::expected<Bytes, std::string> extract_file(ByteView file, std::span<const std::uint32_t> pages,
                                               std::string_view password = {});

// A copy with pages turned (see rotate_pages).
std::expected<Bytes, std::string> rotate_file(ByteView file, std::span<const PageRotation> rotations,
                                              std::string_view password = {});
// The same for a document kept open; the document itself is not changed.
std::expected<Bytes, std::string> rotate_document(const Document& doc, std::span<const PageRotation> rotations);

// [{"title":"…","page":P,"view":VIEW,"children":[…]},…]: the outline, P
// 1-based (0 and a null view when the entry names no page). VIEW is
// {"fit":"XYZ|Fit|FitH|FitV|FitR|FitB|FitBH|FitBV","x":n|null,"y":n|null,"zoom":n|null},
// x and y in the destination page's rendered coordinates at scale 1 (y
// down), null where the file leaves them open.
Bytes outline_json(Document& doc);

// {"links":[{"r":[x0,y0,x1,y1],"kind":"uri","uri":"…"} | {…,"kind":"goto","page":N,"view":VIEW}
// | {…,"kind":"gotor","file":"…","page":N|null} | {…,"kind":"launch","file":"…"}
// | {…,"kind":"other","action":"…"}]}: the links of page `page_index` (0-based),
// rectangles in its rendered coordinates at scale 1, pages 0-based.
std::expected<Bytes, std::string> page_links_json(Document& doc, std::uint32_t page_index);

// {"labels":["i","ii","1",…]} one per page, or {"labels":null} without page labels.
Bytes page_labels_json(Document& doc);

// {"summary":<summary without page texts>,"outline":<outline_json>}
std::expected<Bytes, std::string> file_info(ByteView file, std::string_view password = {});

// The picked pages of the files (see organise_pages) as one new PDF;
// `passwords` as for merge_files.
std::expected<Bytes, std::string> organise_files(std::span<const ByteView> files,
                                                 std::span<const std::string_view> passwords,
                                                 std::span<const PagePick> picks);

// The information dictionary's fields as JSON (see properties_json).
std::expected<Bytes, std::string> file_properties(ByteView file, std::string_view password = {});
// The file with these properties, written as `how` says.
std::expected<Bytes, std::string> set_file_properties(ByteView file, std::string_view password,
                                                      const DocumentProperties& properties, PropertiesSave how);

// A page list such as "1-3,5" checked against `page_count`: [1,2,3,5] as JSON.
std::expected<Bytes, std::string> page_list_json(std::string_view text, std::uint32_t page_count);

// Pages start..end (1-based, inclusive) as a new PDF.
std::expected<Bytes, std::string> split_file(ByteView file, std::uint32_t start,
                                             std::uint32_t end, std::string_view password = {});

// An AES-256 encrypted copy of the file (opened with `password`).
std::expected<Bytes, std::string> encrypt_file(ByteView file, std::string_view password,
                                               const EncryptSettings& settings);

// The file rewritten smaller (see compress_document), opened with
// `password`; never encrypted. It may come out no smaller than the file.
std::expected<Bytes, std::string> compress_file(ByteView file, std::string_view password,
                                                const CompressOptions& options);

// Fonts a document names without embedding them are drawn with stand-in
// faces (substitute.hpp) handed over by file name.
// The face files renders since the last call wanted and did not have, as
// a JSON array of names (["LiberationSans-Regular.ttf",…]); the list empties.
Bytes wanted_fonts_json();
// Keeps the face file `name` for every later render.
std::expected<Bytes, std::string> add_font(std::string_view name, ByteView bytes);

}  // namespace zoror
