/*
 * Writes small PDFs as text, opens them, and compares the links and page labels read from them as
 * short strings. linked_pdf supplies the document for both halves: links_of opens it, resolves
 * destinations and puts each link through describe, while labels_of adds a PageLabels entry and
 * joins the labels. Flattening the results this way lets a table row state a whole page's outcome,
 * including that nothing was reported. parse_view and label_number are also called directly,
 * without a PDF.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "file/links.hpp"
#include "file/page_labels.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using zoror::testing::build_pdf;
using zoror::testing::PdfSpec;
using zoror::testing::to_bytes;

// Pages are objects 4, 5, 6, …; page 1 (object 4) holds the annotations
// `annots`; `objects` adds or replaces objects; `catalog_extra` goes into the catalog.
std::string linked_pdf(int page_count, const std::string& annots, const std::map<std::uint32_t, std::string>& objects = {},
                       const std::string& catalog_extra = "") {
    // Objects 1 and 2 are the catalog and the page tree. The tables number their own objects from
    // 20, clear of the pages.
    PdfSpec spec;
    std::string kids;
    for (int i = 0; i < page_count; ++i) {
        const std::uint32_t page = 4 + i;
        kids += std::to_string(page) + " 0 R ";
        spec.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" +
                             (i == 0 ? " /Annots [" + annots + "]" : std::string()) + " >>";
    }
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>";
    spec.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>";
    // This runs last so that a caller's object wins over a generated one with the same number.
    for (const auto& [number, body] : objects) spec.objects[number] = body;
    return build_pdf(spec);
}

Document open_text(const std::string& text) {
    auto doc = open(to_bytes(text));
    // A failed open is recorded without stopping the test, and the empty Document lets the
    // remaining rows of a table still run.
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// One line per link: "kind target" with pages 0-based.
std::string describe(const Link& link) {
    switch (link.kind) {
        case LinkKind::uri: return "uri " + link.text;
        case LinkKind::go_to: {
            // Relies on a go_to link having its page set. A destination on a page that does not
            // exist is expected to be left out by read_page_links before it gets here.
            std::string out = "goto " + std::to_string(*link.destination.page);
            const View view = parse_view(link.destination.view);
            out += " " + std::string(fit_name(view.fit));
            // Coordinates lose their fraction here, and right and bottom are not shown; the
            // DestinationView test covers those.
            for (const auto& v : {view.left, view.top, view.zoom}) out += v ? " " + std::to_string(int(*v)) : " -";
            return out;
        }
        case LinkKind::remote: return "gotor " + link.text + (link.remote_page ? " " + std::to_string(*link.remote_page) : " -");
        case LinkKind::launch: return "launch " + link.text;
        case LinkKind::other: return "other " + link.text;
    }
    return {};
}

std::string links_of(const std::string& pdf) {
    Document doc = open_text(pdf);
    DestinationResolver destinations(doc);
    std::string out;
    // Index 0 is the page that linked_pdf gives annotations. A skipped annotation adds nothing, so
    // an empty string means no link was reported.
    for (const Link& link : read_page_links(doc, 0, destinations)) out += (out.empty() ? "" : "; ") + describe(link);
    return out;
}

TEST(PageLinks, ReportsEachKindOfAction) {
    const std::string rect = "/Subtype /Link /Rect [10 20 110 40] ";
    const auto link = [&](const std::string& rest) { return "<< " + rect + rest + " >>"; };
    struct Case {
        const char* name;
        std::string pdf;
        std::string expected;
    };
    // Pages are objects 4 and up while results count from 0, so 6 0 R reads as page 2. A zoom of 0
    // is expected as absent, like null. UF wins over F, and its hex is UTF-16 after a byte order
    // mark: 00E9 002E 0070 0064 0066 is é.pdf. In the last row node 21 is its own kid, and the
    // search has to end without a match.
    const Case cases[] = {
        {"URI action, UTF-8 kept", linked_pdf(1, link("/A << /S /URI /URI (https://example.com/\xC3\xA9) >>")),
         "uri https://example.com/\xC3\xA9"},
        {"explicit Dest with XYZ", linked_pdf(3, link("/Dest [6 0 R /XYZ 72 700 2]")), "goto 2 XYZ 72 700 2"},
        {"GoTo action, XYZ with nulls and zoom 0",
         linked_pdf(2, link("/A << /S /GoTo /D [5 0 R /XYZ null 500 0] >>")), "goto 1 XYZ - 500 -"},
        {"name in the catalog's old Dests dictionary", linked_pdf(2, link("/Dest /two"), {{20, "<< /two [5 0 R /FitH 300] >>"}}, "/Dests 20 0 R"),
         "goto 1 FitH - 300 -"},
        {"string in the Dests name tree, through a D dictionary",
         linked_pdf(3, link("/A << /S /GoTo /D (three) >>"),
                    {{20, "<< /Dests << /Kids [21 0 R] >> >>"},
                     {21, "<< /Limits [(a) (z)] /Names [(one) [4 0 R /Fit] (three) 22 0 R] >>"},
                     {22, "<< /D [6 0 R /FitV 50] >>"}},
                    "/Names 20 0 R"),
         "goto 2 FitV 50 - -"},
        {"GoToR with a page index and with a name; file specification dictionary",
         linked_pdf(1, link("/A << /S /GoToR /F (other.pdf) /D [3 /Fit] >>") + " " +
                           link("/A << /S /GoToR /F << /Type /Filespec /F (a.pdf) /UF <FEFF00E9002E007000640066> >> /D (chapter) >>")),
         "gotor other.pdf 3; gotor \xC3\xA9.pdf -"},
        {"Launch, plain and through Win", linked_pdf(1, link("/A << /S /Launch /F (run.sh) >>") + " " +
                                                          link("/A << /S /Launch /Win << /F (calc.exe) >> >>")),
         "launch run.sh; launch calc.exe"},
        {"other actions by name", linked_pdf(1, link("/A << /S /Named /N /NextPage >>") + " " + link("/A << /S /JavaScript /JS (app.alert(1)) >>")),
         "other Named; other JavaScript"},
        {"left out: no action, unknown name, page of no file, other annotations, bad Rect",
         linked_pdf(2, link("") + " " + link("/Dest /missing") + " " + link("/Dest [99 0 R /Fit]") +
                           " << /Subtype /Text /Rect [0 0 1 1] /Dest [4 0 R /Fit] >> << /Subtype /Link /Rect [0 0 1] /Dest [4 0 R /Fit] >>"),
         ""},
        {"annotation objects by reference, one missing", linked_pdf(2, "30 0 R 31 0 R", {{30, link("/Dest [5 0 R /Fit]")}}),
         "goto 1 Fit - - -"},
        {"name tree that loops on itself ends", linked_pdf(1, link("/Dest (x)"), {{20, "<< /Dests 21 0 R >>"}, {21, "<< /Kids [21 0 R] >>"}}, "/Names 20 0 R"),
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(links_of(c.pdf), c.expected) << c.name;
}

TEST(PageLinks, RectangleIsNormalisedInUserSpace) {
    // The corners are stored with the larger values first, 300 before 100 and 400 before 250, so
    // both axes have to be swapped.
    Document doc = open_text(linked_pdf(1, "<< /Subtype /Link /Rect [300 400 100 250] /A << /S /URI /URI (x) >> >>"));
    DestinationResolver destinations(doc);
    const auto links = read_page_links(doc, 0, destinations);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ((std::array{links[0].rect.x0, links[0].rect.y0, links[0].rect.x1, links[0].rect.y1}),
              (std::array{100.0, 250.0, 300.0, 400.0}));
}

TEST(DestinationView, ReadsEachFit) {
    const auto n = [](double v) { return Object(v); };
    const auto name = [](const char* s) { return Object(Name{s}); };
    // "fit left top right bottom zoom", "-" where absent.
    const auto shown = [](const View& v) {
        std::string out(fit_name(v.fit));
        for (const auto& x : {v.left, v.top, v.right, v.bottom, v.zoom}) {
            if (!x) {
                out += " -";
                continue;
            }
            // %g prints 10 without decimals and keeps 1.5, and its longest output fits well within
            // 32 bytes.
            char text[32];
            std::snprintf(text, sizeof text, " %g", *x);
            out += text;
        }
        return out;
    };
    // Results follow the order of shown, not the stored one: FitR stores left, bottom, right, top,
    // so 1 2 3 4 comes out as 1 4 3 2. An unknown fit name or an empty array falls back to Fit,
    // and the number after the unknown name is dropped.
    const std::pair<Array, const char*> cases[] = {
        {{name("XYZ"), n(10), n(20), n(1.5)}, "XYZ 10 20 - - 1.5"},
        {{name("XYZ"), Object(Null{}), n(20)}, "XYZ - 20 - - -"},
        {{name("Fit")}, "Fit - - - - -"},
        {{name("FitH"), n(700)}, "FitH - 700 - - -"},
        {{name("FitBH"), Object(Null{})}, "FitBH - - - - -"},
        {{name("FitV"), n(30)}, "FitV 30 - - - -"},
        {{name("FitBV"), n(31)}, "FitBV 31 - - - -"},
        {{name("FitR"), n(1), n(2), n(3), n(4)}, "FitR 1 4 3 2 -"},
        {{name("FitB")}, "FitB - - - - -"},
        {{name("Zoom"), n(3)}, "Fit - - - - -"},
        {{}, "Fit - - - - -"},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(shown(parse_view(stored)), expected);
}

std::string labels_of(int pages, const std::string& labels, const std::map<std::uint32_t, std::string>& objects = {}) {
    Document doc = open_text(linked_pdf(pages, "", objects, labels.empty() ? "" : "/PageLabels " + labels));
    const auto read = read_page_labels(doc);
    // A word of its own keeps a missing result apart from a list of empty labels.
    if (!read) return "null";
    std::string out;
    for (const std::string& label : *read) out += (out.empty() ? "" : " ") + label;
    return out;
}

TEST(PageLabels, NumbersPagesByRange) {
    struct Case {
        const char* name;
        int pages;
        std::string labels;
        std::map<std::uint32_t, std::string> objects;
        std::string expected;
    };
    // A page's number is St, or 1 without it, plus its distance from the key that opens its range:
    // with St 26 at key 2, page 2 is z and page 3 is 27, aa. Pages before the first range get
    // their plain position. Two pages from 9223372036854775806 end exactly on the largest int64. A
    // key that is no integer, a negative key and a value that is no dictionary leave nothing
    // usable, hence null.
    const Case cases[] = {
        {"no PageLabels", 2, "", {}, "null"},
        {"roman front matter, then decimal from 1", 5, "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>", {}, "i ii 1 2 3"},
        {"upper roman, letters with start, prefix only", 6,
         "<< /Nums [0 << /S /R /St 3 >> 2 << /S /a /St 26 >> 4 << /P (Cover) >>] >>", {}, "III IV z aa Cover Cover"},
        {"prefix and start", 3, "<< /Nums [0 << /S /D /P (A-) /St 8 >>] >>", {}, "A-8 A-9 A-10"},
        {"UTF-16 prefix, upper letters", 2, "<< /Nums [0 << /S /A /P <FEFF9644005F> >>] >>", {}, "\xE9\x99\x84_A \xE9\x99\x84_B"},
        {"pages before the first range, unsorted keys", 4, "<< /Nums [3 << /S /R >> 1 << /S /D /St 5 >>] >>", {}, "1 5 6 I"},
        {"through Kids, each node once", 3, "20 0 R",
         {{20, "<< /Kids [21 0 R 22 0 R 20 0 R] >>"}, {21, "<< /Nums [0 << /S /r >>] >>"}, {22, "<< /Nums [2 << /S /D >>] >>"}},
         "i ii 1"},
        {"huge start falls back to digits", 2, "<< /Nums [0 << /S /R /St 9223372036854775806 >>] >>", {},
         "9223372036854775806 9223372036854775807"},
        {"unusable entries", 1, "<< /Nums [(x) << /S /D >> -1 << /S /D >> 0 5] >>", {}, "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(labels_of(c.pages, c.labels, c.objects), c.expected) << c.name;
}

TEST(PageLabels, NumberStyles) {
    struct Case {
        char style;
        std::int64_t value;
        const char* expected;
    };
    // Letters repeat instead of carrying: 53 is letter (53 - 1) % 26 = 0, written (53 - 1) / 26 +
    // 1 = 3 times, so AAA. 833 would take 33 letters and is expected as digits, as is roman 5000,
    // while an unknown style gives an empty string.
    const Case cases[] = {
        {'D', 42, "42"},     {'r', 4, "iv"},       {'R', 1994, "MCMXCIV"}, {'r', 4999, "mmmmcmxcix"},
        {'r', 5000, "5000"}, {'a', 1, "a"},        {'A', 27, "AA"},        {'a', 52, "zz"},
        {'A', 53, "AAA"},    {'a', 833, "833"},    {'x', 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(label_number(c.style, c.value), c.expected) << c.style << c.value;
}

}  // namespace
}  // namespace zoror
