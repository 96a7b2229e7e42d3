// Page rendering at 150 % (a Letter page becomes 918 × 1188): a page of
// heavy vector content, a page of about 3,000 glyphs and a page of
// shadings through clips with transparent fills, each opened,
// rendered and (in the *Png variants) encoded as the render call does.
//
//   render_bench --write-pdfs DIR   writes vector.pdf, text.pdf and shading.pdf
//   render_bench render IN OUT.png  renders every page of IN at 150 % to
//                                   OUT.png (OUT-N.png after the first), as
//                                   a whole command like its peers
//                                   (scripts/bench-render.sh)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "graphics/content.hpp"
#include "text/text.hpp"
#include "codecs/png.hpp"
#include "graphics/render.hpp"

namespace {

// Deflates into a string used as a byte buffer. compressBound gives the worst-case size, and
// compress2 replaces size with the real length, to which the string is then cut.
std::string compressed(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

// Writes a one-page PDF with a fixed layout: 1 catalog, 2 page tree, 3 page, 4 content, 5 font.
// more_resources is pasted into the page's /Resources dictionary, so it must be a run of complete
// key and value pairs.
std::string pdf_with_page(const std::string& content, const std::string& more_resources = "") {
    const std::string stream = compressed(content);
    std::map<int, std::string> objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // A Letter page of 612 x 792 points, which at a scale of 1.5 gives 918 x 1188 pixels.
    objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> " + more_resources + " >> /Contents 4 0 R >>";
    // /Length counts the compressed bytes alone, without the newline that precedes endstream.
    objects[4] = "<< /Length " + std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
                 stream + "\nendstream";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string out = "%PDF-1.4\n";
    std::map<int, std::size_t> offsets;
    for (const auto& [number, body] : objects) {
        // Taken before the object is appended, because the xref entry must point at the object's
        // number.
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Six entries are object 0, the head of the free list, plus the five above. Adding an object
    // means changing this count and /Size in the trailer. The map iterates in ascending order,
    // which keeps the entries in object order.
    out += "xref\n0 6\n0000000000 65535 f \n";
    for (const auto& [number, offset] : offsets) {
        char entry[32];
        // An xref entry must be exactly 20 bytes, counting the space and newline at its end.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Results longer than 255 characters are cut. The values go through C varargs, so their types must
// match the pattern: doubles for %f, a C string for %s.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// A chart-like page: 1,500 Bézier discs, 600 rectangles, 300 stroked
// polylines of 20 points, CMYK and RGB colours, nested transforms.
std::string vector_content() {
    std::string s;
    unsigned seed = 12345;
    // A linear congruential generator on wrapping unsigned arithmetic. Bits 8 to 23 of the state
    // are scaled to 0..1, both ends included, and the fixed seed repeats the sequence on every
    // run.
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0;
    };
    // Distance of the control points, as a share of the radius, that makes a cubic Bézier follow a
    // quarter circle; a radius of 10 puts them 5.523 along the tangent.
    const double k = 0.5523;
    for (int i = 0; i < 1500; ++i) {
        // The ranges keep every disc on the page: the centre reaches x = 592 and y = 772, and the
        // radius at most 20, which ends at 612 and 792.
        const double x = 20 + next() * 572, y = 20 + next() * 752, r = 2 + next() * 18;
        s += format("%.3f %.3f %.3f rg ", next(), next(), next());
        // The path starts at the rightmost point and runs counterclockwise through top, left and
        // bottom in four quarter arcs.
        s += format("%.2f %.2f m ", x + r, y);
        s += format("%.2f %.2f %.2f %.2f %.2f %.2f c ", x + r, y + k * r, x + k * r, y + r, x, y + r);
        s += format("%.2f %.2f %.2f %.2f %.2f %.2f c ", x - k * r, y + r, x - r, y + k * r, x - r, y);
        s += format("%.2f %.2f %.2f %.2f %.2f %.2f c ", x - r, y - k * r, x - k * r, y - r, x, y - r);
        s += format("%.2f %.2f %.2f %.2f %.2f %.2f c f\n", x + k * r, y - r, x + r, y - k * r, x + r, y);
    }
    // CMYK fills with black held to 0.3. Rectangles may reach past the page edge, for example to x
    // = 665 on a page 612 wide.
    for (int i = 0; i < 600; ++i)
        s += format("%.2f %.2f %.2f %.2f k %.2f %.2f %.2f %.2f re f\n", next(), next(), next(),
                    next() * 0.3, next() * 600, next() * 780, 5 + next() * 60, 5 + next() * 60);
    for (int i = 0; i < 300; ++i) {
        // q and Q confine the translation, line width and grey level to one polyline.
        s += format("q 1 0 0 1 %.2f %.2f cm %.2f w %.3f G ", next() * 400, next() * 600,
                    0.5 + next() * 3, next());
        s += format("%.2f %.2f m ", next() * 200, next() * 200);
        // With the starting point above, 19 segments make 20 points.
        for (int j = 0; j < 19; ++j) s += format("%.2f %.2f l ", next() * 200, next() * 200);
        s += "S Q\n";
    }
    return s;
}

// 66 lines of 46 characters in 10-point Helvetica, with kerned TJ arrays.
std::string text_content() {
    const std::string words =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
        "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. ";
    // T* moves down by the 11-point leading, so the baselines run from 760 to 760 - 65 * 11 = 45
    // and all 66 lines stay on the page.
    std::string s = "BT /F1 10 Tf 11 TL 40 760 Td\n";
    std::size_t at = 0;
    for (int line = 0; line < 66; ++line) {
        std::string text;
        // at carries on from line to line and wraps at the end of words, so the lines differ. The
        // text has no parentheses or backslashes, so it needs no escaping inside a PDF string.
        for (int i = 0; i < 46; ++i) text += words[at++ % words.size()];
        // Every third line is split after 20 characters. In a TJ array -120 means thousandths of
        // the font size, so the second part moves right by 1.2 points.
        if (line % 3 == 2)
            s += "[(" + text.substr(0, 20) + ") -120 (" + text.substr(20) + ")] TJ T*\n";
        else
            s += "(" + text + ") Tj T*\n";
    }
    return s + "ET\n";
}

// 120 shadings (axial and radial, some extended) each painted through a
// clip of a disc or a rotated rectangle, and 200 half-transparent fills.
std::string shading_content() {
    std::string s;
    unsigned seed = 777;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0;
    };
    const double k = 0.5523;
    for (int i = 0; i < 120; ++i) {
        const double x = 40 + next() * 532, y = 40 + next() * 712, r = 10 + next() * 40;
        // Moves the origin to the centre of the shape, so the clip and the shading below use
        // coordinates around 0.
        s += format("q 1 0 0 1 %.2f %.2f cm ", x, y);
        // Odd numbers clip to a disc and even ones to a rectangle, while i % 3 picks the shading;
        // the 120 rounds thus hold each of the six pairings 20 times.
        if (i % 2) {
            // W n at the end of the path sets the clip without painting it.
            s += format("%.2f 0 m %.2f %.2f %.2f %.2f 0 %.2f c ", r, r, k * r, k * r, r, r);
            s += format("%.2f %.2f %.2f %.2f %.2f 0 c ", -k * r, r, -r, k * r, -r);
            s += format("%.2f %.2f %.2f %.2f 0 %.2f c ", -r, -k * r, -k * r, -r, -r);
            s += format("%.2f %.2f %.2f %.2f %.2f 0 c W n ", k * r, -r, r, -k * r, r);
        } else {
            // Turns by about 20 degrees. The matrix stays in force until Q, so the shading is
            // rotated along with its clip.
            s += format("0.94 0.34 -0.34 0.94 0 0 cm %.2f %.2f %.2f %.2f re W n ", -r, -r / 2, 2 * r, r);
        }
        // The shadings are defined on a span of about -50..50, so r / 50 fits them to the clip: r
        // = 25 scales by one half.
        s += format("%.2f 0 0 %.2f 0 0 cm /%s sh Q\n", r / 50, r / 50, i % 3 == 0 ? "R" : i % 3 == 1 ? "A" : "E");
    }
    // Set after the last Q, so the half opacity applies to the 200 fills that follow and not to
    // the shadings.
    s += "/H gs\n";
    for (int i = 0; i < 200; ++i)
        s += format("%.3f %.3f %.3f rg %.2f %.2f %.2f %.2f re f\n", next(), next(), next(), next() * 560,
                    next() * 740, 10 + next() * 60, 10 + next() * 60);
    return s;
}

// The names H, A, E and R must match those used in shading_content. A isn't extended and paints
// just between x = -50 and 50; E and R carry their end colours beyond their coordinates.
const std::string shading_resources =
    "/ExtGState << /H << /ca 0.5 >> >> /Shading << "
    "/A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [-50 0 50 0] /Function << /FunctionType 2 "
    "/Domain [0 1] /C0 [1 0.8 0] /C1 [0.4 0 0.6] /N 1 >> >> "
    "/E << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [-20 -20 20 20] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 0 1 0.2] /N 1 >> >> "
    "/R << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [-10 10 0 0 0 50] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.3 0.6] /N 1 >> >> >>";

// Built on the first call and then shared, like the two below, by the benchmarks and --write-pdfs,
// so other renderers can be run on the very same bytes.
const std::string& shading_pdf() {
    static const std::string pdf = pdf_with_page(shading_content(), shading_resources);
    return pdf;
}

const std::string& vector_pdf() {
    static const std::string pdf = pdf_with_page(vector_content());
    return pdf;
}
const std::string& text_pdf() {
    static const std::string pdf = pdf_with_page(text_content());
    return pdf;
}

// One iteration copies the PDF bytes, opens them and renders page 0. With png set it also encodes,
// so the gap between the two variants of a page is the cost of the encoder.
void render(benchmark::State& state, const std::string& pdf, bool png) {
    for (auto _ : state) {
        auto doc = zoror::open(zoror::Bytes(pdf.begin(), pdf.end()));
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            return;
        }
        zoror::Canvas canvas = zoror::render_page(*doc, 0, 1.5);
        if (png) {
            zoror::Bytes bytes = zoror::encode_png(canvas);
            benchmark::DoNotOptimize(bytes.data());
        }
        benchmark::DoNotOptimize(canvas.rgba.data());
    }
}

void BM_RenderVectorPage(benchmark::State& state) { render(state, vector_pdf(), false); }
void BM_RenderVectorPagePng(benchmark::State& state) { render(state, vector_pdf(), true); }
void BM_RenderTextPage(benchmark::State& state) { render(state, text_pdf(), false); }
void BM_RenderTextPagePng(benchmark::State& state) { render(state, text_pdf(), true); }
void BM_RenderShadingPage(benchmark::State& state) { render(state, shading_pdf(), false); }
// Uses the document of BM_RenderTextPage but extracts its text instead of drawing it; copying and
// opening count towards the time here too.
void BM_TextPageText(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = zoror::open(zoror::Bytes(text_pdf().begin(), text_pdf().end()));
        auto text = zoror::page_text(*doc, 0);
        benchmark::DoNotOptimize(text->data());
    }
}
BENCHMARK(BM_RenderVectorPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderVectorPagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTextPagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderShadingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPageText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-pdfs") == 0) {
        const std::string dir = argv[2];
        std::ofstream(dir + "/vector.pdf", std::ios::binary) << vector_pdf();
        std::ofstream(dir + "/text.pdf", std::ios::binary) << text_pdf();
        std::ofstream(dir + "/shading.pdf", std::ios::binary) << shading_pdf();
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "render") == 0) {
        auto doc = zoror::open_file(argv[2]);
        if (!doc) {
            std::fprintf(stderr, "%s\n", doc.error().c_str());
            return 1;
        }
        std::string out = argv[3];
        for (std::size_t i = 0; i < doc->pages.size(); ++i) {
            const zoror::Bytes png = zoror::encode_png(zoror::render_page(*doc, i, 1.5));
            // Drops the last four characters, so OUT must end in an extension like .png: page 2 of
            // out.png goes to out-2.png.
            const std::string name =
                i == 0 ? out : out.substr(0, out.size() - 4) + "-" + std::to_string(i + 1) + ".png";
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
