// The object serializer and file writer, page extraction and merging.
#pragma once

#include "file/document.hpp"

namespace zoror {

using ObjectMap = std::map<std::uint32_t, Object>;

void serialize_object(const Object& object, Bytes& out);
Bytes serialize_object(const Object& object);
Bytes write_document(const ObjectMap& objects, std::uint32_t root);

// Pages first..last, 1-based and inclusive, as a new file.
std::expected<Bytes, std::string> extract_pages(Document& doc, std::uint32_t first,
                                                std::uint32_t last);

// The given pages (1-based, each once, in the order given) as a new file;
// bookmarks pointing into them and the title are kept.
std::expected<Bytes, std::string> extract_page_list(Document& doc, std::span<const std::uint32_t> pages);

// A copy with each listed page turned by `angle` degrees clockwise (a
// multiple of 90, added to its rotation); bookmarks and title are kept.
struct PageRotation {
    std::uint32_t page = 0;  // 1-based
    std::int32_t angle = 0;
};
std::expected<Bytes, std::string> rotate_pages(Document& doc, std::span<const PageRotation> rotations);

// `file_bookmarks`, when given (UTF-8, one per document), puts each input's
// outline under a top-level bookmark of that name at its first page.
struct MergeOptions {
    std::vector<std::string> file_bookmarks;
};

struct MergedFile {
    Bytes bytes;
    std::uint32_t page_count = 0;
};
std::expected<MergedFile, std::string> merge_documents(std::vector<Document>& docs,
                                                      const MergeOptions& options = {});

}  // namespace zoror
