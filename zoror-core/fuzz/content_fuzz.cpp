// libFuzzer target: the input is one page's content stream, read the way a
// damaged file's would be: the page is drawn at a small scale and its words
// and glyphs collected, over Helvetica, a Type3 font and a form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/render.hpp"
#include "text/text.hpp"

namespace {

// Wraps the fuzzer's bytes as the content stream of a one-page PDF built in memory, so the input
// reaches the drawing and text code without having to form a valid file itself. The objects,
// cross-reference table and trailer are generated around it with matching offsets, and the target
// then opens the result and runs rendering, words and glyphs on page 0.
std::string page_around(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string form = "BT /F1 9 Tf (form) Tj ET q 1 0 0 1 5 5 cm /Fm Do Q";
    std::string pdf = "%PDF-1.7\n";
    // Object numbers are array positions plus one, so reordering entries breaks references such as
    // "4 0 R". The form names /Fm, which the page's resources map to the form itself.
    std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /CropBox [10 10 190 190] /Contents 4 0 R "
        "/Resources << /Font << /F1 << /Type /Font /BaseFont /Helvetica >> /T3 << /Type /Font /Subtype /Type3 "
        "/FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
        "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [500] >> >> "
        "/XObject << /Fm 5 0 R >> /ExtGState << /G << /Font [7 0 R 8] >> >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " + std::to_string(form.size()) +
            " >>\nstream\n" + form + "\nendstream",
        "<< /Length 19 >>\nstream\n500 0 d0 0 0 m 1 1 l\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    };
    // Eight entries: the free entry 0 and the seven objects; adding an object means changing this
    // count and /Size.
    std::string xref = "xref\n0 8\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        std::string offset = std::to_string(pdf.size());
        // Offsets are zero-padded to ten digits, making each entry 20 bytes; object 1 follows the
        // 9-byte header, giving 0000000009.
        xref += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Taken before the table is appended, since startxref must give the offset of the xref
    // keyword.
    const std::size_t start = pdf.size();
    return pdf + xref + "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string pdf = page_around(data, size);
    auto doc = zoror::open(zoror::Bytes(pdf.begin(), pdf.end()));
    if (!doc) return 0;
    (void)zoror::render_page(*doc, 0, 0.1);
    if (auto words = zoror::page_words(*doc, 0)) (void)zoror::page_words_json(*words);
    (void)zoror::page_glyphs_json(zoror::collect_page_glyphs(*doc, 0));
    return 0;
}
