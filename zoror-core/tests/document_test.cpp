/*
 * Builds small PDF files in memory, opens them and checks what the resulting Document holds:
 * pages, title, cross-reference entries, cached objects and fonts, or the error message. Most
 * tests describe objects as text keyed by number, let a builder compute the offsets, and pass the
 * bytes to open. Opening may list a page without reading it, so tests look at the stored page
 * first and call page_at afterwards. Several tests change the table, the cache or the file bytes
 * to steer a later fetch down one particular path.
 */
#include "file/document.hpp"

#include <gtest/gtest.h>

#include <array>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fonts/font.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::build_object_stream_pdf;
using testing::build_pdf;
using testing::PdfSpec;
using testing::to_bytes;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Catalog 1 and page tree 2 over the given kids; further objects as given.
PdfSpec tree(const std::string& kids, std::map<std::uint32_t, std::string> objects,
             const std::string& pages_extra = "") {
    // Entries 1 and 2 are overwritten, so callers number their own objects from 3 up. The map is
    // taken by value, which leaves the caller's table of cases untouched. The trailer stays at the
    // default of PdfSpec unless the caller sets it afterwards.
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] " + pages_extra + " >>";
    return PdfSpec{std::move(objects)};
}

std::expected<Document, std::string> open_spec(const PdfSpec& spec) { return open(to_bytes(build_pdf(spec))); }

