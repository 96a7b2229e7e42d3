#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "pdf_builder.hpp"
#include "writing/encrypt.hpp"
#include "writing/split.hpp"
#include "syntax/token.hpp"

namespace zoror {
namespace {

using ::testing::HasSubstr;
using zoror::testing::build_pdf;
using zoror::testing::PdfSpec;
using zoror::testing::simple_pdf;
using zoror::testing::to_bytes;

Document open_text(const std::string& text) {
    auto doc = open(to_bytes(text));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

Document open_fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/" + name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    return open_text(text);
}

Document reopen(const Bytes& bytes) {
    auto doc = open(bytes);
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// qpdf's verdict on a written file: empty when it finds nothing wrong.
std::string qpdf_problems(const Bytes& bytes) {
    static int serial = 0;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = (dir / ("zoror_split_" + std::to_string(::getpid()) + "_" + std::to_string(serial++))).string();
    {
        std::ofstream out(stem + ".pdf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const int status = std::system(("qpdf --check '" + stem + ".pdf' >'" + stem + ".txt' 2>&1").c_str());
    std::ifstream in(stem + ".txt");
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(stem + ".pdf");
    std::filesystem::remove(stem + ".txt");
    return status == 0 ? std::string() : report.empty() ? "qpdf failed" : report;
}

bool have_qpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

const std::set<std::string> kInherited = {"CropBox", "MediaBox", "Resources", "Rotate"};

// Structural equality across two documents: references are followed on both
// sides, numbers compare with the reader's rounding allowed for, and the keys
// in `skip` are left out of dictionaries at the top level.
class SameObjects {
public:
    SameObjects(Document& a, Document& b) : a_(a), b_(b) {}

    bool operator()(const Object& x, const Object& y, const std::set<std::string>& skip = {}) {
        const auto* rx = std::get_if<ObjectRef>(&x.value());
        const auto* ry = std::get_if<ObjectRef>(&y.value());
        if (rx || ry) {
            const std::pair<ObjectRef, ObjectRef> key{rx ? *rx : ObjectRef{}, ry ? *ry : ObjectRef{}};
            if (rx && ry && !seen_.insert(key).second) return true;
            const auto vx = resolve(a_, x);
            const auto vy = resolve(b_, y);
            // A link to a page or page-tree node that was not copied reads null.
            if (vx && std::holds_alternative<Null>(y.value()) && is_page_or_node(*vx)) return true;
            // So does a reference to a missing object after a merge.
            if (!vx && std::holds_alternative<Null>(y.value())) return true;
            if (!vx || !vy) return !vx && !vy;
            return (*this)(*vx, *vy, skip);
        }
        const auto nx = as_number(x), ny = as_number(y);
        if (nx && ny) return std::abs(*nx - *ny) <= 1e-9 * std::max(1.0, std::abs(*nx));
        if (x.index() != y.index()) return false;
        if (const auto* ax = std::get_if<Array>(&x.value())) {
            const auto& ay = std::get<Array>(y.value());
            if (ax->size() != ay.size()) return false;
            for (std::size_t i = 0; i < ax->size(); ++i)
                if (!(*this)((*ax)[i], ay[i])) return false;
            return true;
        }
        if (const Dictionary* dx = as_dict(x)) {
            const Dictionary& dy = *as_dict(y);
            if (const auto* sx = std::get_if<Stream>(&x.value())) {
                if (sx->data != std::get<Stream>(y.value()).data) return false;
            }
            std::set<std::string> keys;
            for (const auto& [k, v] : *dx) keys.insert(k);
            for (const auto& [k, v] : dy) keys.insert(k);
            for (const std::string& k : keys) {
                if (skip.contains(k) || (k == "Length" && std::holds_alternative<Stream>(x.value()))) continue;
                // A page's Parent and inheritable entries are compared by expect_same_pages.
                if (is_page(x) && (k == "Parent" || kInherited.contains(k))) continue;
                const Object* vx = get(*dx, k);
                const Object* vy = get(dy, k);
                if (!vx || !vy || !(*this)(*vx, *vy)) return false;
            }
            return true;
        }
        return x == y;
    }

private:
    static bool is_page(const Object& object) {
        const Object* type = get(object, "Type");
        return type && as_name(*type) == "Page";
    }

    static bool is_page_or_node(const Object& object) {
        const Object* type = get(object, "Type");
        return type && (as_name(*type) == "Page" || as_name(*type) == "Pages");
    }

    Document& a_;
    Document& b_;
    std::set<std::pair<ObjectRef, ObjectRef>> seen_;
};

// A page attribute as the page sees it: its own, else its nearest ancestor's.
std::optional<Object> effective(Document& doc, const Object& page, const std::string& key) {
    std::optional<Object> node = page;
    for (int depth = 0; node && depth < 64; ++depth) {
        if (const Object* value = get(*node, key)) return *value;
        const Object* parent = get(*node, "Parent");
        if (!parent) break;
        node = resolve(doc, *parent);
    }
    return std::nullopt;
}

enum class Inheritance { kKeptInTree, kCopiedIntoPage };

// Every page of `out` matches the source page at the same position: size,
// rotation, inherited attributes and every object it uses.
void expect_same_pages(Document& source, std::size_t first_index, Document& out,
                       Inheritance inheritance) {
    ASSERT_LE(first_index + out.pages.size(), source.pages.size());
    SameObjects same(source, out);
    for (std::size_t i = 0; i < out.pages.size(); ++i) {
        const Page& from = page_at(source, first_index + i);
        const Page& to = page_at(out, i);
        SCOPED_TRACE("page " + std::to_string(first_index + i + 1));
        EXPECT_EQ(to.width, from.width);
        EXPECT_EQ(to.height, from.height);
        // An extracted page holds the rotation it inherited as its own.
        const auto inherited_rotate = as_integer(effective(source, from.node, "Rotate").value_or(Object{}));
        EXPECT_EQ(to.rotate, inheritance == Inheritance::kCopiedIntoPage ? inherited_rotate.value_or(0) : from.rotate);
        std::set<std::string> skip = kInherited;
        skip.insert("Parent");
        EXPECT_TRUE(same(from.node, to.node, skip));
        for (const std::string& key : kInherited) {
            const auto a = effective(source, from.node, key);
            const auto b = effective(out, to.node, key);
            EXPECT_EQ(a.has_value(), b.has_value()) << key;
            if (a && b) {
                EXPECT_TRUE(same(*a, *b)) << key;
            }
        }
    }
}

// Pages in a deeper tree: attributes on the root and an intermediate node,
// an annotation that points at another page, a named destination array, a
// page held directly in Kids, and a reference to an object that is missing.
std::string tree_pdf() {
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /Resources 10 0 R /Rotate 90 "
                      "/MediaBox [0 0 612 792] /CropBox [10 10 600 780] >>";
    spec.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 400] >>";
    spec.objects[4] = "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R "
                      "<< /Type /Page /Parent 4 0 R /Contents 13 0 R >>] >>";
    spec.objects[5] = "<< /Type /Page /Parent 3 0 R /Contents 11 0 R /Annots [12 0 R] >>";
    spec.objects[6] = "<< /Type /Page /Parent 3 0 R /Contents 13 0 R /Rotate 0 /Dest [5 0 R /Fit] >>";
    spec.objects[7] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 100] /Resources << /XObject << /X 99 0 R >> >> "
                      "/Contents 13 0 R /Tree 2 0 R >>";
    spec.objects[10] = "<< /Font << /F1 14 0 R >> >>";
    spec.objects[11] = "<< /Length 6 >>\nstream\nq 1 w Q\nendstream";
    spec.objects[12] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /Fit] /P 5 3 R >>";
    spec.objects[13] = "<< /Length 15 0 R >>\nstream\nBT ET\nendstream";
    spec.objects[14] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times#20Roman >>";
    spec.objects[15] = "5";
    return build_pdf(spec);
}

// A page object that is a stream, with its size and rotation on the root.
std::string stream_page_pdf() {
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 200] /Rotate 270 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /Length 3 >>\nstream\nabc\nendstream";
    return build_pdf(spec);
}

struct ExtractCase {
    const char* label;
    std::string pdf;
    std::uint32_t first, last;
    std::size_t first_index;  // of the first page expected in the output
    std::size_t pages;        // 0: the range selects nothing
};

TEST(ExtractPages, CopiesTheSelectedPagesWithEverythingTheyUse) {
    const ExtractCase cases[] = {
        {"middle page", simple_pdf(3), 2, 2, 1, 1},
        {"first 0 means from the start", simple_pdf(3), 0, 1, 0, 1},
        {"last beyond the end", simple_pdf(3), 2, 99, 1, 2},
        {"every page", simple_pdf(3), 1, 3, 0, 3},
        {"first after last", simple_pdf(3), 3, 2, 0, 0},
        {"first beyond the end", simple_pdf(3), 4, 9, 0, 0},
        {"inherited from two levels", tree_pdf(), 1, 1, 0, 1},
        {"own Rotate kept, others inherited", tree_pdf(), 2, 2, 1, 1},
        {"pages under different nodes", tree_pdf(), 2, 3, 1, 2},
        {"page held directly in Kids", tree_pdf(), 4, 4, 3, 1},
        {"whole tree", tree_pdf(), 1, 4, 0, 4},
        {"page stored as a stream", stream_page_pdf(), 1, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Document source = open_text(c.pdf);
        Document probe = open_text(c.pdf);
        auto written = extract_pages(probe, c.first, c.last);
        if (c.pages == 0) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), "所选范围没有页面");
            continue;
        }
        ASSERT_TRUE(written) << written.error();
        Document out = reopen(*written);
        ASSERT_EQ(out.pages.size(), c.pages);
        expect_same_pages(source, c.first_index, out, Inheritance::kCopiedIntoPage);
        EXPECT_EQ(*written, *extract_pages(probe, c.first, c.last)) << "same input, same bytes";
    }
}

