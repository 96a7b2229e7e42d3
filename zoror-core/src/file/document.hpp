// An opened PDF held in memory: objects fetched on demand, title, page list.
#pragma once

#include <memory>

#include "file/security.hpp"
#include "geometry/geometry.hpp"
#include "file/xref.hpp"

namespace zoror {

struct Page {
    Object node;                    // the page object as resolved
    std::uint32_t number = 0;       // 0 when the page was held directly in Kids
    std::uint16_t generation = 0;
    double width = 0;
    double height = 0;
    std::int32_t rotate = 0;
    Box media_box;                  // inherited from the nearest ancestor that has one
    Box crop_box;                   // the visible area; the MediaBox when none is given
    Object resources;               // inherited Resources as written (may be a Reference); Null when none
};

// An entry of the page list. A page listed by reference in a node whose
// Count matches its Kids is read into `page` only when first asked for
// (page_at), so a job on one page of a large file does not parse the rest.
struct PageSlot {
    ObjectRef ref;              // {0, 0} for a page held directly in Kids
    std::optional<Page> page;   // filled at open or on first use
};

// A decoded object stream: its objects' numbers and where each starts.
struct ObjectStream {
    Bytes data;
    std::vector<std::pair<std::uint32_t, std::size_t>> objects;  // number, position in data
    std::optional<ObjectRef> extends;
};

struct FontStore;  // the font unit's per-document cache

struct Document {
    ByteView data;                      // the whole file, never modified
    std::shared_ptr<const void> owner;  // keeps `data` alive when the document owns it
    std::vector<PageSlot> pages;        // in order; read each through page_at
    std::string title;  // UTF-8, empty when none
    Object trailer;
    XrefTable xref;
    std::map<ObjectRef, Object> cache;  // every object fetched so far
    std::size_t cached_stream_bytes = 0;  // stream data put in the cache (some may have left it since)
    // Object streams decoded so far, each once; absent when unusable.
    std::map<std::uint32_t, std::optional<ObjectStream>> object_streams;
    bool repaired = false;      // the cross-reference was rebuilt by scanning the file
    bool repair_tried = false;  // reconstruction runs at most once
    int fetch_depth = 0;        // nested fetches under way (bounded)
    std::shared_ptr<FontStore> fonts;   // fonts loaded so far (font unit)
    std::optional<SecurityHandler> security;  // set when the file is encrypted
};

// An encrypted file opens with the empty user password or with `password`
// (as user or owner password); see open_security_handler for the messages.
std::expected<Document, std::string> open(Bytes data, std::string_view password = {});
// Borrows `data`: it must outlive the document unless `owner` holds it.
std::expected<Document, std::string> open(ByteView data, std::shared_ptr<const void> owner,
                                         std::string_view password = {});
std::expected<Document, std::string> open_file(const std::string& path, std::string_view password = {});

// The same file, key and page list with an empty object cache: writing takes
// objects out of a cache (which a kept document's fonts may point into), so a
// writer works on a document of its own.
Document uncached_copy(const Document& doc);

// Absent when the object is not available, whatever the reason.
std::optional<Object> get_object(Document& doc, std::uint32_t number, std::uint16_t generation);
// get_object for a Reference; a copy of anything else.
std::optional<Object> resolve(Document& doc, const Object& object);

// The same lookups without the copy: a pointer into the document's cache
// (fetches never replace an entry, so it stays valid until the caller removes
// that entry or drops the document), or for anything but a Reference,
// `object` itself. Null when absent.
const Object* object_view(Document& doc, std::uint32_t number, std::uint16_t generation);
const Object* resolve_view(Document& doc, const Object& object);

// The page at `index` (< doc.pages.size()), read on first use and kept.
const Page& page_at(Document& doc, std::size_t index);
// The object number of the page at `index` without reading it; 0 for a page
// held directly in Kids.
std::uint32_t page_number(const Document& doc, std::size_t index);
// Reads each listed page whose object turns out to be a Pages node (a tree
// whose counts lie), so that page_number gives the page standing in for it,
// as page_at does. Fetches the other listed pages' objects without reading
// them as pages.
void settle_listed_pages(Document& doc);

// Forgets every stream fetched so far (each is read again when next asked
// for), so that a pass over many pages holds one page's streams at a time.
// Views into the forgotten streams become invalid; fonts are kept by object
// number and never point into a stream.
void drop_cached_streams(Document& doc);
// The same, once the streams cached exceed a few MiB. A document kept open
// (the reader's) calls it after each page, so reading page after page never
// holds the whole file's content a second time, while what pages share
// (fonts, images) is mostly read once.
void trim_cached_streams(Document& doc);

}  // namespace zoror
