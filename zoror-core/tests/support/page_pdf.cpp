/*
 * Lays out a one-page document as numbered object bodies and hands them to build_pdf, which adds
 * the offsets and the trailer. The numbering is fixed, so callers can write references such as "20
 * 0 R" in advance.
 */
#include "page_pdf.hpp"

#include "pdf_builder.hpp"

namespace zoror::testing {

namespace {
// to_string gives six decimals: 612 goes from "612.000000" to "612." and then to "612".
std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}
}  // namespace

std::string page_pdf(const PagePdf& page) {
    PdfSpec spec;
    std::string refs;
    for (std::size_t i = 0; i < page.streams.size(); ++i) {
        const std::string& data = page.streams[i];
        spec.objects[std::uint32_t(4 + i)] =
            "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
        refs += std::to_string(4 + i) + " 0 R ";
    }
    // Streams fill the numbers from 4, so a seventeenth would take 20 and be overwritten here.
    for (std::size_t i = 0; i < page.objects.size(); ++i)
        spec.objects[std::uint32_t(20 + i)] = page.objects[i];
    const std::string contents = page.contents.empty() ? "[" + refs + "]" : page.contents;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(page.width) + " " +
                      number(page.height) + "] /Resources " + page.resources +
                      " /Contents " + contents + " " + page.page_entries + " >>";
    return build_pdf(spec);
}

}  // namespace zoror::testing