// Object numbers of the written objects whose Type is `type`.
std::vector<std::uint32_t> objects_of_type(Document& doc, std::string_view type) {
    std::vector<std::uint32_t> found;
    for (const auto& entry : doc.xref) {
        const auto object = get_object(doc, entry.first, 0);
        const Object* value = object ? get(*object, "Type") : nullptr;
        if (value && as_name(*value) == type) found.push_back(entry.first);
    }
    return found;
}

TEST(ExtractPages, LeavesTheSourceTreeAndOtherPagesBehind) {
    Document source = open_text(tree_pdf());
    auto written = extract_pages(source, 1, 1);
    ASSERT_TRUE(written) << written.error();
    Document out = reopen(*written);
    ASSERT_EQ(out.pages.size(), 1u);

    // Visited: page 5, contents 11, annotation 12, resources 10, font 14: n = 5.
    const std::uint32_t n = 5;
    EXPECT_EQ(objects_of_type(out, "Pages"), std::vector<std::uint32_t>{n + 1});
    EXPECT_EQ(objects_of_type(out, "Catalog"), std::vector<std::uint32_t>{n + 2});
    EXPECT_EQ(objects_of_type(out, "Page").size(), 1u);
    EXPECT_EQ(*as_integer(*get(out.trailer, "Size")), n + 3);

    const Object& page = page_at(out, 0).node;
    EXPECT_EQ(*get(page, "Parent"), Object(ObjectRef{n + 1, 0}));
    EXPECT_EQ(page_at(out, 0).rotate, 90);
    EXPECT_EQ(page_at(out, 0).width, 290);  // the inherited CropBox clips the MediaBox
    // The link points at a page that was left out: it reads null, not a dangling
    // number. Its /P names the extracted page under another generation: still that page.
    const auto annots = resolve(out, *get(page, "Annots"));
    const auto link = resolve(out, std::get<Array>(annots->value())[0]);
    EXPECT_EQ(*get(*link, "Dest"), Object(Array{Null{}, Name{"Fit"}}));
    EXPECT_EQ(*get(*link, "P"), Object(ObjectRef{page_at(out, 0).number, 0}));
    EXPECT_THAT(text(*written), HasSubstr("/BaseFont /Times#20Roman"));
    const auto font = resolve(out, *get(*as_dict(*get(*resolve(out, *get(page, "Resources")), "Font")), "F1"));
    EXPECT_EQ(*get(*font, "BaseFont"), Object(Name{"Times Roman"}));
}

