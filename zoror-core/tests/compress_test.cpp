/*
 * Runs compress_document over fixture and hand-built PDFs and checks the result with outside
 * programs as well as the project's own reader. Helpers at the top build source files as strings,
 * put bytes into temporary files and capture command output. The tests open a source, compress it
 * and then open the result again. The first one compares source and output as qpdf, pdftotext and
 * pdfinfo see them; the later ones look into the reopened document for merged streams, leftover
 * filters and picture sizes. The last checks that picture settings out of range are refused.
 */
#include "writing/compress.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "codecs/filters.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::build_pdf;
using testing::to_bytes;

// The stream's state is not checked, so a fixture that cannot be read comes back as empty bytes
// and shows up later, when the test fails to open it as a document.
Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The exit status is dropped and a failed popen gives an empty string, so callers judge a command
// by its text. Commands end in 2>&1 where error messages should be part of that text.
std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Owns one file on disk for as long as the object lives. The name joins process id and tag, so
// test processes running side by side do not collide, but two objects alive in one process need
// different tags, as "in" and "out" below.
class TempFile {
public:
    TempFile(const Bytes& bytes, const std::string& tag)
        : path_(std::filesystem::temp_directory_path() /
                ("zoror_compress_" + std::to_string(getpid()) + "_" + tag + ".pdf")) {
        // The stream is a temporary that dies at the end of this statement, which flushes and
        // closes the file. A command started afterwards therefore sees all the bytes.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    // Single quotes keep the shell behind popen from splitting the path at spaces.
    std::string quoted() const { return "'" + path_.string() + "'"; }

private:
    std::filesystem::path path_;
};

// "Page    1 size: 612 x 792 pts (letter)" lines and the page count.
std::string page_sizes(const std::string& pdfinfo) {
    std::string out;
    // A dot does not match a line break here, so each match stops at the end of its line. Other
    // pdfinfo lines, such as the file size, rightly differ between source and output and are left
    // out.
    static const std::regex line(R"((Pages:.*|Page +\d+ size:.*|Page +\d+ rot:.*))");
    for (std::sregex_iterator it(pdfinfo.begin(), pdfinfo.end(), line), end; it != end; ++it) out += it->str() + "\n";
    return out;
}

// Searches the raw bytes, so a name inside a compressed stream is not found. The search resumes
// one byte after each hit, so overlapping hits count: "aa" occurs twice in "aaa".
std::size_t count_of(const Bytes& bytes, std::string_view text) {
    std::size_t n = 0;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (auto at = all.find(text); at != std::string_view::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

std::string deflated(std::string_view text) {
    // compressBound gives the worst-case size for the buffer; compress2 then overwrites size with
    // the bytes really written, and the resize cuts off the unused tail. Without that cut,
    // stream_object would count the padding in /Length.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 1);
    out.resize(size);
    return out;
}

// /Length covers the data alone, not the line break put before endstream. The form "0 0 1 rg 0 0
// 50 50 re f" below gets /Length 23.
std::string stream_object(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page showing text from an uncompressed content stream and a form drawn
// twice; the form's bytes are stored twice (two objects), an unreferenced
// stream sits beside them, and a hex-encoded stream carries more text.
std::string wasteful_pdf() {
    std::string content;
    // Rows run down from y = 760 in steps of 11 to 760 - 11 * 59 = 111, so all 60 stay on the 792
    // point page. Their sameness leaves a lot for compression to gain.
    for (int i = 0; i < 60; ++i) content += "BT /F1 9 Tf 40 " + std::to_string(760 - 11 * i) + " Td (Row " + std::to_string(i) + " of a table of repeated rows) Tj ET\n";
    content += "q 1 0 0 1 300 100 cm /A Do Q q 1 0 0 1 400 100 cm /B Do Q\n";
    const std::string form = "0 0 1 rg 0 0 50 50 re f";
    std::string hex;
    // Taking the characters as unsigned keeps the shift from yielding a negative index. 'B' is
    // 0x42 and becomes "42".
    for (unsigned char c : std::string("BT /F1 9 Tf 300 50 Td (Hex encoded words) Tj ET\n")) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 9 0 R]"
                      " /Resources << /Font << /F1 5 0 R >> /XObject << /A 6 0 R /B 7 0 R >> >> >>";
    spec.objects[4] = stream_object("", content);
    spec.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    spec.objects[6] = stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", form);
    // Must stay byte for byte equal to object 6, dictionary included: the test for identical
    // streams expects /A and /B to end up on one object.
    spec.objects[7] = stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", form);
    spec.objects[8] = stream_object("/Filter /FlateDecode", deflated(std::string(20000, 'x')));  // unused
    spec.objects[9] = stream_object("/Filter /ASCIIHexDecode", hex);
    // Reached through /Info in the trailer, not from the page tree. The title has to survive,
    // since the reader's title is compared before and after.
    spec.objects[10] = "<< /Title (Wasteful) /Producer (a test) >>";
    spec.trailer = "<< /Root 1 0 R /Info 10 0 R >>";
    return build_pdf(spec);
}

// A photograph-like RGB picture of 600 x 400 samples (Flate with the PNG
// "Up" predictor) drawn 144 x 96 points large.
std::string picture_pdf() {
    std::string rows;
    for (int y = 0; y < 400; ++y) {
        // Each row starts with its PNG filter type, 2 for "Up", so a row takes 1 + 600 * 3 = 1801
        // bytes before deflating.
        rows += '\2';
        for (int x = 0; x < 600; ++x)
            for (int c = 0; c < 3; ++c) {
                // The wave stays within 128 +/- 90, that is 38 to 218, so samples never wrap.
                const int value = 128 + int(90 * std::sin((x * (c + 1) + y * 2) * 0.02) * std::cos(y * 0.015));
                // Recomputes the sample one row up with the same formula; the two must be changed
                // together. The first row has nothing above it, which counts as 0: 128 + -128 = 0,
                // so the sample 128 at x = 0 is stored as 128. Negative differences wrap modulo
                // 256 in the cast, and the predictor undoes that by adding modulo 256.
                const int above = 128 + (y ? int(90 * std::sin((x * (c + 1) + (y - 1) * 2) * 0.02) * std::cos((y - 1) * 0.015)) : -128);
                rows += static_cast<char>(static_cast<std::uint8_t>(value - above));
            }
    }
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
                      " /Resources << /XObject << /Im 5 0 R >> >> >>";
    // The matrix stretches the unit square to 144 x 96 points, which is 2 inches wide. 600 samples
    // over 2 inches make 300 dpi, so a ceiling of 150 halves both sides.
    spec.objects[4] = stream_object("", "q 144 0 0 96 20 20 cm /Im Do Q");
    spec.objects[5] = stream_object("/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceRGB"
                                    " /BitsPerComponent 8 /Filter /FlateDecode"
                                    " /DecodeParms << /Predictor 12 /Colors 3 /Columns 600 >>",
                                    deflated(rows));
    return build_pdf(spec);
}

// An empty password opens the source without one, and empty options leave pictures lossless.
// ImageRecompression takes the quality first and the dpi ceiling second.
struct Case {
    const char* name;
    Bytes source;
    std::string password;
    CompressOptions options;
};

std::vector<Case> cases() {
    return {
        {"ghostscript, three pages", read_fixture("split_gs_three_pages.pdf"), "", {}},
        {"mutool", read_fixture("split_mutool_one_page.pdf"), "", {}},
        {"qpdf, rotated pages", read_fixture("split_qpdf_rotated.pdf"), "", {}},
        {"AES-256 with a password", read_fixture("encrypted/aes_256_pw.pdf"), "userpw", {}},
        {"RC4, objects of other generations", read_fixture("encrypted/rc4_128_generations.pdf"), "", {}},
        {"duplicates, orphans, plain and hex streams", to_bytes(wasteful_pdf()), "", {}},
        {"picture, lossless", to_bytes(picture_pdf()), "", {}},
        {"picture at 150 dpi", to_bytes(picture_pdf()), "", {ImageRecompression{60, 150}}},
    };
}

// Other readers take the output for the source: qpdf finds nothing wrong,
// pdftotext reads the same text, pdfinfo the same pages; so does our reader.
TEST(Compress, OutputsReadAsTheSourceInOtherReaders) {
    // Checked first because a missing pdftotext would print the same shell error for source and
    // output, and the comparison of the two would pass.
    ASSERT_EQ(std::system("command -v qpdf >/dev/null && command -v pdftotext >/dev/null && command -v pdfinfo >/dev/null"), 0)
        << "qpdf and poppler-utils are needed (scripts/install-deps.sh)";
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto doc = open(c.source, c.password);
        ASSERT_TRUE(doc) << doc.error();
        const auto out = compress_document(*doc, c.options);
        ASSERT_TRUE(out) << out.error();
        // Strictly smaller: handing back the source unchanged would fail here.
        EXPECT_LT(out->size(), c.source.size());
        EXPECT_EQ(count_of(*out, "/Encrypt"), 0u);

        TempFile before(c.source, "in"), after(*out, "out");
        // The password goes to the commands that read the source. The output is read without one,
        // which shows that it is no longer encrypted.
        const std::string pw = c.password.empty() ? "" : " -upw " + c.password;
        const std::string check = run("qpdf --check " + after.quoted() + " 2>&1");
        EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
        EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
        EXPECT_EQ(run("pdftotext" + pw + " " + before.quoted() + " - 2>&1"), run("pdftotext " + after.quoted() + " - 2>&1"));
        // The page range makes pdfinfo print size and rotation page by page instead of for the
        // first page alone; 999 is well above the page count of the sources.
        const std::string sizes = page_sizes(run("pdfinfo -f 1 -l 999" + pw + " " + before.quoted() + " 2>&1"));
        // If pdfinfo failed on both files, both filtered texts would be empty and compare equal.
        // This line catches that.
        EXPECT_FALSE(sizes.empty());
        EXPECT_EQ(sizes, page_sizes(run("pdfinfo -f 1 -l 999 " + after.quoted() + " 2>&1")));

        auto reopened = open(*out);
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(reopened->pages.size(), doc->pages.size());
        EXPECT_EQ(reopened->title, doc->title);
    }
}

TEST(Compress, DropsWhatNothingUsesAndWritesIdenticalStreamsOnce) {
    const Bytes source = to_bytes(wasteful_pdf());
    auto doc = open(source);
    ASSERT_TRUE(doc);
    const auto out = compress_document(*doc);
    ASSERT_TRUE(out);
    auto reopened = open(*out);
    ASSERT_TRUE(reopened);
    // Catalog, page tree, page, two content streams, font, one form, info:
    // eight objects besides the object and cross-reference streams.
    std::size_t streams = 0, forms = 0;
    // Walks the cross-reference table rather than the page tree, so a stream that nothing refers
    // to is counted too.
    for (const auto& [number, entry] : reopened->xref) {
        if (!in_use(entry)) continue;
        auto object = get_object(*reopened, number, 0);  // the cross-reference stream reads as absent
        if (!object || !std::holds_alternative<Stream>(object->value())) continue;
        ++streams;
        const Object* subtype = get(*object, "Subtype");
        if (subtype && as_name(*subtype) == "Form") ++forms;
    }
    EXPECT_EQ(forms, 1u);
    EXPECT_EQ(streams, 3u + 1u);  // two contents, one form; one object stream
    const Object* page_resources = as_dict(page_at(*reopened, 0).resources) ? &page_at(*reopened, 0).resources : nullptr;
    ASSERT_TRUE(page_resources);
    const Object* xobjects = resolve_view(*reopened, *get(*page_resources, "XObject"));
    ASSERT_TRUE(xobjects);
    // Compares the two entries as stored, without resolving them. Equal references prove that one
    // object serves both names, whereas resolved contents would also match for two separate
    // copies.
    EXPECT_EQ(*get(*xobjects, "A"), *get(*xobjects, "B"));
}

// Stream data comes out of the document decrypted: a Crypt stage would
// name a crypt filter the unencrypted output does not have.
TEST(Compress, LeavesNoCryptStageBehind) {
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
                      " /Resources << /Font << /F1 5 0 R >> >> >>";
    // /DecodeParms runs parallel to /Filter: the dictionary belongs to the Crypt stage and null to
    // the hex stage. The word Crypt in the page text is hidden in hex digits, so the raw search
    // below does not trip over it in that form.
    spec.objects[4] = stream_object("/Filter [/Crypt /ASCIIHexDecode] /DecodeParms [<< /Name /Identity >> null]",
                                    "4254202F4631203132205466203130203130305464202843727970742920546A204554>");
    spec.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    auto doc = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(doc);
    const auto out = compress_document(*doc);
    ASSERT_TRUE(out);
    EXPECT_EQ(count_of(*out, "Crypt"), 0u);
    auto reopened = open(*out);
    ASSERT_TRUE(reopened);
    const auto contents = get(page_at(*reopened, 0).node, "Contents");
    ASSERT_TRUE(contents);
    const Object* stream = resolve_view(*reopened, *contents);
    ASSERT_TRUE(stream && std::holds_alternative<Stream>(stream->value()));
    const auto& s = std::get<Stream>(stream->value());
    // Dropping the Crypt stage must leave the other filters matched to the data, so the stream is
    // decoded with its own new dictionary and compared with the text the hex digits spell.
    const auto decoded = decode_stream(s.dict, s.data);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "BT /F1 12 Tf 10 100Td (Crypt) Tj ET");
}

TEST(Compress, PicturesShrinkToTheirDrawnSizeAtTheCeilingOnlyWhenAsked) {
    // Expected sizes follow from the drawn size: 144 / 72 * 150 = 300 and 96 / 72 * 150 = 200. At
    // 600 dpi the same sum gives 1200 x 800, more than the 600 x 400 samples there are, so the
    // picture is not enlarged.
    const struct {
        const char* name;
        CompressOptions options;
        std::int64_t width, height;
        const char* filter;
    } image_cases[] = {
        {"lossless keeps the samples", {}, 600, 400, "FlateDecode"},
        {"150 dpi of 144 x 96 points", {ImageRecompression{60, 150}}, 300, 200, "DCTDecode"},
        {"above the samples: kept in size", {ImageRecompression{80, 600}}, 600, 400, "DCTDecode"},
    };
    const Bytes source = to_bytes(picture_pdf());
    for (const auto& c : image_cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(source);
        ASSERT_TRUE(doc);
        const auto out = compress_document(*doc, c.options);
        ASSERT_TRUE(out) << out.error();
        TempFile file(*out, "picture");
        const std::string list = run("pdfimages -list " + file.quoted() + " 2>&1");
        // The " +" between the numbers accepts whatever column padding pdfimages uses.
        const std::string expected_size = std::to_string(c.width) + " +" + std::to_string(c.height);
        // Matches the columns for type, width, height, colour, components, bits and encoding.
        // pdfimages writes "jpeg" for DCTDecode data and "image" for Flate.
        EXPECT_TRUE(std::regex_search(list, std::regex(" image +" + expected_size + " +rgb +3 +8 +" +
                                                       (c.filter == std::string("DCTDecode") ? "jpeg" : "image"))))
            << list;
        auto reopened = open(*out);
        ASSERT_TRUE(reopened);
        const Object& resources = page_at(*reopened, 0).resources;
        const Object* xobjects = resolve_view(*reopened, *get(resources, "XObject"));
        const Object* image = resolve_view(*reopened, *get(*xobjects, "Im"));
        ASSERT_TRUE(image);
        EXPECT_EQ(as_integer(*get(*image, "Width")), c.width);
        EXPECT_EQ(as_name(*get(*image, "Filter")), c.filter);
    }
}

TEST(Compress, RefusesPictureSettingsOutOfRange) {
    // The source has text and forms but no picture, so these cases also show that settings are
    // checked even when there is nothing to apply them to. Qualities 0 and 101 lie on either side
    // of the usual 1 to 100 scale.
    const struct {
        const char* name;
        std::string file;
        CompressOptions options;
        const char* message;
    } failures[] = {
        {"quality 0", wasteful_pdf(), {ImageRecompression{0, 150}}, "图像压缩参数无效"},
        {"quality 101", wasteful_pdf(), {ImageRecompression{101, 150}}, "图像压缩参数无效"},
        {"dpi 10", wasteful_pdf(), {ImageRecompression{75, 10}}, "图像压缩参数无效"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto doc = open(to_bytes(c.file));
        ASSERT_TRUE(doc);
        const auto out = compress_document(*doc, c.options);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.message);
    }
}

}  // namespace
}  // namespace zoror