// A file whose only cross-reference section is a stream (object `xref_number`),
// W [1 4 1]; `compressed` numbers get type-2 rows.
std::string with_xref_stream(const std::map<std::uint32_t, std::string>& objects, std::uint32_t xref_number,
                             const std::vector<std::uint32_t>& compressed = {}) {
    std::string text = "%PDF-1.5\n";
    std::map<std::uint32_t, std::size_t> at;
    for (const auto& [number, body] : objects) {
        // The offset is taken before the object's text is appended, so it points at the first
        // digit of the header, as a cross-reference row must.
        at[number] = text.size();
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    // The stream records its own offset before the rows are built, so it gets a type-1 row like
    // any other object.
    at[xref_number] = text.size();
    // Size is one past the stream's own number, so that number has to be the highest in the file;
    // an object numbered above it would get no row.
    const std::uint32_t size = xref_number + 1;
    std::string rows;
    for (std::uint32_t n = 0; n < size; ++n) {
        std::uint8_t type = at.count(n) ? 1 : 0;
        std::uint32_t field = at.count(n) ? static_cast<std::uint32_t>(at[n]) : 0;
        // For a type-2 row the field is the number of the containing object stream. No object 99
        // is written, so these objects are recorded but cannot be read. The override also applies
        // to a number that has a body in the file.
        if (std::find(compressed.begin(), compressed.end(), n) != compressed.end()) type = 2, field = 99;
        rows.push_back(static_cast<char>(type));
        // The field is written high byte first, as the format requires: offset 300 becomes 00 00
        // 01 2C.
        for (int b = 3; b >= 0; --b) rows.push_back(static_cast<char>((field >> (8 * b)) & 0xFF));
        // The last byte is the generation in a type-1 row and the index within the container in a
        // type-2 row; zero serves both. Each row is thus 1 + 4 + 1 = 6 bytes, matching W.
        rows.push_back(0);
    }
    // The rows are stored without a filter, so Length is simply their byte count.
    text += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /W [1 4 1] /Size " + std::to_string(size) +
            " /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    text += "startxref\n" + std::to_string(at[xref_number]) + "\n%%EOF\n";
    return text;
}

TEST(Open, ReadsPagesAndTitle) {
    auto doc = open(to_bytes(testing::simple_pdf(3, "Hello")));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(doc->pages.size(), 3u);
    EXPECT_EQ(doc->title, "Hello");
    for (std::size_t i = 0; i < 3; ++i) {
        const Page& page = page_at(*doc, i);
        // Pages take every second number, 4, 6 and 8.
        EXPECT_EQ(page.number, 4 + 2 * i);
        EXPECT_EQ(page.generation, 0);
        EXPECT_EQ(page.width, 612);
        EXPECT_EQ(page.height, 792);
        EXPECT_EQ(page.rotate, 0);
        EXPECT_EQ(as_name(*get(page.node, "Type")), "Page");
    }
    EXPECT_TRUE(get(doc->trailer, "Root"));
    // Free entries are kept in the table too, so the count has to filter for those in use.
    EXPECT_EQ(std::ranges::count_if(doc->xref, [](const auto& e) { return in_use(e.second); }), 10);
}

TEST(Open, ReportsWhyItCannotContinue) {
    // The file has no page object at all. With one present, the same loop would open with that
    // page instead of failing, as the looped tree in the next test does.
    const auto self_kids = tree("2 0 R", {});
    // Each node lists the next one twice: 2^40 pages from 41 small objects.
    PdfSpec shared = tree("10 0 R 10 0 R", {});
    // Nodes 10 to 49 give 40 levels, so page 50 sits at depth 41, below the depths that the next
    // test reads without trouble. It is the number of visits that has to stop this walk.
    for (std::uint32_t n = 10; n < 50; ++n)
        shared.objects[n] = "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] >>";
    shared.objects[50] = "<< /Type /Page >>";

    // The rows follow the order in which opening depends on things: the table, the Root, the
    // catalog, its Pages, then the walk of the tree. A row with one element in its braces uses the
    // default trailer, and a second element replaces it.
    const struct {
        std::string name;
        std::string file;
        std::string message;
    } cases[] = {
        {"no startxref", "%PDF-1.4\n", "未找到 startxref"},
        {"no Root", build_pdf({{{1, "<< >>"}}, "<< /Info 1 0 R >>"}), "缺少 Root"},
        {"no trailer at all", "xref\n0 1\n0000000000 65535 f \nstartxref\n0\n", "缺少 Root"},
        {"Root not recorded", build_pdf({{{1, "<< >>"}}, "<< /Root 9 0 R >>"}), "Catalog 解析失败"},
        {"Root unreadable", build_pdf({{{1, "<< /Pages (x >>"}}}), "Catalog 解析失败"},
        {"catalog without Pages", build_pdf({{{1, "<< /Type /Catalog >>"}}}), "缺少 Pages"},
        {"catalog that is not a dictionary", build_pdf({{{1, "[/Pages 2 0 R]"}}}), "缺少 Pages"},
        {"Kids holding its own node", build_pdf(self_kids), "页面树过深"},
        {"subtrees shared over and over", build_pdf(shared), "页面树过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(to_bytes(c.file));
        ASSERT_FALSE(doc.has_value());
        // The whole message is compared, so changing its wording breaks these tests.
        EXPECT_EQ(doc.error(), c.message);
    }
}

TEST(Open, ReadsATreeTooDeepToWalkByItsPageObjects) {
    // Pages nodes 10..`last - 1` chained below the root; the page, `last`, sits
    // at depth last - 9. `counts`: each node counts one page, so the level
    // above vouches for it and the walk lists it without reading it.
    auto chain = [](std::uint32_t last, bool counts) {
        // Count on the root and on every node below is 1, which agrees with the single page at the
        // end of the chain; without it the nodes have to be walked.
        PdfSpec spec = tree("10 0 R", {}, counts ? "/Count 1" : "");
        for (std::uint32_t n = 10; n < last; ++n)
            spec.objects[n] = "<< /Type /Pages /Parent " + std::to_string(n == 10 ? 2 : n - 1) + " 0 R /Kids [" +
                              std::to_string(n + 1) + " 0 R]" + (counts ? " /Count 1" : "") + " >>";
        // The page carries its own box and rotation, so the checks do not depend on inheritance,
        // which has a limit on ancestors of its own.
        spec.objects[last] = "<< /Type /Page /Parent " + std::to_string(last - 1) +
                             " 0 R /MediaBox [0 0 10 10] /Rotate 90 >>";
        return spec;
    };
    for (const bool counts : {false, true}) {
        // The first two values lie on either side of depth 64 and the others well past it. Every
        // combination has to give the same single page, whichever way it was found.
        for (const std::uint32_t last : {73u, 74u, 76u, 200u}) {  // depth 64, 65, 67, 191
            SCOPED_TRACE(std::to_string(last) + (counts ? " counted" : ""));
            auto doc = open_spec(chain(last, counts));
            ASSERT_TRUE(doc.has_value()) << doc.error();
            ASSERT_EQ(doc->pages.size(), 1u);
            EXPECT_EQ(page_at(*doc, 0).number, last);
            EXPECT_EQ((std::array{page_at(*doc, 0).width, page_at(*doc, 0).height}), (std::array{10.0, 10.0}));
            EXPECT_EQ(page_at(*doc, 0).rotate, 90);
        }
    }
    // A cycle is as deep as any bound: its page objects are the pages.
    auto looped = open_spec(tree("2 0 R 4 0 R", {{4, "<< /Type /Page /MediaBox [0 0 50 60] >>"}}));
    ASSERT_TRUE(looped.has_value()) << looped.error();
    ASSERT_EQ(looped->pages.size(), 1u);
    EXPECT_EQ(page_at(*looped, 0).width, 50);
}

TEST(Open, ListsKidsInOrderAndSkipsMissingOnes) {
    // Seven kids give seven pages, though not one each. The null and the inline dictionary become
    // pages numbered 0, and 9, which does not exist, gives nothing. Node 6 leads through array 8
    // to page 4 and to 8 itself, which is two pages, and node 7 adds page 4 again.
    auto doc = open_spec(tree("4 0 R null 9 0 R << /Type /Page /Rotate 180 >> 5 2 R 6 0 R 7 0 R",
                                    {{4, "<< /Type /Page >>"},
                                     {5, "<< /Type /Page /MediaBox [0 0 100 200] >>"},
                                     {6, "<< /Type /Pages /Kids 8 0 R >>"},  // indirect Kids are followed
                                     // a damaged Type with Kids: a node, whose page is 4
                                     {7, "<< /Type /pages /Kids [4 0 R] >>"},
                                     // a Kids list that names itself: read as a page
                                     {8, "[4 0 R 8 0 R]"}}));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(doc->pages.size(), 7u);
    const struct {
        std::uint32_t number;
        std::uint16_t generation;
        double width, height;
        std::int32_t rotate;
    } expected[] = {{4, 0, 595, 842, 0},       {0, 0, 595, 842, 0}, {0, 0, 595, 842, 180},
                    {5, 2, 100, 200, 0},       {4, 0, 595, 842, 0}, {8, 0, 595, 842, 0},
                    {4, 0, 595, 842, 0}};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page_at(*doc, i).number, expected[i].number);
        EXPECT_EQ(page_at(*doc, i).generation, expected[i].generation);
        EXPECT_EQ(page_at(*doc, i).width, expected[i].width);
        EXPECT_EQ(page_at(*doc, i).height, expected[i].height);
        EXPECT_EQ(page_at(*doc, i).rotate, expected[i].rotate);
    }
    // The null kid keeps its place in the page order, with an empty node and the default size.
    EXPECT_EQ(page_at(*doc, 1).node, Object{Null{}});
    // A page listed twice keeps its whole object both times.
    EXPECT_EQ(page_at(*doc, 4).node, page_at(*doc, 0).node);
    // Without this check the comparison above would also pass if both nodes were empty.
    EXPECT_NE(get(page_at(*doc, 0).node, "Type"), nullptr);
    // Object 8 was taken as a page although it is an array, and its node is that array unchanged.
    EXPECT_EQ(page_at(*doc, 5).node, (Object{Array{Object{ObjectRef{4, 0}}, Object{ObjectRef{8, 0}}}}));
}