// A one-page job on a large file must not read every page of it.
TEST(ExtractPages, ReadsOnlyTheChosenPages) {
    Document source = open_text(simple_pdf(5));
    ASSERT_TRUE(extract_pages(source, 2, 2));
    for (std::size_t i = 0; i < source.pages.size(); ++i) EXPECT_EQ(source.pages[i].page.has_value(), i == 1) << i;
}

TEST(ExtractPages, PageTreeNodeReachedFromAPageIsNotCopied) {
    Document source = open_text(tree_pdf());
    auto written = extract_pages(source, 3, 3);  // page 7 names the root node in /Tree
    ASSERT_TRUE(written) << written.error();
    Document out = reopen(*written);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(*get(page_at(out, 0).node, "Tree"), Object(Null{}));
    EXPECT_EQ(objects_of_type(out, "Pages").size(), 1u);
    EXPECT_EQ(page_at(out, 0).width, 190);  // CropBox [10 10 600 780] clips it
    // The missing XObject 99 keeps a number of its own, written as a free entry.
    const Object* xobject = get(*as_dict(*get(*get(page_at(out, 0).node, "Resources"), "XObject")), "X");
    ASSERT_TRUE(xobject && std::holds_alternative<ObjectRef>(xobject->value()));
    EXPECT_FALSE(get_object(out, std::get<ObjectRef>(xobject->value()).number, 0));
}

