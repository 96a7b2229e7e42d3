/*
 * Pins down the exact bytes the writer produces, first for single objects and then for whole
 * documents with their cross-reference table. One test closes the loop by feeding written objects
 * to parse_object_body and comparing what comes back. The helpers text and bytes move between
 * literals and Bytes one byte at a time, so no character conversion can hide a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "writing/split.hpp"

namespace zoror {
namespace {

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
// A literal is cut at its first NUL on the way to string_view, so the rows that need a NUL build
// their Bytes from numbers or iterators instead.
Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Lets a row list its entries in any order. The writer puts them out by key, so {"AB", "A"} comes
// out with A first.
Object dict(std::initializer_list<std::pair<const std::string, Object>> entries) {
    return Dictionary(entries);
}

// The expected text is a std::string and not a char pointer, so it can hold a NUL: the raw bytes
// row passes its length, 6, explicitly.
struct SerializeCase {
    const char* label;
    Object object;
    std::string expected;
};

// Reals are written without an exponent, and whole ones without a point. Names escape '#',
// delimiters, space, control bytes and bytes from 0x7F up as '#' with two uppercase hex digits,
// while '!' and '~' stay. A stream's Length comes from its data: 10 turns into 12 for twelve
// bytes, a reference is replaced by the number, and a missing one is added.
TEST(SerializeObject, WritesEachKind) {
    const SerializeCase cases[] = {
        {"null", Null{}, "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"integer", std::int64_t{-42}, "-42"},
        {"zero", std::int64_t{0}, "0"},
        {"min integer", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"integral real", 1.0, "1"},
        {"two", 2.0, "2"},
        {"half", 0.5, "0.5"},
        {"page width", 595.28, "595.28"},
        {"negative real", -12.5, "-12.5"},
        {"ten to the 20", 1e20, "100000000000000000000"},
        {"ten to the 23", 1e23, "100000000000000000000000"},
        {"millionth", 0.000001, "0.000001"},
        {"ten to the -7", 1e-7, "0.0000001"},
        {"small with digits", -1.5e-7, "-0.00000015"},
        {"large with digits", 1.25e17, "125000000000000000"},
        {"not a number", std::nan(""), "0"},
        {"infinity", std::numeric_limits<double>::infinity(), "0"},
        {"escaped string", String{bytes("x(y)\\\n")}, "(x\\(y\\)\\\\\\n)"},
        {"cr and tab", String{bytes("a\rb\tc")}, "(a\\rb\\tc)"},
        {"bytes kept raw", String{Bytes{0x00, 0x08, 0x0C, 0xFF}}, std::string("(\0\x08\x0C\xFF)", 6)},
        {"empty string", String{}, "()"},
        {"plain name", Name{"Type"}, "/Type"},
        {"empty name", Name{""}, "/"},
        {"name with spaces", Name{"Times New Roman"}, "/Times#20New#20Roman"},
        {"name with number sign", Name{"A#B"}, "/A#23B"},
        {"name with delimiters", Name{"a/b(c)<d>[e]{f}%g"}, "/a#2Fb#28c#29#3Cd#3E#5Be#5D#7Bf#7D#25g"},
        {"name with control and high bytes", Name{std::string("\x01\x7F\xE9~!", 5)}, "/#01#7F#E9~!"},
        {"empty array", Array{}, "[]"},
        {"array", Array{std::int64_t{1}, Null{}, String{bytes("a")}, Array{}}, "[1 null (a) []]"},
        {"empty dictionary", Dictionary{}, "<<>>"},
        {"dictionary in key order",
         dict({{"Type", Name{"Pages"}},
               {"Kids", Array{ObjectRef{4, 0}, ObjectRef{5, 0}}},
               {"Count", std::int64_t{2}}}),
         "<</Count 2/Kids [4 0 R 5 0 R]/Type /Pages>>"},
        {"prefix key first", dict({{"AB", std::int64_t{1}}, {"A", std::int64_t{2}}}), "<</A 2/AB 1>>"},
        {"reference", ObjectRef{7, 3}, "7 3 R"},
        {"stream with a wrong length",
         Stream{{{"Length", std::int64_t{10}}, {"Filter", Name{"FlateDecode"}}}, bytes("0123456789AB")},
         "<</Filter /FlateDecode/Length 12 >>stream\n0123456789AB\nendstream"},
        {"stream with an indirect length", Stream{{{"Length", ObjectRef{9, 0}}}, bytes("abc")},
         "<</Length 3 >>stream\nabc\nendstream"},
        {"empty stream", Stream{}, "<</Length 0 >>stream\n\nendstream"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(serialize_object(c.object)), c.expected) << c.label;
}

TEST(SerializeObject, ReadsBackAsTheSameObject) {
    std::string every_byte;
    // The counter is an int because a byte-sized one would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    std::string name_bytes = every_byte.substr(1);  // a name cannot hold NUL once read back
    // No row holds a real, since 1.0 is written as "1" and would read back as an integer. The
    // stream data contains the word endstream, so a reader that looked for that keyword instead of
    // using Length would cut the data short.
    const Object cases[] = {
        Name{"Times New Roman"},
        Name{name_bytes},
        Name{"A#20B"},
        String{Bytes(every_byte.begin(), every_byte.end())},
        Array{Array{Array{}}, Dictionary{}, ObjectRef{12, 65535}, std::int64_t{-7}, true},
        dict({{"Font", dict({{"F 1", ObjectRef{3, 0}}})}, {"K#", Name{"/x"}}}),
        Stream{{{"Filter", Name{"ASCIIHexDecode"}}}, bytes("endstream\n")},
    };
    for (const auto& object : cases) {
        const Bytes written = serialize_object(object);
        auto parsed = parse_object_body(written, 0);
        ASSERT_TRUE(parsed) << text(written) << ": " << parsed.error();
        // The writer adds Length to a stream, so the object read back has an entry the original
        // lacks. The copy gets the same entry before comparing; other kinds of object are compared
        // as they are.
        Object expected = object;
        if (auto* stream = std::get_if<Stream>(&expected.value()))
            stream->dict.insert_or_assign("Length", static_cast<std::int64_t>(stream->data.size()));
        EXPECT_EQ(parsed->object, expected) << text(written);
    }
}

// Object 3 is left out, so its row is a free entry while Size is still the highest number plus
// one, 5. The header is 9 + 6 = 15 bytes and object 1 takes 8 + 30 + 8 = 46, which puts object 2
// at 61. Any change to the layout moves the later offsets.
TEST(WriteDocument, LaysOutHeaderObjectsXrefAndTrailer) {
    ObjectMap objects;
    objects[1] = dict({{"Type", Name{"Catalog"}}, {"Pages", ObjectRef{2, 0}}});
    objects[2] = dict({{"Type", Name{"Pages"}}, {"Kids", Array{}}, {"Count", std::int64_t{0}}});
    objects[4] = Stream{{}, bytes("q Q")};
    const std::string expected =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<</Pages 2 0 R/Type /Catalog>>\nendobj\n"          // at 15
        "2 0 obj\n<</Count 0/Kids []/Type /Pages>>\nendobj\n"        // at 61
        "4 0 obj\n<</Length 3 >>stream\nq Q\nendstream\nendobj\n"    // at 109
        "xref\n0 5\n"                                                // at 159
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "0000000061 00000 n \n"
        "0000000000 65535 f \n"
        "0000000109 00000 n \n"
        "trailer\n<< /Size 5 /Root 1 0 R >>\n"
        "startxref\n159\n%%EOF\n";
    const std::string written = text(write_document(objects, 1));
    EXPECT_EQ(written, expected);
    // Checks the offsets against the written bytes themselves, so a wrong number copied into both
    // the table and the expected text would still show up. Each line compared is eight bytes long.
    const std::pair<std::size_t, const char*> object_lines[] = {{15, "1 0 obj\n"}, {61, "2 0 obj\n"}, {109, "4 0 obj\n"}};
    for (const auto& [offset, line] : object_lines) EXPECT_EQ(written.substr(offset, 8), line);
}

TEST(WriteDocument, EmptyMapAndSparseNumbers) {
    EXPECT_EQ(text(write_document({}, 1)),
              "%PDF-1.4\n%\xE2\xE3\xCF\xD3\nxref\n0 1\n0000000000 65535 f \n"
              "trailer\n<< /Size 1 /Root 1 0 R >>\nstartxref\n15\n%%EOF\n");

    ObjectMap sparse;
    sparse[3] = Null{};
    sparse[0] = Null{};  // object 0 is never an in-use entry
    const std::string written = text(write_document(sparse, 3));
    const std::size_t xref = written.find("xref\n0 4\n");
    ASSERT_NE(xref, std::string::npos);
    // The heading "xref\n0 4\n" is nine bytes, and four entries of 20 bytes follow it. The first
    // 60 bytes cover objects 0 to 2, all free, even though the map holds a value for 0.
    const std::string entries = written.substr(xref + 9, 80);
    EXPECT_EQ(entries.substr(0, 60), "0000000000 65535 f \n0000000000 65535 f \n0000000000 65535 f \n");
    const std::size_t third = written.find("3 0 obj\n");
    // The offset is looked up in the output and padded to ten digits, so the check does not depend
    // on what is written before object 3.
    EXPECT_EQ(entries.substr(60), std::string(10 - std::to_string(third).size(), '0') +
                                      std::to_string(third) + " 00000 n \n");
}

}  // namespace
}  // namespace zoror
