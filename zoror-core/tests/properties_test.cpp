/*
 * Checks that document properties survive being written into a PDF, either appended to the
 * original bytes or as a full rewrite. Small PDFs are built in memory, opened, saved with new
 * properties and opened again; where the tools exist, qpdf and pdfinfo judge the same output
 * independently. The remaining tests cover refusals with their messages, a folder of fuzzer
 * inputs, and the conversion between PDF and ISO dates on which the date fields depend.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "oracle.hpp"
#include "pdf_builder.hpp"
#include "writing/properties.hpp"

namespace zoror {
namespace {

using zoror::testing::run_tool;
using zoror::testing::simple_pdf;
using zoror::testing::to_bytes;

// Records a failure but still returns an empty Document, since a helper that returns a value
// cannot use ASSERT. The calling test then goes on with no pages or properties, so further
// expectations may fail after the first.
Document opened(const Bytes& bytes) {
    auto doc = open(bytes);
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// The same small file as qpdf writes it with cross-reference and object streams.
Bytes with_xref_stream(const Bytes& bytes) {
    // The PDF is binary, so it travels through the captured output as base64 on a single line.
    const auto out = run_tool(bytes, "qpdf --object-streams=generate {} - | base64 -w0");
    const std::string text = out.output;
    Bytes decoded;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
        // Skips padding and any other character outside the alphabet; bits left over at the end
        // are never emitted.
        if (at == std::string_view::npos) continue;
        buffer = buffer << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        // A byte is emitted as soon as 8 bits are waiting: "TWFu" gives nothing after T, then one
        // byte each after W, F and u, with 4, 2 and 0 bits left. Older bits stay in the buffer,
        // but the cast to a byte drops them.
        if (bits >= 8) decoded.push_back(static_cast<std::uint8_t>(buffer >> (bits -= 8)));
    }
    return decoded;
}

TEST(WriteProperties, BothWaysReadBackInPopplerQpdfAndOurselves) {
    if (!zoror::testing::have_tool("qpdf") || !zoror::testing::have_tool("pdfinfo")) GTEST_SKIP() << "no qpdf/poppler";
    const Bytes classic = to_bytes(simple_pdf(2, "Old title"));
    // The values are chosen to strain the encodings: a title outside Latin-1, an author with
    // characters XML must escape, and one date with an offset beside one in UTC.
    const DocumentProperties wanted{"新的标题", "Ann & Bo <x>", "Subject", "k1, k2", "Writer", "TamsikPDF",
                                    "2024-05-01T08:30:00+08:00", "2026-12-18T10:00:00Z"};
    const struct {
        const char* what;
        Bytes source;
        PropertiesSave how;
    } cases[] = {
        {"classic table, quick", classic, PropertiesSave::incremental},
        {"classic table, rewritten", classic, PropertiesSave::rewrite},
        {"cross-reference stream, quick", with_xref_stream(classic), PropertiesSave::incremental},
        {"cross-reference stream, rewritten", with_xref_stream(classic), PropertiesSave::rewrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty source means the conversion through qpdf produced nothing.
        ASSERT_FALSE(c.source.empty());
        Document doc = opened(c.source);
        auto written = write_properties(doc, wanted, c.how);
        ASSERT_TRUE(written) << written.error();
        // The size assertion must come first, because std::equal reads as many bytes from the
        // output as the source has.
        if (c.how == PropertiesSave::incremental) {
            // Signed bytes stay as they were: the update only follows them.
            ASSERT_GT(written->size(), c.source.size());
            EXPECT_TRUE(std::equal(c.source.begin(), c.source.end(), written->begin()));
        }
        const auto check = run_tool(*written, "qpdf --check {}");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        // pdfinfo prints dates in local time, so the zone is fixed: 08:30 at +08:00 has to appear
        // as 00:30 UTC.
        const auto info = run_tool(*written, "TZ=UTC pdfinfo {}");
        for (const char* line : {"Title:           新的标题", "Author:          Ann & Bo <x>", "Subject:         Subject",
                                 "Keywords:        k1, k2", "Creator:         Writer", "Producer:        TamsikPDF",
                                 "CreationDate:    Wed May  1 00:30:00 2024 UTC", "ModDate:         Fri Dec 18 10:00:00 2026 UTC",
                                 "Pages:           2"})
            EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
        // The Info dictionary and the XMP packet are separate copies of the properties, so each is
        // checked. Here the author appears with its & and angle brackets escaped.
        const auto xmp = run_tool(*written, "pdfinfo -meta {}");
        for (const char* element : {"<rdf:li xml:lang=\"x-default\">新的标题</rdf:li>", "<rdf:li>Ann &amp; Bo &lt;x&gt;</rdf:li>",
                                    "<pdf:Keywords>k1, k2</pdf:Keywords>", "<xmp:CreateDate>2024-05-01T08:30:00+08:00</xmp:CreateDate>"})
            EXPECT_NE(xmp.output.find(element), std::string::npos) << element << "\n" << xmp.output;
        Document again = opened(*written);
        const DocumentProperties read = read_properties(again);
        EXPECT_EQ(read.title, wanted.title);
        EXPECT_EQ(read.author, wanted.author);
        EXPECT_EQ(read.created, wanted.created);
        EXPECT_EQ(read.modified, wanted.modified);
        EXPECT_EQ(again.pages.size(), 2u);
    }
}

TEST(WriteProperties, EmptyFieldsAreLeftOutAndAPdfaClaimStays) {
    zoror::testing::PdfSpec spec;
    // The claim is given as attributes here, while the written packet is expected to carry it as
    // elements, so it has to be understood and not just copied.
    const std::string xmp = "<x:xmpmeta><rdf:Description pdfaid:part=\"2\" pdfaid:conformance=\"B\"/></x:xmpmeta>";
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    // Length counts the XMP text alone, without the line breaks around it.
    spec.objects[4] = "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream";
    spec.objects[5] = "<< /Title (Old) /Author (Someone) >>";
    spec.trailer = "<< /Root 1 0 R /Info 5 0 R >>";
    for (PropertiesSave how : {PropertiesSave::incremental, PropertiesSave::rewrite}) {
        Document doc = opened(to_bytes(zoror::testing::build_pdf(spec)));
        // Every field except the title is empty, so the old author must disappear and not be
        // carried over.
        auto written = write_properties(doc, DocumentProperties{.title = "New"}, how);
        ASSERT_TRUE(written) << written.error();
        Document again = opened(*written);
        const DocumentProperties read = read_properties(again);
        EXPECT_EQ(read.title, "New");
        EXPECT_EQ(read.author, "");
        const std::string json = properties_json(again);
        EXPECT_NE(json.find("\"xmp\":true"), std::string::npos);
        // The raw bytes are searched, so the packet has to be stored uncompressed, with part
        // directly before conformance.
        const std::string text(written->begin(), written->end());
        EXPECT_NE(text.find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
    }
}

TEST(WriteProperties, RefusesWhatItCannotWriteFaithfully) {
    const Bytes plain = to_bytes(simple_pdf(1));
    const struct {
        DocumentProperties properties;
        PropertiesSave how;
        const char* message;
    } cases[] = {
        {{.created = "2024-13-01"}, PropertiesSave::rewrite, "日期格式无效：2024-13-01"},
        {{.modified = "yesterday"}, PropertiesSave::incremental, "日期格式无效：yesterday"},
    };
    for (const auto& c : cases) {
        Document doc = opened(plain);
        auto written = write_properties(doc, c.properties, c.how);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.message);
    }
    // A repaired file has no trustworthy end to append to.
    std::string damaged = simple_pdf(1);
    // "startxref\n" is 10 characters long, so this overwrites the first digit of the last
    // cross-reference offset. The file keeps its length, but the offset now points elsewhere and
    // opening has to rebuild the table.
    damaged.replace(damaged.rfind("startxref\n") + 10, 1, "9");
    Document doc = opened(to_bytes(damaged));
    ASSERT_TRUE(doc.repaired);
    EXPECT_EQ(write_properties(doc, {.title = "x"}, PropertiesSave::incremental).error(),
              "文件结构已损坏，不能快速保存，请选择完整重写");
    // Uses the same Document again: the refusal above must leave it fit for a rewrite.
    EXPECT_TRUE(write_properties(doc, {.title = "x"}, PropertiesSave::rewrite));
}

// Files the fuzzer found: both ways of saving give a file that opens with
// the new title, or a message (a fetch that rebuilt the table while every
// object was being copied once read freed memory).
TEST(WriteProperties, FuzzerFindsStayFixed) {
    const std::filesystem::path dir = std::filesystem::path(ZOROR_FUZZ_CORPUS) / "properties";
    // Throws if the directory does not exist, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (PropertiesSave how : {PropertiesSave::incremental, PropertiesSave::rewrite}) {
            // Opened afresh for each way of saving, so nothing the first save did to the document
            // reaches the second. Input that does not open, or that is refused on writing, is an
            // accepted outcome.
            auto doc = open(bytes);
            if (!doc) continue;
            auto written = write_properties(*doc, {.title = "T"}, how);
            if (!written) continue;
            Document again = opened(*written);
            EXPECT_EQ(read_properties(again).title, "T") << entry.path();
        }
    }
}

TEST(PdfDates, ConvertBothWays) {
    // A missing zone stays missing in the ISO form, and a missing time becomes midnight.
    const struct {
        const char* pdf;
        const char* iso;
    } pairs[] = {
        {"D:20240501083000+08'00'", "2024-05-01T08:30:00+08:00"},
        {"D:20240501083000-05'30'", "2024-05-01T08:30:00-05:30"},
        {"D:20261218100000Z", "2026-12-18T10:00:00Z"},
        {"D:20240501", "2024-05-01T00:00:00"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(iso_date(p.pdf), p.iso) << p.pdf;
        // The way back is compared as ISO text, so a date without a time need not regain its short
        // PDF spelling.
        EXPECT_EQ(iso_date(*pdf_date(p.iso)), p.iso) << p.iso;
    }
    // A date alone stays short, while a time without seconds gets 00 and a space may stand in for
    // the T.
    EXPECT_EQ(pdf_date("2024-05-01"), "D:20240501");
    EXPECT_EQ(pdf_date("2024-05-01 08:30"), "D:202405010830" "00");
    // Missing month and day count as the first, so a year alone means 1 January at midnight.
    EXPECT_EQ(iso_date("D:2024"), "2024-01-01T00:00:00");
    // One-digit parts, day 32, hour 24 and an offset without two-digit hours are each refused.
    for (const char* bad : {"2024-5-1", "2024-05-32", "2024-05-01T24:00", "2024-05-01T08:30+8"})
        EXPECT_EQ(pdf_date(bad), std::nullopt) << bad;
    EXPECT_EQ(iso_date("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace zoror