// A two-page document with `objects` fetchable objects in all: catalog,
// tree, two pages, then filler objects; page 2 refers to the missing 90 and
// to object 3 with generation 7.
std::string counted_pdf(int objects) {
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 500 500] >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /Rotate 180 >>";
    spec.objects[4] = "<< /Type /Page /Parent 2 0 R /Missing 90 0 R /Prev 3 7 R >>";
    for (int i = 5; i <= objects; ++i) spec.objects[static_cast<std::uint32_t>(i)] = std::to_string(i);
    return build_pdf(spec);
}

TEST(MergeDocuments, ConcatenatesPagesAndRenumbersEachDocument) {
    struct MergeCase {
        const char* label;
        std::vector<std::string> pdfs;
    };
    const MergeCase cases[] = {
        {"two and three pages", {simple_pdf(2), simple_pdf(3)}},
        {"a file with itself", {simple_pdf(2), simple_pdf(2)}},
        {"one file", {tree_pdf()}},
        {"page stored as a stream", {stream_page_pdf(), stream_page_pdf()}},
        {"direct page and inherited attributes", {tree_pdf(), counted_pdf(6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Document> docs;
        std::vector<Document> sources;
        for (const auto& pdf : c.pdfs) {
            docs.push_back(open_text(pdf));
            sources.push_back(open_text(pdf));
        }
        auto merged = merge_documents(docs);
        ASSERT_TRUE(merged) << merged.error();
        Document out = reopen(merged->bytes);
        std::size_t total = 0;
        for (const Document& s : sources) total += s.pages.size();
        EXPECT_EQ(merged->page_count, total);
        ASSERT_EQ(out.pages.size(), total);
        // Check each source's run of pages against a view of the output.
        std::size_t at = 0;
        for (Document& source : sources) {
            Document part = reopen(merged->bytes);
            part.pages.erase(part.pages.begin(), part.pages.begin() + static_cast<std::ptrdiff_t>(at));
            part.pages.resize(source.pages.size());
            expect_same_pages(source, 0, part, Inheritance::kCopiedIntoPage);
            at += source.pages.size();
        }
    }
    std::vector<Document> none;
    EXPECT_EQ(merge_documents(none).error(), "没有文档");
}

TEST(MergeDocuments, ForeignReferencesReadNullAndGenerationsBecomeZero) {
    std::vector<Document> docs;
    docs.push_back(open_text(counted_pdf(10)));
    docs.push_back(open_text(counted_pdf(20)));
    auto merged = merge_documents(docs);
    ASSERT_TRUE(merged) << merged.error();
    Document out = reopen(merged->bytes);
    ASSERT_EQ(out.pages.size(), 4u);
    EXPECT_EQ(page_at(out, 2).rotate, 180);
    // The second document's page 2: a missing object reads null (a free
    // entry) instead of naming object 90 of nothing or an unrelated object,
    // and a reference with generation 7 to its first page names that page's copy.
    const Object& page = page_at(out, 3).node;
    const auto missing = resolve(out, *get(page, "Missing"));
    EXPECT_TRUE(!missing || *missing == Object(Null{}));
    EXPECT_EQ(*get(page, "Prev"), Object(ObjectRef{page_at(out, 2).number, 0}));
    EXPECT_EQ(page_at(out, 3).width, 500);
}

TEST(MergeDocuments, PageHeldDirectlyInKidsBecomesAnObject) {
    std::vector<Document> docs;
    docs.push_back(open_text(tree_pdf()));
    docs.push_back(open_text(simple_pdf(1)));
    auto merged = merge_documents(docs);
    ASSERT_TRUE(merged) << merged.error();
    Document out = reopen(merged->bytes);
    ASSERT_EQ(out.pages.size(), 5u);
    EXPECT_NE(page_at(out, 3).number, 0u);
    EXPECT_NE(page_at(out, 4).number, page_at(out, 3).number);
    EXPECT_EQ(page_at(out, 3).width, 590);  // CropBox [10 10 600 780] within [0 0 612 792]
}

// Objects of `doc` in use but not reached from the trailer's Root and Info.
std::vector<std::uint32_t> unreachable(Document& doc) {
    std::set<std::uint32_t> seen;
    std::vector<Object> pending{*get(doc.trailer, "Root")};
    if (const Object* info = get(doc.trailer, "Info")) pending.push_back(*info);
    while (!pending.empty()) {
        const Object object = std::move(pending.back());
        pending.pop_back();
        if (const auto* ref = std::get_if<ObjectRef>(&object.value())) {
            if (!seen.insert(ref->number).second) continue;
            if (auto target = get_object(doc, ref->number, ref->generation)) pending.push_back(std::move(*target));
        } else if (const auto* array = std::get_if<Array>(&object.value())) {
            pending.insert(pending.end(), array->begin(), array->end());
        } else if (const Dictionary* dict = as_dict(object)) {
            for (const auto& [key, value] : *dict) pending.push_back(value);
        }
    }
    std::vector<std::uint32_t> left;
    for (const auto& [number, entry] : doc.xref)
        if (in_use(entry) && !seen.contains(number)) left.push_back(number);
    return left;
}

// Two pages taking MediaBox, Rotate and Resources (their font) from the
// page-tree root and CropBox from a middle node.
std::string inheriting_pdf() {
    PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 200 300] /Rotate 90 "
                      "/Resources << /Font << /F1 6 0 R >> >> >>";
    spec.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [0 0 200 250] >>";
    spec.objects[4] = "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>";
    spec.objects[5] = "<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Rotate 0 >>";
    spec.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    spec.objects[7] = "<< /Length 35 >>\nstream\nBT /F1 12 Tf 20 200 Td (One) Tj ET\nendstream";
    spec.objects[8] = "<< /Length 35 >>\nstream\nBT /F1 12 Tf 20 200 Td (Two) Tj ET\nendstream";
    spec.objects[9] = "<< /Unused true >>";
    return build_pdf(spec);
}

TEST(WrittenPages, HoldWhatTheyInheritedAndHangFromTheNodeThatListsThem) {
    const std::string source = inheriting_pdf();
    Document plain = open_text(source);
    const std::uint8_t random[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const auto encrypted = encrypt_document(plain, EncryptSettings{"", "owner", true, true, true, random});
    ASSERT_TRUE(encrypted) << encrypted.error();
    const auto merge = [](std::vector<Bytes> inputs) {
        std::vector<Document> docs;
        for (const Bytes& input : inputs) docs.push_back(reopen(input));
        auto merged = merge_documents(docs);
        return merged ? std::expected<Bytes, std::string>(merged->bytes) : std::unexpected(merged.error());
    };
    const Bytes bytes = to_bytes(source);
    struct Case {
        const char* name;
        std::function<std::expected<Bytes, std::string>()> write;
        std::vector<std::int32_t> rotations;  // per output page; sizes are 200 x 250 throughout
    };
    const Case cases[] = {
        {"merge", [&] { return merge({bytes, bytes}); }, {90, 0, 90, 0}},
        {"merge of an encrypted file", [&] { return merge({*encrypted, bytes}); }, {90, 0, 90, 0}},
        {"split", [&] { Document d = open_text(source); return extract_pages(d, 1, 1); }, {90}},
        {"page list", [&] { Document d = open_text(source); const std::uint32_t p[] = {2, 1}; return extract_page_list(d, p); }, {0, 90}},
        {"rotation", [&] { Document d = open_text(source); const PageRotation r[] = {{2, 270}}; return rotate_pages(d, r); }, {90, 270}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = c.write();
        ASSERT_TRUE(written) << written.error();
        Document out = reopen(*written);
        ASSERT_EQ(out.pages.size(), c.rotations.size());
        EXPECT_EQ(get(out.trailer, "Encrypt"), nullptr);
        EXPECT_EQ(unreachable(out), std::vector<std::uint32_t>{});
        for (std::size_t i = 0; i < out.pages.size(); ++i) {
            SCOPED_TRACE(i);
            const Page& page = page_at(out, i);
            EXPECT_EQ((std::array{page.width, page.height}), (std::array{200.0, 250.0}));
            EXPECT_EQ(page.rotate, c.rotations[i]);
            // Held by the page itself, as a reader that builds the tree from the root sees it.
            for (const char* key : {"MediaBox", "CropBox", "Rotate", "Resources"}) EXPECT_NE(get(page.node, key), nullptr) << key;
            const auto parent = resolve(out, *get(page.node, "Parent"));
            ASSERT_TRUE(parent);
            const Object* kids = get(*parent, "Kids");
            ASSERT_TRUE(kids && std::holds_alternative<Array>(kids->value()));
            EXPECT_TRUE(std::ranges::count(std::get<Array>(kids->value()), Object(ObjectRef{page.number, 0})) == 1);
        }
        if (have_qpdf()) EXPECT_EQ(qpdf_problems(*written), "");
    }
}

// A damaged file whose page object reads differently once the file has been
// rebuilt (a later, broken copy of it wins): the merge keeps the page it listed.
// Saved fuzz inputs whose listed pages once went missing from a merge.
TEST(MergeDocuments, KeepsEveryListedPage) {
    const struct {
        const char* file;
        bool repaired;
        std::size_t pages;
    } cases[] = {
        // Its table leaves out page 7: the walk finds fewer pages than the
        // root counts, and the file is rebuilt at open.
        {"page-unreadable-after-repair.pdf", true, 4},
        // Node 4 is listed twice: once as a node, once among node 3's kids,
        // whose Counts add up and are trusted; there its first page stands in.
        {"node-listed-twice-under-vouched-counts.pdf", true, 4},
        // Listed kid 6 reads as a node without Kids: a blank page keeps its place.
        {"listed-kid-an-empty-node.pdf", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string(ZOROR_FUZZ_CORPUS) + "/merge/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << "saved input missing";
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<Document> docs;
        docs.push_back(open_text(text));
        EXPECT_EQ(docs[0].repaired, c.repaired);
        ASSERT_EQ(docs[0].pages.size(), c.pages);
        auto merged = merge_documents(docs);
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(merged->page_count, c.pages);
        EXPECT_EQ(reopen(merged->bytes).pages.size(), c.pages);
    }
}

std::vector<std::string> debian_made_fixtures() {
    return {"split_gs_three_pages.pdf", "split_qpdf_rotated.pdf", "split_mutool_one_page.pdf"};
}

TEST(SplitOutputs, PassQpdfCheck) {
    ASSERT_TRUE(have_qpdf()) << "qpdf is not installed (scripts/install-deps.sh installs it)";
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"simple", simple_pdf(3)}, {"tree", tree_pdf()}, {"counted", counted_pdf(8)}};
    for (const auto& name : debian_made_fixtures()) {
        std::ifstream in(std::string(ZOROR_FIXTURES) + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name << " is missing";
        inputs.emplace_back(name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    for (const auto& [name, pdf] : inputs) {
        SCOPED_TRACE(name);
        Document doc = open_text(pdf);
        const auto count = static_cast<std::uint32_t>(doc.pages.size());
        for (std::uint32_t k = 1; k <= count; ++k) {
            auto written = extract_pages(doc, k, k);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(qpdf_problems(*written), "") << "page " << k;
        }
        auto all = extract_pages(doc, 1, count);
        EXPECT_EQ(qpdf_problems(*all), "") << "all pages";
    }
    std::vector<Document> docs;
    for (const auto& [name, pdf] : inputs) docs.push_back(open_text(pdf));
    auto merged = merge_documents(docs);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(qpdf_problems(merged->bytes), "") << "merge of every input";
}

TEST(SplitOutputs, DebianMadeFilesRoundTrip) {
    for (const auto& name : debian_made_fixtures()) {
        SCOPED_TRACE(name);
        Document source = open_fixture(name);
        ASSERT_FALSE(source.pages.empty());
        Document doc = open_fixture(name);
        const auto count = static_cast<std::uint32_t>(source.pages.size());
        auto last = extract_pages(doc, count, count);
        ASSERT_TRUE(last) << last.error();
        Document out = reopen(*last);
        expect_same_pages(source, count - 1, out, Inheritance::kCopiedIntoPage);

        std::vector<Document> docs;
        docs.push_back(open_fixture(name));
        docs.push_back(open_fixture(name));
        auto merged = merge_documents(docs);
        ASSERT_TRUE(merged) << merged.error();
        Document twice = reopen(merged->bytes);
        ASSERT_EQ(twice.pages.size(), 2 * count);
        twice.pages.resize(count);
        expect_same_pages(source, 0, twice, Inheritance::kCopiedIntoPage);
    }
}

}  // namespace
}  // namespace zoror
