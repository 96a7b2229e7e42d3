/*
 * Checks the object model, its accessors and the object parser against literal PDF text held in
 * memory, with no file or outside tool involved. The text goes through a byte view into a parse
 * call that starts at offset 0, and the result carries both the parsed object and the offset where
 * reading stopped. The tests check that offset as closely as the object, so a change to how white
 * space or keywords are consumed shows up as a wrong number. Tables of cases run through one loop,
 * and failures come back as error strings compared word for word.
 */
#include "syntax/object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "syntax/token.hpp"

namespace zoror {
namespace {

using namespace std::string_literals;

// The view owns nothing: the text must outlive its use, so callers pass literals or strings that
// stay alive through the parse.
ByteView view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ObjectModel, KindsAreInDeclarationOrder) {
    // The numbers pin the order of the variant's alternatives, so inserting or moving a kind
    // breaks this test. The last check shows that a default Object is Null, the first alternative.
    EXPECT_EQ(Object{Null{}}.index(), 0u);
    EXPECT_EQ(Object{true}.index(), 1u);
    EXPECT_EQ(Object{std::int64_t{1}}.index(), 2u);
    EXPECT_EQ(Object{1.5}.index(), 3u);
    EXPECT_EQ(Object{String{}}.index(), 4u);
    EXPECT_EQ(Object{Name{}}.index(), 5u);
    EXPECT_EQ(Object{Array{}}.index(), 6u);
    EXPECT_EQ(Object{Dictionary{}}.index(), 7u);
    EXPECT_EQ(Object{Stream{}}.index(), 8u);
    EXPECT_EQ(Object{ObjectRef{}}.index(), 9u);
    EXPECT_EQ(Object{}.index(), 0u);
}

TEST(ObjectModel, DictionaryKeysSortAsUnsignedBytes) {
    // The lone `/` before 6 gives the empty key, and `/#00` gives a key of one zero byte through
    // the # escape. The byte C3 must sort last: compared as a signed char it would be negative and
    // come first.
    const auto parsed = parse_object(view("<< /b 1 /\xC3\xA9 2 /B 3 /bb 4 /#00 5 / 6 >>"), 0);
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : std::get<Dictionary>(parsed->object.value())) keys.push_back(key);
    // The s suffix keeps the zero byte. A plain "\x00" literal would end at once and become a
    // second empty string.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "\x00"s, "B", "b", "bb", "\xC3\xA9"}));
}

TEST(ObjectModel, CopiesAreDeep) {
    Object original{Array{Object{Dictionary{{"K", Object{String{bytes("v")}}}}}}};
    Object copy = original;
    // The change is made two levels down, inside the dictionary inside the array, so a copy that
    // shared its nested containers would alter the original too.
    std::get<Dictionary>(std::get<Array>(copy.value())[0].value())["K"] = Object{Null{}};
    EXPECT_EQ(*as_string(*get(std::get<Array>(original.value())[0], "K"))->data(), 'v');
    EXPECT_NE(copy, original);
}

