// Document properties: the information dictionary's texts and dates, and
// the XMP metadata stream written in step with them.
#pragma once

#include "file/document.hpp"

namespace zoror {

// UTF-8 texts; an empty field is not written. Dates in ISO 8601
// ("2024-05-01T08:30:00+08:00", "2024-05-01"), empty when absent.
struct DocumentProperties {
    std::string title{}, author{}, subject{}, keywords{}, creator{}, producer{};
    std::string created{}, modified{};
};

DocumentProperties read_properties(Document& doc);

// {"title":"…","author":"…","subject":"…","keywords":"…","creator":"…",
//  "producer":"…","created":"…","modified":"…","xmp":B,"encrypted":B}
std::string properties_json(Document& doc);

// Quick save appends the changed objects to the file as it is, so signed
// bytes stay as they were; a rewrite writes every object again (decrypted).
enum class PropertiesSave { incremental, rewrite };
std::expected<Bytes, std::string> write_properties(Document& doc, const DocumentProperties& properties,
                                                   PropertiesSave how);

// PDF dates ("D:20240501083000+08'00'") and their ISO 8601 form.
std::optional<std::string> iso_date(std::string_view pdf_date);
std::optional<std::string> pdf_date(std::string_view iso_date);

}  // namespace zoror
