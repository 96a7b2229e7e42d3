#include "pdf_builder.hpp"

#include <cstdio>

namespace zoror::testing {

std::string build_pdf(const PdfSpec& spec) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<std::uint32_t, std::size_t> offsets;
    for (const auto& [number, body] : spec.objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::uint32_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
    const std::size_t xref_at = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (std::uint32_t n = 1; n < size; ++n) {
        char entry[32];
        auto it = offsets.find(n);
        if (it == offsets.end())
            std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        else
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", it->second);
        out += entry;
    }
    std::string trailer = spec.trailer;
    if (trailer.find("/Size") == std::string::npos && trailer.size() >= 2)
        trailer.insert(2, " /Size " + std::to_string(size));
    out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

std::string simple_pdf(int page_count, const std::string& title) {
    PdfSpec spec;
    std::string kids;
    for (int i = 0; i < page_count; ++i) {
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
