/*
 * Feeds literal byte strings to parse_object, read_integer, skip_whitespace and utf8_lossy and
 * compares the results exactly. Most tests are a table of rows walked by one loop, with
 * SCOPED_TRACE adding the row's input to a failure message. Positions are byte offsets into the
 * view, so a result's end or next tells where reading would go on. Parse failures come back as
 * values with a message that is compared in full, so a changed wording fails here too.
 */
#include "syntax/token.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zoror {
namespace {

using namespace std::string_literals;

// The view borrows the characters and owns nothing, so the string must outlive the call that reads
// it. A temporary, as in view(nested(...)), lives until the end of the full expression and so
// covers the parse.
ByteView view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A plain literal passed here is measured up to its first NUL, so an expected string with a NUL
// inside cannot be written this way.
Object str(std::string_view text) { return Object{String{Bytes(text.begin(), text.end())}}; }
Object name(std::string text) { return Object{Name{std::move(text)}}; }
Object integer(std::int64_t value) { return Object{value}; }

// The end is the offset of the first byte not consumed. In " 12\n 3 % note\n R/" the reference
// takes 16 bytes, comment included, and the slash at offset 16 is left.
struct ParseCase {
    std::string input;
    Object expected;
    std::size_t end;
};

// Many rows turn on one boundary. In "(\\0053)" an octal escape takes at most three digits, so 005
// becomes byte 5 and the 3 stays text. Octal 777 is 511, whose low eight bits are 0xFF. In "<4>"
// the missing low digit counts as 0, giving 0x40. "1 0 RG" is no reference, so the lookahead is
// given up and the result is the integer 1 with end 1.
TEST(ParseObject, ReadsEachKindWithItsEnd) {
    // Integers that do not fit are clamped by magnitude: the negative row expects -max, which is
    // one above the lowest int64_t.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Some literals are split, as in "\x00" "8", because a hex escape swallows all hex digits that
    // follow it. The s suffix keeps the bytes after a NUL, which a plain literal would lose on
    // conversion to std::string.
    const ParseCase cases[] = {
        {"null", Object{Null{}}, 4},
        {"true ", Object{true}, 4},
        {"false]", Object{false}, 5},
        {"42", integer(42), 2},
        {"+7", integer(7), 2},
        {"-17 ", integer(-17), 3},
        {"12.", Object{12.0}, 3},  // the point belongs to the number
        {"99999999999999999999", integer(max), 20},
        {"-99999999999999999999", integer(-max), 21},
        {"1 0 R", Object{ObjectRef{1, 0}}, 5},
        {"1 0 R]", Object{ObjectRef{1, 0}}, 5},
        {" 12\n 3 % note\n R/", Object{ObjectRef{12, 3}}, 16},
        {"1 0 RG", integer(1), 1},
        {"1 0 obj", integer(1), 1},
        {"1 2", integer(1), 1},
        // object number keeps 32 bits, generation 16 bits
        {"4294967297 65537 R", Object{ObjectRef{1, 1}}, 18},
        {"(x(y)z)", str("x(y)z"), 7},
        {"(a\\)b)", str("a)b"), 6},
        {"(a\\(b)", str("a(b"), 6},
        {"(a\r\nb\rc\nd)", str("a\nb\nc\nd"), 10},
        {"(a\\\r\nb\\\nc\\\rd)", str("abcd"), 13},
        {"(\\n\\r\\t\\b\\f\\\\)", str("\n\r\t\b\f\\"), 14},
        {"(\\101)", str("A"), 6},
        {"(\\0053)", str("\x05" "3"), 7},
        {"(\\777)", str("\xFF"), 6},
        {"(\\q\\8)", str("q8"), 6},
        {"()", str(""), 2},
        {"<", str(""), 1},
        {"<>", str(""), 2},
        {"<48 65 6C6C 6F>", str("Hello"), 15},
        {"<4>", str("\x40"), 3},
        {"<48", str("H"), 3},
        {"<4\x00" "8>"s, str("H"), 5},
        {"/A#20B", name("A B"), 6},
        {"/A#zz", name("A#zz"), 5},
        {"/A#2", name("A#2"), 4},
        {"/ ", name(""), 1},
        {"/Type/Page", name("Type"), 5},
        {"/\xE4\xB8\xAD", name("\xE4\xB8\xAD"), 4},
        {"[]", Object{Array{}}, 2},
        {"[1 (a) /b [true]]", Object{Array{integer(1), str("a"), name("b"), Object{Array{Object{true}}}}}, 17},
        {"[1 0 R 2]", Object{Array{Object{ObjectRef{1, 0}}, integer(2)}}, 9},
        {"<<>>", Object{Dictionary{}}, 4},
        {"<< /B 1 /A 2 /B 3 >>", Object{Dictionary{{"A", integer(2)}, {"B", integer(3)}}}, 20},
        {"<</A<</B null>>>>", Object{Dictionary{{"A", Object{Dictionary{{"B", Object{Null{}}}}}}}}, 17},
        // one closing '>' as the last byte: the end runs one past the buffer
        {"<</A 1>", Object{Dictionary{{"A", integer(1)}}}, 8},
        {"% comment\n\x00\t\f\r 5"s, integer(5), 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_object(view(c.input), 0);
        // ASSERT leaves the whole test at the first row that fails to parse, which keeps the lines
        // below from dereferencing an empty result.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->object, c.expected);
        EXPECT_EQ(parsed->end, c.end);
    }
}

TEST(ParseObject, ReadsRealsAsTheNearestDouble) {
    const struct {
        std::string input;
        double expected;
        std::size_t end;
    } cases[] = {
        {"12.5", 12.5, 4},
        {"-12.5", -12.5, 5},
        {"-0.5", -0.5, 4},
        {".5", 0.5, 2},
        {"-.5", -0.5, 3},
        {"+.25", 0.25, 4},
        {"0.0", 0.0, 3},
        {"3.14159]", 3.14159, 7},
        {"612.", 612, 4},
        {"-3.", -3, 3},
        {"0.000001", 0.000001, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_object(view(c.input), 0);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Asking for the double alternative shows that "0.0", "612." and "-3." stay reals although
        // their values are whole. An integer result would give a null pointer here.
        const auto* value = std::get_if<double>(&parsed->object.value());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, c.expected);
        EXPECT_EQ(parsed->end, c.end);
    }
    // Digit-by-digit addition would miss 595.28 by one unit.
    const auto page = parse_object(view("595.28"), 0);
    EXPECT_EQ(std::get<double>(page->object.value()), 595.28);
    // jsPDF writes reals with a bare point; the array reads whole.
    const auto box = parse_object(view("[0 0 612. 792.]"), 0);
    ASSERT_TRUE(box.has_value()) << box.error();
    // Whole numbers are spelled as int64_t and the others as 612.0, so each element picks the
    // alternative the parser should choose. The extra parentheses are needed because the
    // preprocessor splits macro arguments at commas inside braces.
    EXPECT_EQ(box->object, (Object{Array{std::int64_t{0}, std::int64_t{0}, 612.0, 792.0}}));
}

// An inner failure is passed up unchanged: "[1 <4G>]" reports the hex digit, not the array. In "<<
// /A [1 (x] >>" the open string swallows the closing brackets, so the string is what is reported.
// "<< /A >>" fails on the missing value, because '>' cannot start an object.
TEST(ParseObject, ReportsEachFailure) {
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"", "数据结束"},
        {"   % only a comment", "数据结束"},
        {"\x00\x00"s, "数据结束"},
        {".", "非法数字"},
        {". 5", "非法数字"},
        {"(abc", "字符串未闭合"},
        {"(abc\\", "字符串未闭合"},
        {"((a)", "字符串未闭合"},
        {"<4G>", "非法的十六进制字符: G"},
        {"<41 % x>", "非法的十六进制字符: %"},
        {"<41\xE9>", "非法的十六进制字符: \xC3\xA9"},  // shown as the character U+00E9
        {"<< /A 1", "字典未闭合"},
        {"<<", "字典未闭合"},
        {"<< 1 2 >>", "字典键必须是名称对象"},
        {"<< /A 1 (x) 2 >>", "字典键必须是名称对象"},
        {"<< /A >>", "无法解析对象"},
        {")", "无法解析对象"},
        {"]", "无法解析对象"},
        {"{", "无法解析对象"},
        {"}", "无法解析对象"},
        {">", "无法解析对象"},
        {"[1 2", "数组未闭合"},
        {"[", "数组未闭合"},
        {"[1 <4G>]", "非法的十六进制字符: G"},
        {"<< /A [1 (x] >>", "字符串未闭合"},
        {"nul", "无法解析对象 token: nul"},
        {"True", "无法解析对象 token: True"},
        {"obj", "无法解析对象 token: obj"},
        {"-", "无法解析对象 token: -"},
        {"+.", "无法解析对象 token: +."},
        {"-x", "无法解析对象 token: -x"},
        {"ab\xFF" "c", "无法解析对象 token: ab\xEF\xBF\xBD" "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_object(view(c.input), 0);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

TEST(ParseObject, BoundsNestingInsteadOfExhaustingTheStack) {
    // 100 levels of arrays or dictionaries are read; the 101st is refused.
    const auto nested = [](int depth, std::string open, std::string inner, std::string close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    // The integer inside adds no level, so 100 brackets just fit. In the dictionary rows the inner
    // <<>> is a level itself: 99 wrappers make 100 levels and 100 wrappers make 101.
    EXPECT_TRUE(parse_object(view(nested(100, "[", "1", "]")), 0).has_value());
    EXPECT_TRUE(parse_object(view(nested(99, "<</A ", "<<>>", ">>")), 0).has_value());
    EXPECT_EQ(parse_object(view(nested(101, "[", "1", "]")), 0).error(), "对象嵌套过深");
    EXPECT_EQ(parse_object(view(nested(100, "<</A ", "<<>>", ">>")), 0).error(), "对象嵌套过深");
    // Hostile depth far beyond the bound ends with the message, not a crash.
    EXPECT_EQ(parse_object(view(std::string(1'000'000, '[')), 0).error(), "对象嵌套过深");
    // Nothing is closed in this input. Getting the depth message instead of the one for an
    // unclosed dictionary shows that parsing stops at the bound.
    EXPECT_EQ(parse_object(view(nested(200'000, "<</A", "", "")), 0).error(), "对象嵌套过深");
}

TEST(ParseObject, StartsAtTheGivenPositionAndNeverReadsPastTheBuffer) {
    // "1 0 obj\n" takes eight bytes, so the dictionary starts at 8. It is 12 bytes long and ends
    // at 20, which is an offset in the whole view and not a length. A view cut at 17 still holds
    // "(x)" but not the closing brackets.
    const std::string text = "1 0 obj\n<< /A (x) >>\nendobj";
    const auto parsed = parse_object(view(text), 8);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->object, (Object{Dictionary{{"A", str("x")}}}));
    EXPECT_EQ(parsed->end, 20u);
    EXPECT_EQ(parse_object(view(text), text.size()).error(), "数据结束");
    EXPECT_EQ(parse_object(view(text), text.size() + 1).error(), "数据结束");
    // A view cut short of a longer string stops at the view's end.
    EXPECT_EQ(parse_object(view(text).first(17), 8).error(), "字典未闭合");
}

// Reading stops at the first byte that is not a digit, so "-12.5" gives -12 with next 3. A sign
// without a digit after it gives no value, and one more than the int64_t maximum is clamped to it.
TEST(ReadInteger, ReadsExactlyAtThePosition) {
    const struct {
        std::string input;
        std::size_t pos;
        std::optional<std::int64_t> value;
        std::size_t next;
    } cases[] = {
        {"123 ", 0, 123, 3},
        {"+5x", 0, 5, 2},
        {"-0", 0, 0, 2},
        {"-12.5", 0, -12, 3},
        {" 7", 0, std::nullopt, 0},  // no white space is skipped
        {"-", 0, std::nullopt, 0},
        {"+x", 0, std::nullopt, 0},
        {"ab12", 2, 12, 4},
        {"12", 2, std::nullopt, 0},
        {"12", 9, std::nullopt, 0},
        {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max(), 19},
        {"9223372036854775808", 0, std::numeric_limits<std::int64_t>::max(), 19},
        {"-99999999999999999999999", 0, -std::numeric_limits<std::int64_t>::max(), 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto read = read_integer(view(c.input), c.pos);
        ASSERT_EQ(read.has_value(), c.value.has_value());
        // Rows that expect no value end here, so the 0 in their last column is a filler that is
        // not compared.
        if (!read) continue;
        EXPECT_EQ(read->value, *c.value);
        EXPECT_EQ(read->next, c.next);
    }
}

// A comment runs up to CR, LF or the end of the data, and skipping then goes on. In "% a\n% b\n
// x" that is 4 + 4 + 2 = 10 bytes. A start beyond the data comes back unchanged.
TEST(SkipWhitespace, SkipsTheSixBytesAndComments) {
    const struct {
        std::string input;
        std::size_t pos;
        std::size_t expected;
    } cases[] = {
        {"\x00\t\n\f\r x"s, 0, 6},
        {"%abc\rx", 0, 5},
        {"%abc\nx", 0, 5},
        {"% a\n% b\n  x", 0, 10},
        {"%abc", 0, 4},
        {"x  ", 1, 3},
        {"\x0B" "x", 0, 0},  // vertical tab is a regular byte
        {"ab", 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(skip_whitespace(view(c.input), c.pos), c.expected);
    }
}

// E4 B8 is a valid start of a three-byte sequence, so the pair becomes one U+FFFD. A0 cannot
// follow ED, so in ED A0 80 each byte is replaced on its own. F4 90 would lie above U+10FFFF,
// which gives four replacements for its four bytes.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"Hello", "Hello"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE4\xB8", "\xEF\xBF\xBD"},                      // truncated sequence: one replacement
        {"\xE4\xB8" "A", "\xEF\xBF\xBD" "A"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong lead byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\x00" "b"s, "a\x00" "b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(utf8_lossy(std::string_view(c.input)), c.expected);
    }
}

}  // namespace
}  // namespace zoror
