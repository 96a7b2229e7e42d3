// Opening documents: the cross-reference table, the page tree and object
// fetches, on a generated file of many text pages (pages under intermediate
// nodes of 50 kids, resources inherited from the root, as writers make them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "graphics/content.hpp"
#include "text/text.hpp"
#include "file/document.hpp"

namespace {

// Builds a PDF in memory and times how fast the library opens it, extracts the text of its pages
// and fetches its objects. The generator numbers objects in the order they are written and
// computes references ahead of time, so the order of the calls that add objects must match that
// arithmetic. Each benchmark generates its file once, outside the timed loop, then opens the
// document afresh in every iteration. Results are dereferenced without a check, so the generated
// file has to be valid.
zoror::Bytes make_pdf(int pages) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    // Records the offset before appending, so the object's number is its 1-based position in `at`.
    auto object = [&](const std::string& body) {
        at.push_back(out.size());
        out += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // Rounds up: 2000 pages need 40 groups, 2001 need 41. Objects 1 to 3 are the catalog, root
    // node and font, so with 2000 pages the groups take 4 to 43 and the pages start at 44.
    const int groups = (pages + 49) / 50;
    const int first_group = 4, first_page = first_group + groups;
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int g = 0; g < groups; ++g) kids += std::to_string(first_group + g) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
           " /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int g = 0; g < groups; ++g) {
        std::string group_kids;
        // The last group may be short: 120 pages split into 50, 50 and 20.
        const int count = std::min(50, pages - g * 50);
        for (int i = 0; i < count; ++i) group_kids += std::to_string(first_page + 2 * (g * 50 + i)) + " 0 R ";
        object("<< /Type /Pages /Parent 2 0 R /Kids [" + group_kids + "] /Count " + std::to_string(count) + " >>");
    }
    for (int p = 0; p < pages; ++p) {
        // Every page is followed by its content stream, hence the step of 2. With 2000 pages,
        // index 50 is object 144, its content is 145 and its parent is group 5.
        const int page = first_page + 2 * p;
        object("<< /Type /Page /Parent " + std::to_string(first_group + p / 50) + " 0 R /Contents " +
               std::to_string(page + 1) + " 0 R >>");
        std::string text = "BT /F1 10 Tf 12 TL 56 790 Td (Page " + std::to_string(p + 1) + ") Tj T*\n";
        for (int line = 0; line < 60; ++line)
            text += "(lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor) Tj T*\n";
        text += "ET";
        object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : at) {
        char entry[32];
        // A cross-reference entry must be exactly 20 bytes, so the space before the newline is
        // needed.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    // The size counts the free entry 0 as well: 2000 pages make 4043 objects and a size of 4044.
    out += "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return zoror::Bytes(out.begin(), out.end());
}

void BM_Open(benchmark::State& state) {
    const zoror::Bytes pdf = make_pdf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = zoror::open(pdf);
        // Using the result keeps the compiler from discarding the work being timed.
        benchmark::DoNotOptimize(doc->pages.size());
    }
    // Lets the report show throughput in bytes per second beside the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_Open)->Arg(2000)->Unit(benchmark::kMillisecond);

// What the parse summary needs: the page count and every page's text.
void BM_OpenAndPageTexts(benchmark::State& state) {
    const zoror::Bytes pdf = make_pdf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = zoror::open(pdf);
        std::size_t total = 0;
        for (std::size_t i = 0; i < doc->pages.size(); ++i) total += zoror::page_text(*doc, i)->size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_OpenAndPageTexts)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_GetEveryObject(benchmark::State& state) {
    const zoror::Bytes pdf = make_pdf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = zoror::open(pdf);
        std::size_t kinds = 0;
        // Adding up the variant indexes makes each fetched object count towards a result that is
        // used.
        for (const auto& [number, offset] : doc->xref) kinds += zoror::get_object(*doc, number, 0)->index();
        benchmark::DoNotOptimize(kinds);
    }
}
BENCHMARK(BM_GetEveryObject)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
