// The object serializer and file writer, page extraction and merging.
#pragma once

#include "document.hpp"

namespace zoror {

using ObjectMap = std::map<std::uint32_t, Object>;

void serialize_object(const Object& object, Bytes& out);
Bytes serialize_object(const Object& object);
Bytes write_document(const ObjectMap& objects, std::uint32_t root);

// Pages first..last, 1-based and inclusive, as a new file.
std::expected<Bytes, std::string> extract_pages(Document& doc, std::uint32_t first,
                                                std::uint32_t last);

struct MergedFile {
    Bytes bytes;
    std::uint32_t page_count = 0;
};
std::expected<MergedFile, std::string> merge_documents(std::vector<Document>& docs);

}  // namespace zoror
