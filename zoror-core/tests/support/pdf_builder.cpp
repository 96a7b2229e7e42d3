/*
 * Assembles PDF files as strings, noting each object's byte offset just before appending it, so
 * that the cross-reference data matches the finished file. One builder writes a classic table, the
 * other a cross-reference stream with optional object-stream members. simple_pdf only fills in a
 * PdfSpec and leaves the layout to build_pdf. Object bodies are copied in as given, so malformed
 * ones reach the output unchanged.
 */
#include "pdf_builder.hpp"

#include <algorithm>
#include <cstdio>

namespace zoror::testing {

std::string build_pdf(const PdfSpec& spec) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<std::uint32_t, std::size_t> offsets;
    for (const auto& [number, body] : spec.objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    // One more than the highest number: objects 1, 2 and 20 give 21. With no objects, entry 0 is
    // still written.
    const std::uint32_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
    const std::size_t xref_at = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (std::uint32_t n = 1; n < size; ++n) {
        char entry[32];
        auto it = offsets.find(n);
        // Gaps in the numbering get a free entry, because a reader finds object n by its position
        // in the table. Entries are exactly 20 bytes for the same reason.
        if (it == offsets.end())
            std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        else
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", it->second);
        out += entry;
    }
    std::string trailer = spec.trailer;
    // Inserted right after "<<", giving "<< /Size 4 /Root 1 0 R >>". A Size already in the trailer
    // stays, even one that disagrees with the table.
    if (trailer.find("/Size") == std::string::npos && trailer.size() >= 2)
        trailer.insert(2, " /Size " + std::to_string(size));
    out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

std::string build_object_stream_pdf(const ObjectStreamSpec& spec) {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::map<std::uint32_t, std::string> rows;  // number -> 7-byte row
    // Packs one row for W [1 4 2], high byte first: field 258 becomes 00 00 01 02. Type 1 rows
    // hold an offset and a generation, type 2 rows the container's number and an index within it.
    const auto row = [](int type, std::uint32_t field, std::uint16_t third) {
        std::string r(1, static_cast<char>(type));
        for (int b = 3; b >= 0; --b) r.push_back(static_cast<char>((field >> (8 * b)) & 0xFF));
        r.push_back(static_cast<char>(third >> 8));
        r.push_back(static_cast<char>(third & 0xFF));
        return r;
    };
    for (const auto& [number, body] : spec.direct) {
        rows[number] = row(1, static_cast<std::uint32_t>(out.size()), 0);
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    if (!spec.compressed.empty()) {
        std::string head, objects;
        std::uint16_t index = 0;
        // The head pairs each number with its body's offset counted from First. Objects 5 and 6
        // with bodies "<< >>" and "7" give "5 0 6 6 ".
        for (const auto& [number, body] : spec.compressed) {
            head += std::to_string(number) + " " + std::to_string(objects.size()) + " ";
            objects += body + "\n";
            rows[number] = row(2, spec.container, index++);
        }
        rows[spec.container] = row(1, static_cast<std::uint32_t>(out.size()), 0);
        const std::string data = head + objects;
        out += std::to_string(spec.container) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(spec.compressed.size()) +
               " /First " + std::to_string(head.size()) + " " + spec.container_entries + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const std::uint32_t xref_number = std::max(rows.empty() ? 0u : rows.rbegin()->first, spec.container) + 1;
    // The stream lists itself, so its row is made before the data is put together; nothing may be
    // appended to out until the object is written.
    rows[xref_number] = row(1, static_cast<std::uint32_t>(out.size()), 0);
    std::string data;
    for (std::uint32_t n = 0; n <= xref_number; ++n) {
        const auto found = rows.find(n);
        data += found == rows.end() ? row(0, 0, n == 0 ? 65535 : 0) : found->second;
    }
    const std::size_t xref_at = out.size();
    out += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + std::to_string(xref_number + 1) +
           " " + spec.trailer_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

std::string simple_pdf(int page_count, const std::string& title) {
    PdfSpec spec;
    std::string kids;
    for (int i = 0; i < page_count; ++i) {
        // Pages and contents alternate: two pages use 4 to 7, which leaves 8 for the Info
        // dictionary.
        const std::uint32_t page = 4 + 2 * i, content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        const std::string text = "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        spec.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(content) + " 0 R >>";
        spec.objects[content] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    }
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>";
    spec.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    if (!title.empty()) {
        const std::uint32_t info = 4 + 2 * page_count;
        spec.objects[info] = "<< /Title (" + title + ") >>";
        spec.trailer = "<< /Root 1 0 R /Info " + std::to_string(info) + " 0 R >>";
    }
    return build_pdf(spec);
}

std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace zoror::testing