TEST(Accessors, AsIntegerTruncatesAndSaturates) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Reals are cut toward zero, so -90.7 gives -90 and not -91. Values beyond the 64-bit range
    // stop at its ends, and NaN becomes 0. A boolean, a name that looks like a number and a
    // reference give no value at all, which differs from 0.
    const struct {
        Object object;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {Object{std::int64_t{-5}}, -5},
        {Object{90.7}, 90},
        {Object{-90.7}, -90},
        {Object{1e300}, max},
        {Object{-1e300}, min},
        {Object{std::numeric_limits<double>::infinity()}, max},
        {Object{std::numeric_limits<double>::quiet_NaN()}, 0},
        {Object{true}, std::nullopt},
        {Object{Name{"5"}}, std::nullopt},
        {Object{ObjectRef{5, 0}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(as_integer(c.object), c.expected);
}

TEST(Accessors, EachIsAbsentForOtherKinds) {
    const Object number{std::int64_t{3}};
    const Object real{2.5};
    const Object name{Name{"N"}};
    const Object string{String{bytes("s")}};
    const Object dict{Dictionary{{"K", name}}};
    const Object stream{Stream{Dictionary{{"Length", number}}, bytes("abc")}};
    const Object ref{ObjectRef{1, 0}};

    EXPECT_EQ(as_number(number), 3.0);
    EXPECT_EQ(as_number(real), 2.5);
    EXPECT_EQ(as_number(name), std::nullopt);
    EXPECT_EQ(as_name(name), "N");
    EXPECT_EQ(as_name(string), std::nullopt);
    ASSERT_TRUE(as_string(string).has_value());
    EXPECT_EQ(as_string(string)->size(), 1u);
    EXPECT_EQ(as_string(name), std::nullopt);
    // These compare addresses, not contents: as_dict points into the object it is given, so the
    // pointer is good only while that object lives. For a stream it points at the stream's own
    // dictionary.
    EXPECT_EQ(as_dict(dict), &std::get<Dictionary>(dict.value()));
    EXPECT_EQ(as_dict(stream), &std::get<Stream>(stream.value()).dict);
    EXPECT_EQ(as_dict(ref), nullptr);
    EXPECT_EQ(*get(dict, "K"), name);
    EXPECT_EQ(*get(stream, "Length"), number);
    EXPECT_EQ(get(dict, "k"), nullptr);  // keys are case-sensitive
    EXPECT_EQ(get(ref, "K"), nullptr);   // no reference is followed
}

TEST(ParseObjectBody, ReadsStreamData) {
    // `end` counts from the start of the input. In the first case the dictionary takes 15 bytes,
    // CR LF reaches 17, `stream` 23, CR LF 25, the data 30, CR LF 32 and `endstream` 41. Without
    // an `endstream` right after the data, reading stops where the data ends, as with Length 3: 23
    // + 3 = 26. A missing or non-numeric Length gives empty data, not an error.
    const struct {
        std::string input;
        std::string data;
        std::size_t end;
    } cases[] = {
        {"<< /Length 5 >>\r\nstream\r\nHello\r\nendstream", "Hello", 41},
        {"<< /Length 5 >>stream\nHelloendstream endobj", "Hello", 36},
        {"<< /Length 5 >> stream\rHello", "Hello", 28},
        {"<< /Length 5.9 >>\nstream\nHello\nendstream", "Hello", 40},
        {"<< /Length 3 >>\nstream\nHello\nendstream", "Hel", 26},  // no endstream after the data
        {"<< /Length 0 >>\nstream\n\nendstream", "", 33},
        {"<< >>\nstream\nHello\nendstream", "", 13},
        {"<< /Length /Five >>\nstream\nHello", "", 27},
        // A CR then LF belongs to the line end; a second LF is data.
        {"<</Length 2>>stream\r\n\nab", "\na", 23},
        {"<</Length 2>>stream\n\rab", "\ra", 22},
        // A trailing dictionary closed by one '>' at the very end.
        {"<</Length 2>", "", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_object_body(view(c.input), 0);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // An input without the keyword must stay a plain dictionary, so its `data` column is not
        // compared.
        if (c.input.find("stream") == std::string::npos) {
            EXPECT_TRUE(std::holds_alternative<Dictionary>(parsed->object.value()));
        } else {
            const auto* stream = std::get_if<Stream>(&parsed->object.value());
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(stream->data, bytes(c.data));
        }
        EXPECT_EQ(parsed->end, c.end);
    }
}

TEST(ParseObjectBody, IndirectLengthLeavesTheStreamWithoutData) {
    const std::string text = "<< /Length 8 0 R >>\r\nstream\r\nHello\r\nendstream";
    // No lookup is passed, so the reference in Length cannot be turned into a number. The parse
    // still succeeds and keeps the reference in the dictionary, which leaves a caller able to find
    // the data later.
    const auto parsed = parse_object_body(view(text), 0);
    ASSERT_TRUE(parsed.has_value());
    const auto& stream = std::get<Stream>(parsed->object.value());
    EXPECT_TRUE(stream.data.empty());
    EXPECT_EQ(parsed->end, 29u);  // just after the line end that follows `stream`
    EXPECT_EQ(stream.dict.at("Length"), (Object{ObjectRef{8, 0}}));
}

TEST(ParseObjectBody, LengthLookupResolvesOnlyUsableLengths) {
    const std::string text = "<< /Length 8 0 R >>\nstream\nHello\nendstream";
    const struct {
        std::optional<std::int64_t> found;
        std::string data;
    } cases[] = {
        {5, "Hello"},
        {0, ""},
        {std::nullopt, ""},
        {-1, ""},
        {1000, ""},  // past the buffer: no data, no failure
    };
    for (const auto& c : cases) {
        // Starts as a reference other than 8 0, so the check below also proves that the lookup was
        // called.
        ObjectRef asked{};
        const LengthLookup lookup = [&](ObjectRef ref) {
            asked = ref;
            return c.found;
        };
        // A bad length from the lookup, such as -1 or 1000, leaves the data empty, while the same
        // kind of number written directly in the dictionary fails the parse, as the next test
        // shows.
        const auto parsed = parse_object_body(view(text), 0, lookup);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(asked, (ObjectRef{8, 0}));
        EXPECT_EQ(std::get<Stream>(parsed->object.value()).data, bytes(c.data));
    }
}

TEST(ParseObjectBody, RefusesLengthsOutsideTheBuffer) {
    // The third length is the largest 64-bit value: adding it to an offset before comparing would
    // overflow. The last input ends right after the line end, so even one byte is too many.
    for (const std::string text : {"<< /Length 50 >>\nstream\nHello\nendstream",
                                   "<< /Length -1 >>\nstream\nHello\nendstream",
                                   "<< /Length 9223372036854775807 >>\nstream\nHello",
                                   "<< /Length 1 >>\nstream\n"}) {
        SCOPED_TRACE(text);
        const auto parsed = parse_object_body(view(text), 0);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "流数据长度超出文件范围");
    }
}

TEST(ParseObjectBody, PassesOnOtherObjectsAndFailures) {
    // The keyword counts only after a dictionary. After an array it is left unread, and `end`
    // stays at 5, just past the bracket.
    const auto array = parse_object_body(view("[1 2] stream"), 0);
    ASSERT_TRUE(array.has_value());
    EXPECT_TRUE(std::holds_alternative<Array>(array->object.value()));
    EXPECT_EQ(array->end, 5u);
    // `streams` is still taken as `stream`: the keyword is matched without asking for a delimiter
    // after it.
    const auto dict = parse_object_body(view("<< /A 1 >> streams"), 0);
    ASSERT_TRUE(dict.has_value());
    EXPECT_TRUE(std::holds_alternative<Stream>(dict->object.value()));
    const auto plain = parse_object_body(view("<< /A 1 >>\nendobj"), 0);
    // Looking ahead for the keyword must not move `end` when it is absent: 10 is just past `>>`,
    // before the line end.
    EXPECT_EQ(plain->end, 10u);
    EXPECT_EQ(parse_object_body(view("   "), 0).error(), "数据结束");
}

}  // namespace
}  // namespace zoror
