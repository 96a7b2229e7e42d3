/*
 * Builds small PDFs in memory, has organise_pages reorder, repeat, turn and mix their pages, and
 * reads the written bytes back with qpdf and poppler rather than with the library under test. A
 * mistake that the library's reader and writer share would therefore still show. The page order,
 * rotations, bookmarks, links and title found that way are compared with values worked out by hand
 * from the picks. Refused picks and the parsing of page lists need no outside tool and are checked
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "pdf_builder.hpp"
#include "writing/organise.hpp"

namespace zoror {
namespace {

using zoror::testing::build_pdf;
using zoror::testing::PdfSpec;
using zoror::testing::run_tool;
using zoror::testing::simple_pdf;
using zoror::testing::to_bytes;

// Five pages showing "Page N"; bookmarks "Second" and "Fifth"; page 1 holds
// a link to page 5, page 2 one to page 3 through a GoTo action; page labels
// in roman numerals.
std::string five_pages() {
    PdfSpec spec;
    // Pages are objects 10 to 14, their contents 30 to 34, the bookmarks 21 and 22. A destination
    // such as [14 0 R /Fit] therefore means page 5.
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>";
    spec.objects[2] = "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /Count 5 /MediaBox [0 0 200 300] >>";
    spec.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < 5; ++i) {
        const std::string text = "BT /F1 24 Tf 20 150 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        spec.objects[30 + i] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
        // Page 1 holds its annotation array directly and page 2 reaches its array through object
        // 42, so both forms pass through the writer.
        const std::string annots = i == 0 ? " /Annots [40 0 R]" : i == 1 ? " /Annots 42 0 R" : "";
        spec.objects[10 + i] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                               std::to_string(30 + i) + " 0 R" + annots + " >>";
    }
    spec.objects[40] = "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Dest [14 0 R /Fit] >>";
    spec.objects[41] = "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D [12 0 R /Fit] >> >>";
    spec.objects[42] = "[41 0 R]";
    spec.objects[20] = "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>";
    spec.objects[21] = "<< /Title (Second) /Parent 20 0 R /Next 22 0 R /Dest [11 0 R /Fit] >>";
    spec.objects[22] = "<< /Title (Fifth) /Parent 20 0 R /Prev 21 0 R /Dest [14 0 R /Fit] >>";
    spec.objects[50] = "<< /Title (Five pages) >>";
    spec.trailer = "<< /Root 1 0 R /Info 50 0 R >>";
    return build_pdf(spec);
}

Document opened(const std::string& text) {
    auto doc = open(to_bytes(text));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is
    // recorded here and an empty Document handed back. The message is evaluated only on failure,
    // when there is an error to read.
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// What other readers make of a written file.
struct ReadBack {
    std::vector<std::string> texts;      // per page, by pdftotext
    std::vector<int> rotations;          // per page, by pdfinfo
    std::vector<std::string> bookmarks;  // "Title@page", by qpdf --json
    int links = 0;                       // link annotations reached, by qpdf
    std::string title;                   // by pdfinfo
};

ReadBack read_back(const Bytes& bytes) {
    ReadBack back;
    const auto check = run_tool(bytes, "qpdf --check {}");
    EXPECT_EQ(check.status, 0) << check.output;
    // Warnings fail the test as well as errors, so a file that qpdf merely tolerates does not
    // pass.
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    const auto text = run_tool(bytes, "pdftotext -layout {} -");
    std::string page;
    for (char c : text.output) {
        // pdftotext ends each page with a form feed, so a page is stored when one arrives. The
        // text is trimmed because -layout pads it with spaces and blank lines to keep its
        // position.
        if (c == '\f') {
            back.texts.push_back(std::regex_replace(page, std::regex("^\\s+|\\s+$"), ""));
            page.clear();
        } else {
            page += c;
        }
    }
    // With a page range pdfinfo prints one `rot:` line per page, which gives the rotations in page
    // order. 999 is simply more than these files hold.
    const auto info = run_tool(bytes, "pdfinfo -f 1 -l 999 {}");
    const std::regex rot("Page +\\d+ rot: +(\\d+)"), title("Title: +([^\n]*)");
    for (std::sregex_iterator it(info.output.begin(), info.output.end(), rot), end; it != end; ++it)
        back.rotations.push_back(std::stoi((*it)[1]));
    std::smatch m;
    if (std::regex_search(info.output, m, title)) back.title = m[1];
    // Only the top level of the outline is printed, without nested bookmarks. The page is the
    // position in the written file counted from 1, not an object number.
    const auto json = run_tool(bytes, "qpdf --json {} | python3 -c \"import json,sys; j=json.load(sys.stdin); "
                                      "print('\\n'.join(o['title']+'@'+str(o['destpageposfrom1']) for o in j['outlines']))\"");
    std::istringstream lines(json.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) back.bookmarks.push_back(line);
    // qpdf writes only what the file reaches: the links still on pages.
    const auto rewritten = run_tool(bytes, "qpdf --qdf --object-streams=disable {} - | grep -c '/Subtype /Link'");
    back.links = std::stoi(rewritten.output);
    return back;
}

TEST(OrganisePages, OrderRotationBookmarksAndLinksReadBackElsewhere) {
    // Without the tools there is nothing to compare with, so the test is skipped rather than
    // failed.
    if (!zoror::testing::have_tool("qpdf") || !zoror::testing::have_tool("pdfinfo")) GTEST_SKIP() << "no qpdf/poppler";
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<PagePick> picks;
        V texts;
        std::vector<int> rotations;
        V bookmarks;
        int links;
    };
    // A pick is a document index from 0, a page number from 1 and a turn in degrees. Picking 5, 3,
    // 2, 1 puts page 2 third and page 5 first, hence Second@3 and Fifth@1, and both links keep
    // their targets. With pages 1 and 2 alone, both link targets (5 and 3) are gone, so no link is
    // left, and -90 reads back as 270. When page 2 is picked twice, its bookmark goes to the first
    // copy.
    const Case cases[] = {
        {"reversed, page 4 deleted, page 2 turned",
         {{0, 5, 0}, {0, 3, 0}, {0, 2, 90}, {0, 1, 0}},
         {"Page 5", "Page 3", "Page 2", "Page 1"}, {0, 0, 90, 0}, {"Second@3", "Fifth@1"}, 2},
        {"pages whose bookmarks and links point elsewhere dropped",
         {{0, 1, -90}, {0, 2, 180}},
         {"Page 1", "Page 2"}, {270, 180}, {"Second@2"}, 0},
        {"a page twice: its bookmark once, each copy turned on its own",
         {{0, 2, 0}, {0, 3, 0}, {0, 2, 270}},
         {"Page 2", "Page 3", "Page 2"}, {0, 0, 270}, {"Second@1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Document> docs;
        docs.push_back(opened(five_pages()));
        auto written = organise_pages(docs, c.picks);
        ASSERT_TRUE(written) << written.error();
        const ReadBack back = read_back(*written);
        EXPECT_EQ(back.texts, c.texts);
        EXPECT_EQ(back.rotations, c.rotations);
        EXPECT_EQ(back.bookmarks, c.bookmarks);
        EXPECT_EQ(back.links, c.links);
        EXPECT_EQ(back.title, "Five pages");
        // Labels would now number the wrong pages: they are not carried over.
        EXPECT_EQ(std::string(written->begin(), written->end()).find("PageLabels"), std::string::npos);
    }
}

TEST(OrganisePages, InsertsPagesOfOtherDocumentsWhereAsked) {
    if (!zoror::testing::have_tool("qpdf") || !zoror::testing::have_tool("pdfinfo")) GTEST_SKIP() << "no qpdf/poppler";
    std::vector<Document> docs;
    docs.push_back(opened(five_pages()));
    docs.push_back(opened(simple_pdf(3, "Other")));
    // The two documents alternate, so pages must land where they were picked, not grouped by
    // source. Page 2 of the first document is the fourth pick, hence Second@4. The title comes
    // from the first document although the second supplies more pages.
    const std::vector<PagePick> picks = {{0, 1, 0}, {1, 3, 90}, {1, 1, 0}, {0, 2, 0}, {1, 3, 0}};
    auto written = organise_pages(docs, picks);
    ASSERT_TRUE(written) << written.error();
    const ReadBack back = read_back(*written);
    // Both sources show "Page N", so the text alone does not tell them apart. The 90 in second
    // place helps to identify the inserted page.
    EXPECT_EQ(back.texts, (std::vector<std::string>{"Page 1", "Page 3", "Page 1", "Page 2", "Page 3"}));
    EXPECT_EQ(back.rotations, (std::vector<int>{0, 90, 0, 0, 0}));
    EXPECT_EQ(back.bookmarks, (std::vector<std::string>{"Second@4"}));
    EXPECT_EQ(back.title, "Five pages");
}

TEST(OrganisePages, RefusesBadPicksWithoutWriting) {
    // One document of five pages is open, so page 0, page 6 and document index 1 each lie just
    // outside the valid range.
    const struct {
        std::vector<PagePick> picks;
        const char* message;
    } cases[] = {
        {{}, "所选范围没有页面"},
        {{{0, 0, 0}}, "页码超出范围"},
        {{{0, 6, 0}}, "页码超出范围"},
        {{{1, 1, 0}}, "没有文档"},
        {{{0, 1, 45}}, "旋转角度必须是 90 的倍数"},
    };
    for (const auto& c : cases) {
        std::vector<Document> docs;
        docs.push_back(opened(five_pages()));
        auto written = organise_pages(docs, c.picks);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.message);
    }
}

TEST(ParsePageList, ReadsPiecesRangesAndTheirFaults) {
    using P = std::vector<std::uint32_t>;
    // Spaces are skipped, the full-width comma separates like the ASCII one, a range may run
    // downwards (4-2 gives 4, 3, 2), and repeats stay. An empty piece is an error, so nothing
    // follows the colon in its message. A range can lie within the page count and still be refused
    // as too long, before billions of numbers are stored. The last case ends at the largest 32-bit
    // value, where a loop running while n <= last would wrap to 0 and never stop.
    const struct {
        const char* text;
        std::uint32_t count;
        std::expected<P, std::string> expected;
    } cases[] = {
        {"3,1,2,5-9", 9, P{3, 1, 2, 5, 6, 7, 8, 9}},
        {" 4 - 2 ，1,1 ", 4, P{4, 3, 2, 1, 1}},
        {"7", 7, P{7}},
        {"0", 5, std::unexpected("页码超出范围")},
        {"2-6", 5, std::unexpected("页码超出范围")},
        {"", 5, std::unexpected("页码列表无效：")},
        {"1,,2", 5, std::unexpected("页码列表无效：")},
        {"1-", 5, std::unexpected("页码列表无效：1-")},
        {"-1", 5, std::unexpected("页码列表无效：-1")},
        {"a", 5, std::unexpected("页码列表无效：a")},
        {"1-4294967295", 4294967295u, std::unexpected("页码列表过长")},
        {"4294967290-4294967295", 4294967295u, P{4294967290u, 4294967291u, 4294967292u, 4294967293u, 4294967294u, 4294967295u}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_page_list(c.text, c.count), c.expected) << c.text;
}

}  // namespace
}  // namespace zoror
