/*
 * Covers bookmarks from reading to writing, along with page rotation, page extraction and text
 * strings. Hand-written outline objects are laid over generated pages, opened, and flattened to a
 * short string that shows titles, pages and nesting at once. For written files the same string is
 * taken after the bytes are opened again, and qpdf then gives a second opinion on their validity
 * and first title. Page numbers are counted from 1 in the calls and expected strings, but from 0
 * inside the library's entries and page list.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "file/outline.hpp"
#include "pdf_builder.hpp"
#include "writing/split.hpp"
#include "syntax/text_string.hpp"

namespace zoror {
namespace {

using zoror::testing::build_pdf;
using zoror::testing::PdfSpec;
using zoror::testing::to_bytes;

// Pages are objects 4, 6, 8, … (contents after each); the outline root is 100
// with entries from 101; `objects` adds or replaces objects.
std::string outlined_pdf(int page_count, const std::map<std::uint32_t, std::string>& objects,
                         const std::string& catalog_extra = "", const std::string& title = "") {
    PdfSpec spec;
    std::string kids;
    for (int i = 0; i < page_count; ++i) {
        // Page i, counted from 0, is object 4 + 2i, so the destinations 4 0 R, 6 0 R and 8 0 R
        // used below mean pages 1, 2 and 3. Changing this formula breaks every outline written
        // against it.
        const std::uint32_t page = 4 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        const std::string text = "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        spec.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(page + 1) + " 0 R >>";
        // The length is taken from the text itself, so the content can be edited without
        // correcting a number by hand.
        spec.objects[page + 1] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    }
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R " + catalog_extra + " >>";
    spec.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>";
    spec.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // With no title the trailer is left as PdfSpec sets it, and the file gets no Info entry from
    // here.
    if (!title.empty()) {
        spec.objects[99] = "<< /Title (" + title + ") >>";
        spec.trailer = "<< /Root 1 0 R /Info 99 0 R >>";
    }
    // This comes last so that a test's own objects replace generated ones with the same number.
    for (const auto& [number, body] : objects) spec.objects[number] = body;
    return build_pdf(spec);
}

Document open_text(const std::string& text) {
    auto doc = open(to_bytes(text));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

Document reopen(const Bytes& bytes) {
    auto doc = open(bytes);
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// "Title@page(children)" per entry, pages 1-based, "-" for none.
std::string shape(const std::vector<OutlineEntry>& entries) {
    // The nesting shows in brackets: B@-(C@1) is an entry B that leads to no page, with a child C
    // on page 1. Entries hold pages counted from 0, hence the + 1.
    std::string out;
    for (const OutlineEntry& e : entries) {
        if (!out.empty()) out += ' ';
        out += decode_text_string(e.title) + "@" + (e.page ? std::to_string(*e.page + 1) : "-");
        if (!e.children.empty()) out += "(" + shape(e.children) + ")";
    }
    return out;
}

// An outline of three top-level entries; B has a child C.
const std::map<std::uint32_t, std::string> kThreeEntries = {
    {100, "<< /Type /Outlines /First 101 0 R /Last 103 0 R /Count 3 >>"},
    {101, "<< /Title (A) /Parent 100 0 R /Next 102 0 R /Dest [4 0 R /XYZ 0 792 0] >>"},
    {102, "<< /Title (B) /Parent 100 0 R /Prev 101 0 R /Next 103 0 R /First 104 0 R /Last 104 0 R /Count 1 "
          "/A << /S /GoTo /D [6 0 R /Fit] >> >>"},
    {103, "<< /Title (D) /Parent 100 0 R /Prev 102 0 R /Dest [8 0 R /FitH 700] >>"},
    {104, "<< /Title (C) /Parent 102 0 R /Dest [8 0 R /Fit] >>"},
};

TEST(ReadOutline, ResolvesEveryKindOfDestinationAndStaysBounded) {
    // Both maps are taken by value, so the shared base stays unchanged from case to case. Where
    // both have a number, the second map wins.
    auto with = [](std::map<std::uint32_t, std::string> objects, std::map<std::uint32_t, std::string> more) {
        for (auto& [k, v] : more) objects[k] = v;
        return objects;
    };
    const std::map<std::uint32_t, std::string> single = {
        {100, "<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>"}};
    std::map<std::uint32_t, std::string> deep = {{100, "<< /First 101 0 R >>"}};
    // A chain of 79 entries, each the only child of the one before, from 101 to 179. The last
    // points to object 180, which does not exist.
    for (std::uint32_t n = 101; n < 180; ++n)
        deep[n] = "<< /Title (x) /First " + std::to_string(n + 1) + " 0 R /Dest [4 0 R /Fit] >>";
    struct Case {
        const char* name;
        std::string pdf;
        std::string expected;
    };
    // Destinations are found by several routes. A name is looked up in Dests, a string in the name
    // tree under Names, where (third) leads through a D dictionary to object 8, page 3. A bare
    // number is a page index from 0, so [1 /Fit] is page 2. An entry without a usable destination
    // stays, shown as `-`. Where Next or First leads back to an entry already seen, the list ends
    // and that entry is not listed twice.
    const Case cases[] = {
        {"explicit, GoTo action and children", outlined_pdf(3, kThreeEntries), "A@1 B@2(C@3) D@3"},
        {"name in the catalog's Dests",
         outlined_pdf(3, with(single, {{101, "<< /Title (N) /Dest /second >>"}, {110, "<< /second [6 0 R /Fit] >>"}}),
                      "/Dests 110 0 R"),
         "N@2"},
        {"string in the Dests name tree, through a kid and a D dictionary",
         outlined_pdf(3, with(single, {{101, "<< /Title (S) /A << /S /GoTo /D (third) >> >>"},
                                       {110, "<< /Dests 111 0 R >>"}, {111, "<< /Kids [112 0 R] >>"},
                                       {112, "<< /Limits [(a) (z)] /Names [(first) [4 0 R /Fit] (third) << /D [8 0 R /Fit] >>] >>"}}),
                      "/Names 110 0 R"),
         "S@3"},
        {"page given by index", outlined_pdf(3, with(single, {{101, "<< /Title (I) /Dest [1 /Fit] >>"}})), "I@2"},
        {"unknown name and a URI action keep the entry without a page",
         outlined_pdf(2, with(single, {{101, "<< /Title (U) /Next 102 0 R /A << /S /URI /URI (http://x) >> >>"},
                                       {102, "<< /Title (M) /Dest /missing >>"}})),
         "U@- M@-"},
        {"Next pointing back ends the list",
         outlined_pdf(2, with(single, {{101, "<< /Title (P) /Next 102 0 R /Dest [4 0 R /Fit] >>"},
                                       {102, "<< /Title (Q) /Next 101 0 R /Dest [6 0 R /Fit] >>"}})),
         "P@1 Q@2"},
        {"First pointing at an ancestor ends the list",
         outlined_pdf(2, with(single, {{101, "<< /Title (R) /First 101 0 R /Dest [4 0 R /Fit] >>"}})), "R@1"},
        {"no outline entry objects", outlined_pdf(1, {{100, "<< /First 5 0 R >>"}}), ""},
    };
    for (const Case& c : cases) {
        Document doc = open_text(c.pdf);
        EXPECT_EQ(shape(read_outline(doc)), c.expected) << c.name;
    }

    Document doc = open_text(outlined_pdf(1, deep));
    int depth = 0;
    // Steps down through the first child and counts the levels. The chain must stay longer than
    // kMaxOutlineDepth, or the count would show the chain's own length and not the limit.
    for (auto entries = read_outline(doc); !entries.empty(); entries = std::move(entries.front().children)) ++depth;
    EXPECT_EQ(depth, kMaxOutlineDepth);
}

// qpdf's check and its JSON outline titles of a written file.
struct QpdfView {
    bool clean = false;
    std::string json;
};
QpdfView qpdf_view(const Bytes& bytes) {
    static int serial = 0;
    // The process id and the counter keep the names apart, both between test processes running at
    // the same time and between calls in one process.
    const std::string stem = (std::filesystem::temp_directory_path() /
                              ("zoror_outline_" + std::to_string(::getpid()) + "_" + std::to_string(serial++))).string();
    {
        // The inner block closes the file before qpdf starts. Otherwise part of the bytes could
        // still sit in the stream's buffer.
        std::ofstream out(stem + ".pdf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    QpdfView view;
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file it had to repair
    // does not count as clean.
    view.clean = std::system(("qpdf --check '" + stem + ".pdf' >/dev/null 2>&1").c_str()) == 0;
    // Error output goes into the same file as the JSON, so a failing test that prints the text
    // also shows what qpdf complained about.
    std::system(("qpdf --json --json-key=outlines '" + stem + ".pdf' >'" + stem + ".json' 2>&1").c_str());
    std::ifstream in(stem + ".json");
    view.json.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(stem + ".pdf");
    std::filesystem::remove(stem + ".json");
    return view;
}

TEST(WrittenOutline, FollowsThePagesIntoSplitsMergesAndRotations) {
    const std::string three = outlined_pdf(3, kThreeEntries, "", "Report");
    struct Case {
        const char* name;
        // Splitting, merging and rotating take different arguments, so each case wraps its call in
        // a function with one common result type. Each opens its own Document, and no case sees
        // what another did to it.
        std::function<std::expected<Bytes, std::string>()> write;
        std::string outline;
        std::string title;
        int pages;
    };
    // Extracting page 3 drops A, which points to page 1. B points to page 2 and loses its
    // destination, but stays because its child C leads to page 3, now page 1. In a merge, the
    // second file's pages move up by the three before them, so its A goes from 1 to 4.
    const Case cases[] = {
        {"split keeps what points into its pages; a parent stays for its child",
         [&] { Document d = open_text(three); return extract_pages(d, 3, 3); }, "B@-(C@1) D@1", "Report", 1},
        {"split of the first page", [&] { Document d = open_text(three); return extract_pages(d, 1, 1); }, "A@1",
         "Report", 1},
        {"page list in a new order",
         [&] {
             Document d = open_text(three);
             // The order given is the order written: old page 3 becomes page 1 and old page 1
             // becomes page 2. The bookmarks keep their own order, so A@2 comes before D@1.
             const std::uint32_t pages[] = {3, 1};
             return extract_page_list(d, pages);
         },
         "A@2 B@-(C@1) D@1", "Report", 2},
        {"merge remaps each file's destinations; the first title stays",
         [&] {
             std::vector<Document> docs;
             docs.push_back(open_text(three));
             docs.push_back(open_text(outlined_pdf(3, kThreeEntries, "", "Other")));
             auto merged = merge_documents(docs);
             // merge_documents returns a structure around the bytes, so the bytes or the error are
             // repacked into the type the table shares.
             return merged ? std::expected<Bytes, std::string>(merged->bytes) : std::unexpected(merged.error());
         },
         "A@1 B@2(C@3) D@3 A@4 B@5(C@6) D@6", "Report", 6},
        {"merge with a bookmark per file",
         [&] {
             std::vector<Document> docs;
             docs.push_back(open_text(three));
             docs.push_back(open_text(zoror::testing::simple_pdf(2)));
             // One name per file, in file order. Each becomes a top-level bookmark on its file's
             // first page, with that file's own outline beneath it. The second file starts after
             // three pages, hence plain@4.
             auto merged = merge_documents(docs, MergeOptions{{"报告", "plain"}});
             return merged ? std::expected<Bytes, std::string>(merged->bytes) : std::unexpected(merged.error());
         },
         "报告@1(A@1 B@2(C@3) D@3) plain@4", "Report", 5},
        {"rotation keeps everything",
         [&] {
             Document d = open_text(three);
             const PageRotation turn[] = {{2, 90}};
             return rotate_pages(d, turn);
         },
         "A@1 B@2(C@3) D@3", "Report", 3},
    };
    for (const Case& c : cases) {
        const auto bytes = c.write();
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
        Document out = reopen(*bytes);
        EXPECT_EQ(out.pages.size(), static_cast<std::size_t>(c.pages)) << c.name;
        // Reading the written file again tests the destinations as stored, not as they stood in
        // memory.
        EXPECT_EQ(shape(read_outline(out)), c.outline) << c.name;
        EXPECT_EQ(out.title, c.title) << c.name;
        const QpdfView qpdf = qpdf_view(*bytes);
        EXPECT_TRUE(qpdf.clean) << c.name;
        // The first title is looked for in qpdf's JSON as plain UTF-8, so 报告 must appear there
        // unescaped. front() needs at least one entry, so each case in the table must expect a
        // non-empty outline.
        EXPECT_NE(qpdf.json.find("\"title\": \"" + decode_text_string(read_outline(out).front().title) + "\""),
                  std::string::npos) << c.name << "\n" << qpdf.json;
    }
}

TEST(RotatePages, AddsTheAngleToEachListedPage) {
    // Page 1 inherits 180 from the tree, page 2 says -90, page 3 nothing.
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 180 /MediaBox [0 0 100 200] >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R >>";
    // The 0 on this inner node overrides the 180 above it. That is why page 3, object 6, starts at
    // 0 and not at 180.
    spec.objects[4] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 0 >>";
    spec.objects[5] = "<< /Type /Page /Parent 4 0 R /Rotate -90 >>";
    spec.objects[6] = "<< /Type /Page /Parent 4 0 R >>";
    const std::string pdf = build_pdf(spec);
    struct Case {
        const char* name;
        std::vector<PageRotation> turns;
        std::vector<std::int32_t> expected;  // or empty with a message
        std::string message;
    };
    // The turn is added to the angle the page already has, inherited or its own, and the sum is
    // brought into 0 to 270. Page 2 starts at -90, read as 270, and turned by -90 gives 180. Page
    // 3 listed three times gets 720 + 90 + 90 = 900, which is 180. An empty list is valid and
    // changes no angle.
    const Case cases[] = {
        {"nothing listed", {}, {180, 270, 0}, ""},
        {"quarter turns either way", {{1, 90}, {2, -90}, {3, 270}}, {270, 180, 270}, ""},
        {"full turns and repeats add up", {{3, 720}, {3, 90}, {3, 90}}, {180, 270, 180}, ""},
        {"not a multiple of 90", {{1, 45}}, {}, "旋转角度必须是 90 的倍数"},
        {"page 0", {{0, 90}}, {}, "页码超出范围"},
        {"past the last page", {{4, 90}}, {}, "页码超出范围"},
    };
    for (const Case& c : cases) {
        Document doc = open_text(pdf);
        const auto bytes = rotate_pages(doc, c.turns);
        if (!c.message.empty()) {
            EXPECT_FALSE(bytes) << c.name;
            if (!bytes) {
                EXPECT_EQ(bytes.error(), c.message) << c.name;
            }
            // A refused case has no bytes to open, so the checks on the output are passed over.
            continue;
        }
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
        Document out = reopen(*bytes);
        std::vector<std::int32_t> rotations;
        for (std::size_t i = 0; i < out.pages.size(); ++i) rotations.push_back(page_at(out, i).rotate);
        EXPECT_EQ(rotations, c.expected) << c.name;
        // The width is that of the MediaBox before turning: it stays 100 even where page 1 ends at
        // 270.
        EXPECT_EQ(page_at(out, 0).width, 100) << c.name;
        EXPECT_TRUE(qpdf_view(*bytes).clean) << c.name;
    }
}

TEST(RotatePages, TurnsAKidThatIsNoDictionaryAsTheDefaultPageItIsReadAs) {
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // The second kid is the bare number 7, not a reference. There is no dictionary in which to set
    // Rotate, so the writer has to produce a page for it.
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R 7] /Count 2 /MediaBox [0 0 100 200] >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R >>";
    Document doc = open_text(build_pdf(spec));
    ASSERT_EQ(doc.pages.size(), 2u);  // the number is read as a page
    const PageRotation turn[] = {{2, 90}};
    const auto bytes = rotate_pages(doc, turn);
    ASSERT_TRUE(bytes) << bytes.error();
    Document out = reopen(*bytes);
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(page_at(out, 1).rotate, 90);
    // The new page must have the size the number was read as before, so turning it does not change
    // its width.
    EXPECT_EQ(page_at(out, 1).width, page_at(doc, 1).width);
}

TEST(ExtractPageList, RefusesRepeatsAndPagesOutOfRange) {
    // One Document serves all the cases, so a refused call must leave it fit for the next one.
    Document doc = open_text(outlined_pdf(3, kThreeEntries));
    // A single bad number refuses the whole list, even beside a valid one as in 1, 4. Repeats are
    // refused here, with the page named in the message, although organise_pages accepts them.
    const std::pair<std::vector<std::uint32_t>, std::string> cases[] = {
        {{}, "所选范围没有页面"}, {{1, 4}, "页码超出范围"}, {{0}, "页码超出范围"}, {{2, 3, 2}, "页码重复：2"}};
    for (const auto& [pages, message] : cases) {
        const auto bytes = extract_page_list(doc, pages);
        ASSERT_FALSE(bytes) << message;
        EXPECT_EQ(bytes.error(), message);
    }
}

TEST(TextString, Utf8BecomesUtf16WhenNotAscii) {
    EXPECT_EQ(text_string_from_utf8("plain"), to_bytes("plain"));
    // Text beyond ASCII is written as UTF-16 with the high byte first, after the mark FE FF. 报 is
    // U+62A5, hence 62 A5.
    EXPECT_EQ(text_string_from_utf8("报"), (Bytes{0xFE, 0xFF, 0x62, 0xA5}));
    // U+1F600 does not fit in 16 bits. Less 0x10000 it is 0xF600: the upper ten bits, 0x3D, give
    // D83D and the lower ten, 0x200, give DE00.
    EXPECT_EQ(text_string_from_utf8("\xF0\x9F\x98\x80"), (Bytes{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));
    // FF is not valid UTF-8 and becomes the replacement character U+FFFD. The string then no
    // longer counts as ASCII, so the letter a takes two bytes as well.
    EXPECT_EQ(text_string_from_utf8("a\xFF"), (Bytes{0xFE, 0xFF, 0x00, 0x61, 0xFF, 0xFD}));
    EXPECT_EQ(decode_text_string(text_string_from_utf8("第 3 章")), "第 3 章");
}

}  // namespace
}  // namespace zoror