// A node whose Count equals its Kids lists them as pages without reading
// them; each is read, with what it inherits, when first asked for.
TEST(Open, ReadsCountedKidsOnlyWhenAskedFor) {
    // These sit on the root node alone, so a page that shows width 300 or rotation 90 must have
    // reached them through its Parent entries.
    const std::string attributes = "/MediaBox [0 0 300 400] /Rotate 90";
    // The numbers and widths would come out the same whether kids were read at open or later; the
    // unread flags are what tells the two paths apart. For example, two kids under a Count of 3
    // give the right pages, but both were read at open.
    const struct {
        std::string name;
        std::string kids;
        std::string extra;  // entries of the root node 2
        std::map<std::uint32_t, std::string> objects;
        std::vector<std::uint32_t> numbers;  // of the pages, once read
        std::vector<double> widths;
        std::vector<bool> unread;            // listed at open without being read
    } cases[] = {
        {"counted kids", "4 0 R 5 0 R 6 0 R", "/Count 3 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}, {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
          {6, "<< /Type /Page /Parent 2 0 R >>"}},
         {4, 5, 6}, {300, 100, 300}, {true, true, true}},
        // Anything else is walked as before. A kid that may be a node is
        // read at open: here the Count lied, and all three pages count.
        {"a kid that is a node", "4 0 R 7 0 R", "/Count 2 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}, {7, "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 4 0 R] >>"},
          {8, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 50 60] >>"}},
         {4, 8, 4}, {300, 50, 300}, {false, false, false}},
        {"a kid with a name escape", "4 0 R 7 0 R", "/Count 2 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}, {7, "<< /Type /P#61ges /Parent 2 0 R /Kids [8 0 R] >>"},
          {8, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 50 60] >>"}},
         {4, 8}, {300, 50}, {false, false}},
        {"an unreadable kid reads as a default page", "4 0 R 5 0 R", "/Count 2 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}, {5, "<< /Type /Page /Parent (2 0 R >>"}}, {4, 5}, {300, 595}, {true, true}},
        {"a kid not in the table", "4 0 R 9 0 R", "/Count 2 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}}, {4}, {300}, {false}},
        {"a Count that does not match", "4 0 R 5 0 R", "/Count 3 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}, {5, "<< /Type /Page /Parent 2 0 R >>"}}, {4, 5}, {300, 300}, {false, false}},
        {"a page held in Kids", "4 0 R << /Type /Page >>", "/Count 2 " + attributes,
         {{4, "<< /Type /Page /Parent 2 0 R >>"}}, {4, 0}, {300, 595}, {false, false}},
        // Counts that add up across two levels are trusted without looking
        // at the kids' text: the escape in page 5 no longer matters.
        {"counts vouched for by the level above", "7 0 R 8 0 R", "/Count 3 " + attributes,
         {{7, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [4 0 R 5 0 R] >>"},
          {8, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [6 0 R] >>"},
          {4, "<< /Type /Page /Parent 7 0 R >>"}, {5, "<< /Type /Page /Parent 7 0 R /A#62 1 >>"},
          {6, "<< /Type /Page /Parent 8 0 R /MediaBox [0 0 100 100] >>"}},
         {4, 5, 6}, {300, 300, 100}, {true, true, true}},
        // A writer that counts Kids at every level: the root's Count does
        // not add up, so node 7's kids are looked at and node 9 is walked
        // (its own kids, looked at too, are pages).
        {"a writer counting Kids", "7 0 R", "/Count 1 " + attributes,
         {{7, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [4 0 R 9 0 R] >>"},
          {9, "<< /Type /Pages /Parent 7 0 R /Count 2 /Kids [5 0 R 6 0 R] >>"},
          {4, "<< /Type /Page /Parent 7 0 R >>"}, {5, "<< /Type /Page /Parent 9 0 R >>"},
          {6, "<< /Type /Page /Parent 9 0 R >>"}},
         {4, 5, 6}, {300, 300, 300}, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_spec(tree(c.kids, c.objects, c.extra));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        ASSERT_EQ(doc->pages.size(), c.numbers.size());
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            SCOPED_TRACE(i);
            // This has to come before page_at, which reads the page and would hide whether opening
            // had already done so.
            EXPECT_EQ(doc->pages[i].page.has_value(), !c.unread[i]);
            const Page& page = page_at(*doc, i);
            EXPECT_EQ(page.number, c.numbers[i]);
            // The number has to agree with the one stored in the page that was read.
            EXPECT_EQ(page_number(*doc, i), c.numbers[i]);
            EXPECT_EQ(page.width, c.widths[i]);
            // Readable pages here find a box on themselves or through Parent, and none is 595
            // wide. That width therefore marks a page left at its defaults. The inline page has it
            // too, having no Parent, but it is numbered 0 and does have a node, so it is excluded.
            const bool unreadable = c.widths[i] == 595 && c.numbers[i] != 0;
            EXPECT_EQ(page.node == Object{Null{}}, unreadable);
            // The condition groups as (number is 0, or unreadable) ? 0 : 90, so all pages with a
            // working Parent chain expect the root's rotation.
            EXPECT_EQ(page.rotate, c.numbers[i] == 0 || unreadable ? 0 : 90);
        }
    }
    // A counted node naming itself is walked, and found to loop.
    EXPECT_EQ(open_spec(tree("2 0 R", {}, "/Count 1")).error(), "页面树过深");
}

TEST(Open, MeasuresPagesAndReadsTheirRotation) {
    // Some rows worked out: corners [10 10 -100 200] give 10 + 100 = 110 by 200 - 10 = 190. A crop
    // of [-50 -50 700 400] meets the media box in [0 0 612 400]. A crop that misses the box
    // entirely is ignored. 4294967386 is 2^32 + 90, so cutting it to 32 bits would give 90, while
    // the full value leaves 346 modulo 360, which is no multiple of 90, and so 0.
    const struct {
        std::string name;
        std::string page;          // object 4
        std::string pages_extra;   // entries of the root node 2
        double width, height;
        std::int32_t rotate;
    } cases[] = {
        {"own MediaBox", "/MediaBox [0 0 612 792]", "", 612, 792, 0},
        {"inherited MediaBox", "", "/MediaBox [0 0 612 792]", 612, 792, 0},
        {"own MediaBox wins", "/MediaBox [0 0 100 100]", "/MediaBox [0 0 612 792]", 100, 100, 0},
        {"no MediaBox anywhere", "", "", 595, 842, 0},
        {"reversed corners", "/MediaBox [10 10 -100 200]", "", 110, 190, 0},
        {"reals", "/MediaBox [0 0 595.5 841.25]", "", 595.5, 841.25, 0},
        {"indirect MediaBox", "/MediaBox 9 0 R", "", 612, 792, 0},
        {"indirect MediaBox element", "/MediaBox [0 0 10 0 R 100]", "", 180, 100, 0},
        {"jsPDF-style reals ending in a point", "/MediaBox [0 0 612. 792.]", "", 612, 792, 0},
        {"CropBox inside the MediaBox", "/MediaBox [0 0 612 792] /CropBox [10 20 310 420]", "", 300, 400, 0},
        {"CropBox clipped to the MediaBox", "/MediaBox [0 0 612 792] /CropBox [-50 -50 700 400]", "", 612, 400, 0},
        {"CropBox outside the MediaBox", "/MediaBox [0 0 612 792] /CropBox [700 800 900 900]", "", 612, 792, 0},
        {"inherited CropBox", "/MediaBox [0 0 612 792]", "/CropBox [0 0 500 500]", 500, 500, 0},
        {"five elements", "/MediaBox [0 0 612 792 1]", "", 595, 842, 0},
        {"an unusable own box stops the search", "/MediaBox [0 0 612]", "/MediaBox [0 0 300 400]", 595, 842, 0},
        {"a string element counts as 0", "/MediaBox [7 0 (x) 100]", "", 7, 100, 0},
        {"Rotate 90", "/Rotate 90", "", 595, 842, 90},
        {"Rotate inherited from the parent", "", "/Rotate 90", 595, 842, 90},
        {"own Rotate wins", "/Rotate 0", "/Rotate 90", 595, 842, 0},
        {"indirect Rotate", "/Rotate 10 0 R", "", 595, 842, 180},
        {"Rotate 450 taken modulo 360", "/Rotate 450", "", 595, 842, 90},
        {"Rotate 90.7", "/Rotate 90.7", "", 595, 842, 90},
        {"Rotate -90", "/Rotate -90", "", 595, 842, 270},
        {"Rotate not a multiple of 90", "/Rotate 45", "", 595, 842, 0},
        {"Rotate past 32 bits", "/Rotate 4294967386", "", 595, 842, 0},
        {"Rotate not a number", "/Rotate /R90", "", 595, 842, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Objects 9 and 10 are present in every case for the rows that refer to them. Object 10
        // does double duty: its 180 is a box coordinate in one row and a rotation in another.
        auto doc = open_spec(tree("4 0 R", {{4, "<< /Type /Page /Parent 2 0 R " + c.page + " >>"},
                                                  {9, "[0 0 612 792]"}, {10, "180"}},
                                        c.pages_extra));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        ASSERT_EQ(doc->pages.size(), 1u);
        // Exact comparison of doubles works because the expected sizes, 595.5 and 841.25 included,
        // have exact binary forms.
        EXPECT_EQ(page_at(*doc, 0).width, c.width);
        EXPECT_EQ(page_at(*doc, 0).height, c.height);
        EXPECT_EQ(page_at(*doc, 0).rotate, c.rotate);
    }
}

TEST(Open, LooksUpAtMost64Ancestors) {
    // Page 4's Parent chain runs through objects 10, 11, ...; only the last holds a MediaBox.
    auto measure = [](std::uint32_t ancestors) {
        // The page is listed by node 2 but names 10 as its Parent, so the lookup of attributes
        // follows a different route from the walk that found the page.
        PdfSpec spec = tree("4 0 R", {{4, "<< /Type /Page /Parent 10 0 R >>"}});
        // With 64 ancestors the chain runs from 10 to 73 and the box is on the last one looked at.
        // With 65 it ends at 74, one step too far, and the default width of 595 applies.
        const std::uint32_t last = 10 + ancestors - 1;
        for (std::uint32_t n = 10; n < last; ++n)
            spec.objects[n] = "<< /Parent " + std::to_string(n + 1) + " 0 R >>";
        spec.objects[last] = "<< /MediaBox [0 0 300 400] >>";
        auto doc = open_spec(spec);
        return page_at(*doc, 0).width;
    };
    EXPECT_EQ(measure(1), 300);
    EXPECT_EQ(measure(64), 300);
    EXPECT_EQ(measure(65), 595);
    // A Parent that cannot be resolved gives the default size.
    auto doc = open_spec(tree("4 0 R", {{4, "<< /Type /Page /Parent 40 0 R >>"}}));
    EXPECT_EQ(page_at(*doc, 0).height, 842);
}

TEST(Open, ReadsTheTitleAsATextString) {
    // Expected titles are UTF-8. In the surrogate row D83D DE00 combine to U+1F600, and the D800
    // left over becomes U+FFFD, the replacement character. The bytes C3 A9 without a mark turn
    // into two characters, since each byte is looked up by itself.
    const struct {
        std::string name;
        std::string trailer;
        std::string info;  // object 3
        std::string title;
    } cases[] = {
        {"direct string", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title (Hello) >>", "Hello"},
        {"UTF-8 with its mark", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title <EFBBBFE4B8ADE69687> >>",
         "\xE4\xB8\xAD\xE6\x96\x87"},
        {"UTF-16BE with its mark", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title <FEFF004C0069004E4E2D> >>",
         "LiN\xE4\xB8\xAD"},
        {"UTF-16BE surrogate pair and a lone surrogate", "<< /Root 1 0 R /Info 3 0 R >>",
         "<< /Title <FEFFD83DDE00D800> >>", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"PDFDocEncoding", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title <80A0E918> >>",
         "\xE2\x80\xA2\xE2\x82\xAC\xC3\xA9\xCB\x98"},
        {"UTF-8 without a mark reads as PDFDocEncoding", "<< /Root 1 0 R /Info 3 0 R >>",
         "<< /Title <C3A9> >>", "\xC3\x83\xC2\xA9"},
        {"Info held in the trailer", "<< /Root 1 0 R /Info << /Title (Direct) >> >>", "null", "Direct"},
        {"indirect Title", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title 5 0 R >>", "Indirect"},
        {"Title not a string", "<< /Root 1 0 R /Info 3 0 R >>", "<< /Title /Name >>", ""},
        {"no Info", "<< /Root 1 0 R >>", "null", ""},
        {"Info missing from the table", "<< /Root 1 0 R /Info 30 0 R >>", "null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Object 5 is there for the row with the indirect Title and is unused in the others. The
        // Kids array is empty.
        PdfSpec spec = tree("", {{3, c.info}, {5, "(Indirect)"}});
        spec.trailer = c.trailer;
        auto doc = open_spec(spec);
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_EQ(doc->title, c.title);
        // A document without pages still opens, and its title is read all the same.
        EXPECT_TRUE(doc->pages.empty());
    }
}

TEST(GetObject, FetchesByNumberAndCachesUnderTheAskedReference) {
    auto doc = open_spec(tree("", {{5, "(five)"}, {6, "<< /A [1 2] >>"}, {7, "<< /A (unclosed >>"}}));
    ASSERT_TRUE(doc.has_value()) << doc.error();

    // The file defines the object with generation 0, yet asking for generation 3 finds it. The
    // lookup goes by number, while the cache key is the reference as asked.
    const auto five = get_object(*doc, 5, 3);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(*five, (Object{String{bytes("five")}}));
    EXPECT_TRUE(doc->cache.contains(ObjectRef{5, 3}));
    EXPECT_FALSE(doc->cache.contains(ObjectRef{5, 0}));

    // Each fetch hands out its own copy.
    auto six = get_object(*doc, 6, 0);
    // Emptying the first result must not reach the cache: the next fetch still has to find the
    // entry.
    std::get<Dictionary>(six->value()).clear();
    EXPECT_TRUE(get(*get_object(*doc, 6, 0), "A"));

    // A failed parse gives no object and leaves nothing in the cache.
    EXPECT_EQ(get_object(*doc, 7, 0), std::nullopt);  // unreadable
    EXPECT_FALSE(doc->cache.contains(ObjectRef{7, 0}));
    EXPECT_EQ(get_object(*doc, 42, 0), std::nullopt);  // not recorded

    // A reference is followed and a direct value passes through as it is. A reference that leads
    // nowhere gives no value, not a Null object.
    EXPECT_EQ(resolve(*doc, Object{ObjectRef{5, 0}}), five);
    EXPECT_EQ(resolve(*doc, Object{std::int64_t{12}}), Object{std::int64_t{12}});
    EXPECT_EQ(resolve(*doc, Object{ObjectRef{42, 0}}), std::nullopt);
}

TEST(GetObject, AWrongHeaderRebuildsTheTableOnce) {
    std::string file = build_pdf(tree("", {{5, "(five)"}, {6, "(six)"}}));
    // Object 5's header now names 8: the table is wrong, so the file is scanned.
    file.replace(file.find("5 0 obj"), 7, "8 0 obj");
    auto doc = open(to_bytes(file));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // Opening does not need object 5, so the mismatch goes unnoticed until the object is first
    // asked for. The scan that follows finds no object 5 and finds its body under 8.
    EXPECT_FALSE(doc->repaired);
    EXPECT_EQ(get_object(*doc, 5, 0), std::nullopt);
    EXPECT_TRUE(doc->repaired);
    EXPECT_EQ(get_object(*doc, 8, 0), (Object{String{bytes("five")}}));
    EXPECT_EQ(get_object(*doc, 6, 0), (Object{String{bytes("six")}}));
    // Once only: a later wrong offset is simply absent.
    doc->xref[6] = in_file_entry(doc->data.size());
    // Object 6 was fetched above, so without clearing the cache the fetch would not need the
    // altered entry.
    doc->cache.clear();
    EXPECT_EQ(get_object(*doc, 6, 0), std::nullopt);
    // A second scan would have put the true offset of object 6 back; the entry being unchanged
    // shows that none took place.
    EXPECT_EQ(doc->xref.at(6), in_file_entry(doc->data.size()));
}

TEST(GetObject, NeverHandsOutACrossReferenceStream) {
    auto doc = open(to_bytes(with_xref_stream({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                               {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                                               {3, "<< /Type /Page >>"}},
                                              5, {4})));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // The stream lists itself in its own rows, so its entry exists and the refusal must come from
    // the fetch, not from the table.
    EXPECT_TRUE(doc->xref.contains(5));
    EXPECT_EQ(get_object(*doc, 5, 0), std::nullopt);
    // Object 4 lives in an object stream that does not exist: absent, so its page is dropped.
    EXPECT_EQ(doc->xref.at(4).kind, XrefKind::compressed);
    EXPECT_EQ(doc->pages.size(), 1u);

    const auto catalog_compressed =
        open(to_bytes(with_xref_stream({{2, "<< /Type /Pages /Kids [] >>"}}, 5, {1})));
    ASSERT_FALSE(catalog_compressed.has_value());
    EXPECT_EQ(catalog_compressed.error(), "Catalog 解析失败");
}

// Catalog 1 and pages tree 2 with page 3 as compressed objects, the title in 4.
testing::ObjectStreamSpec compressed_tree() {
    testing::ObjectStreamSpec spec;
    // The order here sets the index of each object within the container: 1 is at 0, 2 at 1, 3 at 2
    // and 4 at 3.
    spec.compressed = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"},
                       {4, "<< /Title (Packed) >>"}};
    // The format does not allow a stream inside an object stream, so the page's content has to be
    // an ordinary object.
    spec.direct = {{5, "<< /Length 0 >>\nstream\n\nendstream"}};
    spec.trailer_entries = "/Root 1 0 R /Info 4 0 R";
    return spec;
}

TEST(ObjectStreams, CompressedObjectsAreReadFromTheirContainer) {
    auto doc = open(to_bytes(build_object_stream_pdf(compressed_tree())));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(doc->pages.size(), 1u);
    // As with plain objects, this check must come before page_at reads the page.
    EXPECT_FALSE(doc->pages[0].page) << "a packed page is listed from its container's text, not read";
    // The page has no box of its own, so 300 comes from node 2, which is packed in the same
    // container.
    EXPECT_EQ(page_at(*doc, 0).width, 300);
    EXPECT_EQ(page_at(*doc, 0).number, 3u);
    EXPECT_EQ(doc->title, "Packed");
    EXPECT_FALSE(doc->repaired);
    // Decoded once: one container held, and the container is itself an object.
    EXPECT_EQ(doc->object_streams.size(), 1u);
    // The decoded container is kept under its object number, and that number is 50 in these files.
    EXPECT_TRUE(doc->object_streams.at(50).has_value());
    const Object* container = object_view(*doc, 50, 0);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(as_name(*get(*container, "Type")), "ObjStm");
}

TEST(ObjectStreams, UnusableContainersOrIndexesGiveAbsentObjects) {
    // The entries are added to the container's dictionary. Too large an N does no harm, since the
    // pairs really present are still found, while N of 0 or a First beyond the data makes the
    // contents unreachable. An Extends that loops or names the wrong kind of object must not
    // disturb the container's own objects.
    const struct {
        std::string name;
        std::string container_entries;
        bool six_found;
    } cases[] = {
        {"as written", "", true},
        {"N larger than the pairs written", "/N 99", true},
        {"N zero", "/N 0", false},
        {"First past the data", "/First 100000", false},
        {"self-referring Extends", "/Extends 50 0 R", true},
        {"Extends naming a stream that is no object stream", "/Extends 5 0 R", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ObjectStreamSpec spec;
        spec.direct = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                       {3, "<< /Type /Page >>"}, {5, "<< /Length 0 >>\nstream\n\nendstream"}};
        spec.compressed = {{6, "(six)"}, {7, "(seven)"}};
        spec.container_entries = c.container_entries;
        auto doc = open(to_bytes(build_object_stream_pdf(spec)));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_EQ(get_object(*doc, 6, 0).has_value(), c.six_found);
        // These numbers do not occur in the file, so their entries are planted in the table after
        // opening. Each takes the container's number first and the index second.
        const struct {
            std::uint32_t number;
            XrefEntry entry;
        } absent[] = {
            {9, compressed_entry(50, 0)},   // listed nowhere, whatever Extends says
            {10, compressed_entry(50, 99)}, // index out of range, number not listed
            {11, compressed_entry(77, 0)},  // no such container
            {12, compressed_entry(5, 0)},   // a stream that is no object stream
            {13, compressed_entry(1, 0)},   // not a stream
            {14, compressed_entry(6, 0)},   // a compressed container
        };
        // The entries are tried under every variant of the container, so a damaged container must
        // not turn one of them into an object either.
        for (const auto& a : absent) {
            doc->xref[a.number] = a.entry;
            EXPECT_EQ(get_object(*doc, a.number, 0), std::nullopt) << a.number;
        }
    }
}

TEST(ObjectStreams, AMisplacedIndexIsFoundThroughTheContainerAndItsExtends) {
    // Container 60 holds 6; container 50 (the tree) extends 60.
    auto spec = compressed_tree();
    spec.container_entries = "/Extends 60 0 R";
    std::string file = build_object_stream_pdf(spec);
    auto doc = open(to_bytes(file));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // Index 0 of container 50 belongs to object 1, the catalog.
    doc->xref[4] = compressed_entry(50, 0);  // wrong index: 4 is listed at 3
    EXPECT_TRUE(get_object(*doc, 4, 0).has_value());
    // Number 9 is in no container, so this search has to give up after following Extends to an
    // object that does not exist.
    doc->xref[9] = compressed_entry(50, 0);  // listed nowhere: Extends names a missing container
    EXPECT_EQ(get_object(*doc, 9, 0), std::nullopt);
}

TEST(Repair, RebuildsDamagedFilesOnceByScanning) {
    const std::string good = testing::simple_pdf(3, "Mended");
    const std::size_t startxref = good.rfind("startxref");
    // Searching for the start of the first subsection as well keeps this from stopping at the
    // "xref" inside "startxref", which is followed by an offset.
    const std::size_t xref = good.rfind("xref\n0 ");
    std::string page_left_out = good;  // the table lists page object 6 as free
    // Skipping the 5 bytes of "xref" and its newline, the next newline ends the subsection header,
    // and entry 0 begins right after it. Entries are 20 bytes long, so entry 6 starts 120 bytes
    // on. Replacing 18 of them leaves the two-byte line ending alone.
    page_left_out.replace(good.find('\n', xref + 5) + 1 + 6 * 20, 18, "0000000000 65535 f");
    // The leading garbage is 13 bytes long and shifts every object away from its recorded offset.
    // In the last row the table is well formed, and the tree's Count is what gives the missing
    // page away.
    const struct {
        std::string name;
        std::string file;
        std::string title;  // without a trailer the root is the last catalog, with no Info
    } cases[] = {
        {"truncated before the table", good.substr(0, xref), ""},
        {"wrong startxref", good.substr(0, startxref) + "startxref\n999999\n%%EOF\n", "Mended"},
        {"garbage before the header", "GARBAGE LINE\n" + good, "Mended"},
        {"a broken table", good.substr(0, xref) + "xref\nbroken\n" + good.substr(good.find("trailer", xref)),
         "Mended"},
        {"no startxref at all", good.substr(0, startxref), "Mended"},
        {"a table leaving out a page the tree counts", page_left_out, "Mended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(to_bytes(c.file));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_TRUE(doc->repaired);
        EXPECT_EQ(doc->pages.size(), 3u);
        EXPECT_EQ(doc->title, c.title);
    }
    // The undamaged file must open without a rebuild; otherwise the flag checked above would prove
    // nothing.
    const auto intact = open(to_bytes(good));
    ASSERT_TRUE(intact.has_value());
    EXPECT_FALSE(intact->repaired);
}

// Ten pages laid out as jsPDF writes them: page tree 1, resources 2, pages
// 3, 5, … each followed by its content, font 23, catalog 24.
std::string jspdf_like_ten_pages() {
    PdfSpec spec;
    std::string kids;
    for (std::uint32_t i = 0; i < 10; ++i) {
        // Pages get the odd numbers 3 to 21 and their contents the even numbers 4 to 22, leaving
        // 23 and 24 for the font and the catalog.
        const std::uint32_t page = 3 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        // The points after 612 and 792 are deliberate: the numbers must parse as reals for the
        // width check in the test below.
        spec.objects[page] = "<</Type /Page\n/Parent 1 0 R\n/Resources 2 0 R\n/MediaBox [0 0 612. 792.]\n/Contents " +
                             std::to_string(page + 1) + " 0 R\n>>";
        const std::string text = "BT /F1 16 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        spec.objects[page + 1] = "<<\n/Length " + std::to_string(text.size()) + "\n>>\nstream\n" + text + "\nendstream";
    }
    spec.objects[1] = "<</Type /Pages\n/Kids [" + kids + "]\n/Count 10\n>>";
    spec.objects[2] = "<<\n/ProcSet [/PDF /Text]\n/Font <<\n/F1 23 0 R\n>>\n>>";
    spec.objects[23] = "<<\n/Type /Font\n/BaseFont /Helvetica\n/Subtype /Type1\n>>";
    spec.objects[24] = "<<\n/Type /Catalog\n/Pages 1 0 R\n>>";
    // There is no Info entry, so the trailer gives the Root and nothing else.
    spec.trailer = "<< /Root 24 0 R >>";
    return build_pdf(spec);
}

TEST(Repair, KeepsEveryPageObjectThatStillParses) {
    const std::string clean = jspdf_like_ten_pages();
    // Each flip: the n-th occurrence (from 0) of a text, the byte at an offset in it inverted.
    struct Flip {
        std::string text;
        int occurrence;
        // Counted from the start of the match, and negative to reach a byte in front of it.
        std::ptrdiff_t offset;
    };
    // In the first case offset 6 is the opening bracket of Kids. The table entries hit are those
    // of objects 3 and 8, since entry 0 is free and does not match; -1 is the last digit of the
    // offset and -2 the one before it. The flip in "(Page 4)" lands inside a content stream and
    // must not cost the page.
    const struct {
        const char* name;
        std::vector<Flip> flips;
    } cases[] = {
        {"page tree unreadable, table offsets wrong",
         {{"/Kids [", 0, 6}, {" 00000 n", 2, -1}, {" 00000 n", 7, -2}, {"(Page 4)", 0, 2}}},
        {"page tree's Type damaged", {{"/Pages\n/Kids", 0, 4}}},
        {"catalog unreadable", {{"<<\n/Type /Catalog", 0, 0}}},
        {"no cross-reference at all", {{"startxref", 0, 0}, {"xref\n0 25", 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = clean;
        for (const Flip& flip : c.flips) {
            std::size_t at = damaged.find(flip.text);
            // Occurrences are counted in the text as damaged so far. The flip at -1 lies outside
            // the searched text, so it does not shift the count for the next one.
            for (int k = 0; k < flip.occurrence && at != std::string::npos; ++k) at = damaged.find(flip.text, at + 1);
            ASSERT_NE(at, std::string::npos) << flip.text;
            char& byte = damaged[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + flip.offset)];
            // Inverting an ASCII byte sets its top bit, so it can no longer be a digit, a letter
            // or a delimiter: the bracket 5B becomes A4.
            byte = static_cast<char>(~byte);
        }
        auto doc = open(to_bytes(damaged));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        ASSERT_EQ(doc->pages.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
            // The page objects themselves are intact in every case, so all ten must come back in
            // their original order, whether or not the tree can still be read.
            EXPECT_EQ(page_at(*doc, i).number, 3 + 2 * i);
            EXPECT_EQ(page_at(*doc, i).width, 612);
        }
    }
}

TEST(Repair, TakesTheLastDefinitionAndFindsObjectStreamsAndCatalogs) {
    // No usable cross-reference at all; the catalog sits in an object stream
    // and object 5 is defined twice.
    std::string file = build_object_stream_pdf(compressed_tree());
    // Everything from startxref on is cut, so nothing points to the cross-reference data any more.
    file = file.substr(0, file.rfind("startxref"));
    // The first object 5 has an empty stream and this one has five bytes, so the data read below
    // tells which definition was taken.
    file += "5 0 obj\n<< /Length 5 >>\nstream\nBT ET\nendstream\nendobj\n";
    auto doc = open(to_bytes(file));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_TRUE(doc->repaired);
    ASSERT_EQ(doc->pages.size(), 1u);
    // The title is reached through Info, so the rebuild has to recover that entry and not just the
    // catalog.
    EXPECT_EQ(doc->title, "Packed");
    EXPECT_EQ(std::get<Stream>(get_object(*doc, 5, 0)->value()).data, bytes("BT ET"));

    // With no trailer and no cross-reference stream the last catalog is the root.
    const std::string bare = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n3 0 obj << /Type /Page >> endobj\n";
    // Nothing names a Root here, so the catalog has to be recognised by its Type.
    auto scanned = open(to_bytes(bare));
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(scanned->pages.size(), 1u);

    // Nothing to rebuild from: the first message stands.
    const auto hopeless = open(to_bytes("%PDF-1.4\n1 0 obj (x) endobj\n"));
    ASSERT_FALSE(hopeless.has_value());
    EXPECT_EQ(hopeless.error(), "未找到 startxref");
}

TEST(GetObject, ResolvesAnIndirectStreamLength) {
    const std::string data = "BT (Hello) Tj ET";
    // The data is 16 bytes long. The string and the stream both contain the right number but are
    // not numbers themselves, so they do not count as a length. In the reference row object 6
    // refers to itself.
    const struct {
        std::string name;
        std::string length;  // object 6
        std::string expected;
    } cases[] = {
        {"an integer", std::to_string(data.size()), data},
        {"a shorter integer", "5", data.substr(0, 5)},
        {"a real", std::to_string(data.size()) + ".0", data},
        {"zero", "0", ""},
        {"negative", "-3", ""},
        {"past the end of the file", "100000", ""},
        {"not a number", "(16)", ""},
        {"a reference", "6 0 R", ""},
        {"a stream", "<< /Length 6 0 R >>\nstream\n16\nendstream", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_spec(tree("", {{5, "<< /Length 6 0 R >>\nstream\n" + data + "\nendstream"}, {6, c.length}}));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        const auto stream = get_object(*doc, 5, 0);
        ASSERT_TRUE(stream.has_value());
        // An unusable length leaves an empty stream, not a missing object: the data is neither
        // clipped at the end of the file nor measured by looking for endstream.
        EXPECT_EQ(std::get<Stream>(stream->value()).data, bytes(c.expected));
    }
}

TEST(GetObject, StopsALengthThatPointsBackAtItsStream) {
    const std::string body = "<< /Length 5 0 R >>\nstream\nHello\nendstream";
    // Object 5 is its own length, while 7 and 8 are each other's. Finding either length would
    // require the stream being read, so the chain has to be broken.
    auto doc = open_spec(tree("", {{5, body}, {7, "<< /Length 8 0 R >>\nstream\nab\nendstream"},
                                   {8, "<< /Length 7 0 R >>\nstream\nxyz\nendstream"}}));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const auto self = get_object(*doc, 5, 0);
    ASSERT_TRUE(self.has_value());
    // The stream object survives with its dictionary; its data is empty because no length could be
    // found.
    EXPECT_TRUE(std::get<Stream>(self->value()).data.empty());
    const auto mutual = get_object(*doc, 7, 0);
    ASSERT_TRUE(mutual.has_value());
    EXPECT_TRUE(std::get<Stream>(mutual->value()).data.empty());
    // A stream read only to learn a length is not cached in that state.
    EXPECT_FALSE(doc->cache.contains(ObjectRef{8, 0}));
    // Asked for directly, 8 gets the same result as 7, so the outcome does not depend on which end
    // of the loop is entered first.
    const auto other = get_object(*doc, 8, 0);
    EXPECT_TRUE(std::get<Stream>(other->value()).data.empty());
}

// Encrypted files are decrypted (security_test); an Encrypt entry that names
// no object is no encryption, and one that cannot be a handler is refused.
TEST(Open, EncryptEntryThatIsNoHandler) {
    // A row without an error must open and be read as plain data; a row with one must fail with
    // exactly that message.
    const struct {
        std::string name;
        std::string encrypt;
        std::optional<std::string> error;
    } cases[] = {
        {"Encrypt to a missing object", "/Encrypt 99 0 R", std::nullopt},
        {"Encrypt null", "/Encrypt null", std::nullopt},
        {"Encrypt malformed", "/Encrypt (x)", "不支持的加密方式: Encrypt 不是字典"},
        {"Encrypt without O and U", "/Encrypt << /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>",
         "不支持的加密方式: O/U 长度不足"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t page = 4 + 2 * i;
            // Widths of 300, 301 and 302 let the check below confirm the order of the pages as
            // well as their number.
            spec.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(300 + i) + " 500] /Contents " +
                                 std::to_string(page + 1) + " 0 R >>";
            // The four bytes are labelled as compressed, but fetching an object does not apply the
            // filter, so they can be compared as they stand.
            spec.objects[page + 1] = "<< /Length 4 /Filter /FlateDecode >>\nstream\n\x9c\x11\xfe\x07\nendstream";
        }
        spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        spec.objects[2] = "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>";
        spec.objects[3] = "<< /Title <8A1F00C3> >>";
        spec.trailer = "<< /Root 1 0 R /Info 3 0 R " + c.encrypt + " >>";
        auto doc = open_spec(spec);
        if (c.error) {
            ASSERT_FALSE(doc.has_value());
            EXPECT_EQ(doc.error(), *c.error);
            // A refused file yields no document, so the checks below do not apply to it.
            continue;
        }
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_FALSE(doc->security);
        ASSERT_EQ(doc->pages.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(page_at(*doc, i).width, 300 + i);
        // An unencrypted title takes the usual route through PDFDocEncoding. The zero byte is
        // appended as a string of length 1, because a literal converted to a string would end
        // there.
        EXPECT_EQ(doc->title, "\xE2\x88\x92\xCB\x9C" + std::string(1, '\0') + "\xC3\x83");
        // Stream data comes back exactly as stored.
        EXPECT_EQ(std::get<Stream>(get_object(*doc, 5, 0)->value()).data, bytes("\x9c\x11\xfe\x07"));
    }
}

TEST(OpenFile, ReadsAFileOrNamesTheSystemError) {
    // The text after the prefix is the system's own message followed by its error number, here in
    // the form Linux gives them.
    const auto missing = open_file("/nonexistent/zoror/file.pdf");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "无法读取文件: No such file or directory (os error 2)");

    // On Linux a directory can be opened for reading and fails when it is read, so this covers a
    // later step than the missing file does.
    const auto directory = open_file(std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), "无法读取文件: Is a directory (os error 21)");

    // The process id keeps test runs that happen at the same time from using one another's file.
    const auto path = std::filesystem::temp_directory_path() / ("zoror_document_test_" + std::to_string(::getpid()) + ".pdf");
    {
        // The inner block closes the stream, which writes out its buffer before the file is opened
        // for reading.
        std::ofstream out(path, std::ios::binary);
        out << testing::simple_pdf(2, "On disk");
    }
    auto doc = open_file(path.string());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->pages.size(), 2u);
    EXPECT_EQ(doc->title, "On disk");

    // Larger than one read chunk: the rest is read after sizing the buffer.
    const std::string large = testing::simple_pdf(1200, "Large");
    // Guards the premise of this part: if the generated file became smaller, the test would still
    // pass without reaching the longer read.
    ASSERT_GT(large.size(), 3u * 65536);
    {
        std::ofstream out(path, std::ios::binary);
        out << large;
    }
    auto big = open_file(path.string());
    // The file can go at once, because the document holds the bytes in memory.
    std::filesystem::remove(path);
    ASSERT_TRUE(big.has_value()) << big.error();
    EXPECT_EQ(big->data.size(), large.size());
    EXPECT_EQ(big->pages.size(), 1200u);

    // An empty input is not a read error; it gets as far as the parser and fails there.
    const auto not_pdf = open_file("/dev/null");
    ASSERT_FALSE(not_pdf.has_value());
    EXPECT_EQ(not_pdf.error(), "未找到 startxref");
}

// A font whose dictionary is an object of its own is kept by its number, so
// dropping the cached streams leaves it loaded; one written inside a form's
// resources belongs to the walk that met it and never to the document.
TEST(CachedStreams, FontsOutliveDroppedStreams) {
    PdfSpec spec = tree("4 0 R", {{4, "<< /Type /Page /Parent 2 0 R >>"},
                                  {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                  {30, "<< /Type /XObject /Subtype /Form /Length 0 /Resources << /Font << /G << "
                                       "/Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >> >>\nstream\n\nendstream"}});
    auto doc = open_spec(spec);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    LocalFonts local;
    // The font is named by reference, so it can be kept under that reference. The one in the form
    // below is a direct dictionary with no number to keep it by.
    const Object page_resources = Dictionary{{"Font", Dictionary{{"F", ObjectRef{20, 0}}}}};
    const Font* own = find_font(*doc, as_dict(page_resources), "F", local);
    // This pointer leads into the cached form, so it is used up before the streams are dropped.
    const Object* form = object_view(*doc, 30, 0);
    ASSERT_TRUE(form && own);
    const Font* inner = find_font(*doc, as_dict(*get(*form, "Resources")), "G", local);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->base_font, "Courier");
    // One font on each side: Helvetica with the document and Courier with this walk.
    EXPECT_EQ(doc->fonts->by_ref.size(), 1u);
    EXPECT_EQ(local.by_dictionary.size(), 1u);

    drop_cached_streams(*doc);
    LocalFonts next_walk;
    // The fresh LocalFonts is empty, so the font has to come from the document, and the equal
    // pointer shows that it was not loaded a second time.
    EXPECT_EQ(find_font(*doc, as_dict(page_resources), "F", next_walk), own);
    // Confirms that the form really left the cache; otherwise the check on the font would prove
    // nothing.
    EXPECT_EQ(doc->cache.count(ObjectRef{30, 0}), 0u);
}

}  // namespace
}  // namespace zoror
