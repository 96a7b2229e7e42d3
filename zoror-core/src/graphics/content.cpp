/*
 * Gathers a page's content streams and turns decoded stream bytes into operations. next_operation
 * pushes operands on the reader's stack until an operator token arrives, finds it in
 * operator_table, and has build_operation move the operands into the caller's Operation. Position,
 * stack and scratch numbers live in OperationReader, so the same reader is passed to successive
 * calls until one returns false. Damaged content costs a warning and the operands gathered so far,
 * and reading then goes on; only an unreadable inline image ends the stream early.
 */
#include "graphics/content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "codecs/filters.hpp"
#include "syntax/token.hpp"

namespace zoror {

namespace {

bool is_stream(const Object& object) { return std::holds_alternative<Stream>(object); }

// Returns `pos` unchanged when the byte there is already whitespace or a delimiter; next_operation
// uses that to notice a stray delimiter.
std::size_t token_end(ByteView bytes, std::size_t pos) {
    while (pos < bytes.size() && !is_whitespace(bytes[pos]) && !is_delimiter(bytes[pos])) ++pos;
    return pos;
}

// Says which operands build_operation requires and where it puts them. Values and Marked accept
// whatever is there, None ignores operands, and the others reject the operator when a required one
// is missing.
enum class Keep { None, Numbers, Integer, Name, NameAndNumber, Strings, NumbersAndStrings, Items, Marked, Values, Dash };

struct OperatorInfo {
    std::string_view token;
    OpKind kind;
    Keep keep;
    // Must not exceed 6, the size of Operation::numbers, because build_operation fills that array
    // up to this count.
    int count = 0;  // numbers kept
};

// Operators with the same effect share a kind, such as f and F, or sc and scn. A new entry needs a
// Keep that matches the fields its consumer reads, because build_operation clears the strings,
// items and properties the Keep does not cover.
constexpr OperatorInfo operator_table[] = {
    {"q", OpKind::Save, Keep::None},
    {"Q", OpKind::Restore, Keep::None},
    {"cm", OpKind::ConcatMatrix, Keep::Numbers, 6},
    {"m", OpKind::MoveTo, Keep::Numbers, 2},
    {"l", OpKind::LineTo, Keep::Numbers, 2},
    {"c", OpKind::CurveTo, Keep::Numbers, 6},
    {"v", OpKind::CurveToV, Keep::Numbers, 4},
    {"y", OpKind::CurveToY, Keep::Numbers, 4},
    {"re", OpKind::Rectangle, Keep::Numbers, 4},
    {"h", OpKind::ClosePath, Keep::None},
    {"f", OpKind::Fill, Keep::None},
    {"F", OpKind::Fill, Keep::None},
    {"f*", OpKind::FillEvenOdd, Keep::None},
    {"S", OpKind::Stroke, Keep::None},
    {"s", OpKind::CloseStroke, Keep::None},
    {"B", OpKind::FillStroke, Keep::None},
    {"B*", OpKind::FillStrokeEvenOdd, Keep::None},
    {"b", OpKind::CloseFillStroke, Keep::None},
    {"b*", OpKind::CloseFillStrokeEvenOdd, Keep::None},
    {"W", OpKind::Clip, Keep::None},
    {"W*", OpKind::ClipEvenOdd, Keep::None},
    {"w", OpKind::LineWidth, Keep::Numbers, 1},
    {"J", OpKind::LineCap, Keep::Integer},
    {"j", OpKind::LineJoin, Keep::Integer},
    {"M", OpKind::MiterLimit, Keep::Numbers, 1},
    {"d", OpKind::Dash, Keep::Dash, 1},
    {"g", OpKind::FillGray, Keep::Numbers, 1},
    {"G", OpKind::StrokeGray, Keep::Numbers, 1},
    {"rg", OpKind::FillRgb, Keep::Numbers, 3},
    {"RG", OpKind::StrokeRgb, Keep::Numbers, 3},
    {"k", OpKind::FillCmyk, Keep::Numbers, 4},
    {"K", OpKind::StrokeCmyk, Keep::Numbers, 4},
    {"cs", OpKind::FillColourSpace, Keep::Name},
    {"CS", OpKind::StrokeColourSpace, Keep::Name},
    {"ri", OpKind::RenderingIntent, Keep::Name},
    {"BT", OpKind::BeginText, Keep::None},
    {"ET", OpKind::EndText, Keep::None},
    {"Tm", OpKind::TextMatrix, Keep::Numbers, 6},
    {"Td", OpKind::TextMove, Keep::Numbers, 2},
    {"TD", OpKind::TextMoveLeading, Keep::Numbers, 2},
    {"T*", OpKind::NextLine, Keep::None},
    {"TL", OpKind::Leading, Keep::Numbers, 1},
    {"Tz", OpKind::HorizontalScaling, Keep::Numbers, 1},
    {"Tc", OpKind::CharSpacing, Keep::Numbers, 1},
    {"Tw", OpKind::WordSpacing, Keep::Numbers, 1},
    {"Ts", OpKind::TextRise, Keep::Numbers, 1},
    {"Tf", OpKind::Font, Keep::NameAndNumber, 1},
    {"Tr", OpKind::TextRenderMode, Keep::Integer},
    {"Tj", OpKind::ShowText, Keep::Strings},
    {"'", OpKind::NextLineShowText, Keep::Strings},
    {"\"", OpKind::SpacingNextLineShowText, Keep::NumbersAndStrings, 2},
    {"TJ", OpKind::ShowTextArray, Keep::Items},
    {"Do", OpKind::PaintXObject, Keep::Name},
    {"n", OpKind::EndPath, Keep::None},
    {"sc", OpKind::FillColour, Keep::Values},
    {"scn", OpKind::FillColour, Keep::Values},
    {"SC", OpKind::StrokeColour, Keep::Values},
    {"SCN", OpKind::StrokeColour, Keep::Values},
    {"gs", OpKind::ExtGState, Keep::Name},
    {"sh", OpKind::Shade, Keep::Name},
    {"BMC", OpKind::BeginMarkedContent, Keep::Marked},
    {"BDC", OpKind::BeginMarkedContent, Keep::Marked},
    {"EMC", OpKind::EndMarkedContent, Keep::None},
};

// The match is exact and case matters, as w and W are different operators. The pointer refers to
// the static table and stays valid.
const OperatorInfo* find_operator(std::string_view token) {
    for (const auto& info : operator_table)
        if (info.token == token) return &info;
    return nullptr;
}

// Converting an out-of-range double to an integer is undefined, so the limits are tested first:
// 3e9 gives 2147483647, and -1.7 gives -1. NaN fails both comparisons and needs its own test.
std::int32_t saturate_to_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);  // truncates toward zero
}

// Operators readers know and this interpreter has no use for.
bool known_unused(std::string_view token) {
    // These tokens only escape the warning; next_operation still returns them as Unrecognised. ID
    // and EI get here only outside an inline image, since BI reads its image through to the end.
    for (std::string_view t : {"d0", "d1", "i", "MP", "DP", "BX", "EX", "ID", "EI"})
        if (t == token) return true;
    return false;
}

// Clearing instead of assigning a fresh Operation lets the strings and vectors reuse their
// storage. Every field must be listed, or its value would carry over from the operation before.
void reset(Operation& op) {
    op.kind = OpKind::Unrecognised;
    op.integer = 0;
    op.numbers.fill(0);
    op.name.clear();
    op.strings.clear();
    op.items.clear();
    op.values.clear();
    op.inline_image.reset();
    op.properties.clear();
    op.properties_name.clear();
}

// Fills `op` from the token and the operand stack; false when the operands
// do not fit the operator (too few numbers, a missing name or string).
bool build_operation(const OperatorInfo& info, std::vector<Operand>& stack, std::vector<double>& numbers,
                     Operation& op) {
    // Expects `op` to be freshly reset, since strings and items are appended. After a false return
    // `op` may be partly filled and must not be used.
    op.kind = info.kind;
    numbers.clear();
    // These point into the stack, so the names can be moved out only once the operator's case
    // accepts them, and before the caller clears the stack. A third name is ignored.
    std::string* first_name = nullptr;
    std::string* second_name = nullptr;
    // had_array tells an empty array from a missing one: "[] 0 d" is a valid solid line, while "0
    // d" is rejected.
    bool in_array = false, had_array = false;
    for (auto& operand : stack) {
        if (std::holds_alternative<OperandArrayStart>(operand)) {
            in_array = had_array = true;
        } else if (std::holds_alternative<OperandArrayEnd>(operand)) {
            in_array = false;
        } else if (auto* number = std::get_if<double>(&operand)) {
            // Numbers and strings inside an array go to one list, which keeps their order: "[(A)
            // -120 (B)] TJ" gives A, -120, B.
            if (in_array) op.items.emplace_back(*number);
            else numbers.push_back(*number);
        } else if (auto* string = std::get_if<Bytes>(&operand)) {
            if (in_array) op.items.emplace_back(std::move(*string));
            else op.strings.push_back(std::move(*string));
        } else if (auto* dict = std::get_if<Dictionary>(&operand)) {
            op.properties = std::move(*dict);
        } else if (!first_name) {
            first_name = &std::get<OperandName>(operand).bytes;
        } else if (!second_name) {
            second_name = &std::get<OperandName>(operand).bytes;
        }
    }
    const auto number = [&](std::size_t i) { return i < numbers.size() ? numbers[i] : 0.0; };
    const bool enough = numbers.size() >= std::size_t(info.count);
    switch (info.keep) {
        case Keep::None:
            break;
        case Keep::Numbers:
            // Surplus numbers do no harm; the first `count` are used, so "1 2 3 m" moves to 1 2.
            if (!enough) return false;
            for (int i = 0; i < info.count; ++i) op.numbers[i] = number(i);
            break;
        case Keep::Integer:
            if (numbers.empty()) return false;
            op.integer = saturate_to_int32(number(0));
            break;
        case Keep::NameAndNumber:
            if (!first_name || numbers.empty()) return false;
            op.numbers[0] = number(0);
            op.name = std::move(*first_name);
            break;
        case Keep::Name:
            if (!first_name) return false;
            op.name = std::move(*first_name);
            break;
        case Keep::Strings:
            if (op.strings.empty()) return false;
            break;
        case Keep::NumbersAndStrings:
            if (!enough || op.strings.empty()) return false;
            for (int i = 0; i < info.count; ++i) op.numbers[i] = number(i);
            break;
        case Keep::Items:
            if (!had_array) return false;
            break;
        case Keep::Values:
            op.values.assign(numbers.begin(), numbers.end());
            if (first_name) op.name = std::move(*first_name);
            break;
        // "[3 2] 1 d" gives values 3 and 2 and numbers[0] = 1, the phase, which reads as 0 when
        // left out. Strings in the array are dropped.
        case Keep::Dash:
            if (!had_array) return false;
            op.numbers[0] = number(0);
            for (const TextItem& item : op.items)
                if (auto* v = std::get_if<double>(&item)) op.values.push_back(*v);
            op.items.clear();
            break;
        // "/Span /P1 BDC" gives the tag Span and the property list name P1; with an inline
        // dictionary the second name is absent and `properties` is filled instead.
        case Keep::Marked:
            if (first_name) op.name = std::move(*first_name);
            if (second_name) op.properties_name = std::move(*second_name);
            break;
    }
    // The loop above sorts operands without regard to the operator, so stray ones are removed
    // here: "(x) 1 2 m" must not leave a string in a MoveTo.
    if (info.keep != Keep::Strings && info.keep != Keep::NumbersAndStrings) op.strings.clear();
    if (info.keep != Keep::Items) op.items.clear();
    if (info.keep != Keep::Marked) op.properties.clear();
    return true;
}

// Rare by nature: kept out of the reading loop.
[[gnu::cold, gnu::noinline]] void warn(OperationReader& reader, std::string_view before, std::string_view token = {},
                                       std::string_view after = {}) {
    // The text is put together only when the caller collects warnings.
    if (reader.warnings) add_warning(*reader.warnings, std::string(before) + std::string(token) + std::string(after));
}

}  // namespace

// Keeps the order of the Contents array, because the streams of a page run as one sequence and
// graphics state set in one applies in the next. A page without Contents gives an empty list.
std::vector<Object> page_content_streams(Document& doc, const Page& page) {
    std::vector<Object> streams;
    const Object* contents = get(page.node, "Contents");
    if (!contents) return streams;
    const auto add = [&](const Object& element) {
        if (is_stream(element)) {
            streams.push_back(element);
        } else if (std::holds_alternative<ObjectRef>(element)) {
            if (auto object = resolve(doc, element); object && is_stream(*object))
                streams.push_back(std::move(*object));
        }
    };
    // An indirect array of streams is as valid as a direct one.
    std::optional<Object> resolved;
    if (std::holds_alternative<ObjectRef>(*contents)) {
        resolved = resolve(doc, *contents);
        if (!resolved) return streams;
        // From here `contents` points into `resolved`, which is declared outside this block so
        // that it outlives the loop over the array.
        contents = &*resolved;
    }
    if (auto* array = std::get_if<Array>(contents)) {
        for (const Object& element : *array) add(element);
    } else {
        add(*contents);
    }
    return streams;
}

// The cap of 32 bounds both the list and the linear search for duplicates, even when a damaged
// stream produces a warning at almost every token.
[[gnu::cold]] void add_warning(std::vector<std::string>& warnings, std::string text) {
    constexpr std::size_t max_warnings = 32;
    if (warnings.size() >= max_warnings) return;
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(std::move(text));
}

// Loops until one operation is complete or the bytes run out. Operands at the end with no operator
// after them never become an operation.
bool next_operation(OperationReader& reader, Operation& op) {
    ByteView bytes = reader.bytes;
    // A reference, so the position in the reader is up to date at every return.
    std::size_t& p = reader.pos;
    auto& stack = reader.stack;
    while (true) {
        p = skip_whitespace(bytes, p);
        if (p >= bytes.size()) return false;
        const std::uint8_t byte = bytes[p];
        // These bytes begin a string, a dictionary or a number, which parse_object reads whole.
        // Arrays are not handed to it: their brackets go on the stack as markers, and
        // build_operation puts the contents together.
        const bool object_start = byte == '(' || byte == '<' || byte == '+' || byte == '-' ||
                                  byte == '.' || (byte >= '0' && byte <= '9');
        if (object_start) {
            auto parsed = parse_object(bytes, p);
            if (!parsed) {
                // A broken string or number: what it began is dropped, the
                // operands gathered for it too, and reading goes on after it.
                warn(reader, "内容流中有无法读取的数据，已跳过");
                stack.clear();
                // A bad hex string ends at its '>'; anything else moves on a byte.
                const auto close = byte == '<' && p + 1 < bytes.size() && bytes[p + 1] != '<'
                                       ? std::find(bytes.begin() + p, bytes.end(), '>')
                                       : bytes.end();
                p = close != bytes.end() ? std::size_t(close - bytes.begin()) + 1 : p + 1;
                continue;
            }
            // Marked-content property lists are kept for BDC; references are dropped.
            if (auto* dict = std::get_if<Dictionary>(&parsed->object)) {
                stack.emplace_back(std::move(*dict));
            } else if (auto text = as_string(parsed->object)) {
                stack.emplace_back(Bytes(text->begin(), text->end()));
            } else if (auto number = std::get_if<std::int64_t>(&parsed->object)) {
                stack.emplace_back(double(*number));
            } else if (auto real = std::get_if<double>(&parsed->object)) {
                stack.emplace_back(*real);
            }
            // Moves on by at least one byte and never past the end, so the loop makes progress
            // whatever end the parser reports.
            p = std::max(p + 1, std::min(parsed->end, bytes.size()));
        } else if (byte == '[') {
            stack.emplace_back(OperandArrayStart{});
            ++p;
        } else if (byte == ']') {
            stack.emplace_back(OperandArrayEnd{});
            ++p;
        } else if (byte == '/') {
            // A lone slash gives an empty name; `p` still moves past it.
            const std::size_t end = token_end(bytes, p + 1);
            stack.emplace_back(OperandName{std::string(bytes.begin() + p + 1, bytes.begin() + end)});
            p = end;
        } else {
            const std::size_t end = token_end(bytes, p);
            // A delimiter that no branch above takes, such as a stray ')', would leave `p` where
            // it is and loop for ever, so it is stepped over.
            if (end == p) {
                ++p;
                continue;
            }
            const std::string_view token(reinterpret_cast<const char*>(bytes.data()) + p, end - p);
            p = end;
            // Done once per operator token, so what a rejected operator left in `op` cannot leak
            // into the next one.
            reset(op);
            if (token == "BI") {
                // The image's dictionary and data are read as one piece;
                // without an EI the rest of the stream is image data.
                stack.clear();
                auto image = read_inline_image(bytes, p);
                if (!image) {
                    warn(reader, "内嵌图像无法读取，已跳过");
                    // Without a readable image there is no telling where its binary data stops,
                    // and reading on could take that data for operators. Moving to the end makes
                    // later calls return false as well.
                    p = bytes.size();
                    return false;
                }
                op.kind = OpKind::InlineImage;
                // Shared ownership keeps copies of an Operation cheap: parse_operations copies
                // each one, and the image data is not duplicated.
                op.inline_image = std::make_shared<const InlineImageData>(std::move(image->image));
                p = image->end;
                return true;
            }
            const OperatorInfo* info = find_operator(token);
            if (info == nullptr) {
                if (!known_unused(token)) warn(reader, "未知的内容操作符 ", token, "，已跳过");
                // Unknown operators are returned, not swallowed: `kind` is still Unrecognised from
                // reset, and the caller finds the token in `name`.
                op.name = std::string(token);
                stack.clear();
                return true;
            }
            const bool fits = build_operation(*info, stack, reader.numbers, op);
            // An operator uses up all operands before it, whether they fit or not, so leftovers
            // never shift into the next operator's operands.
            stack.clear();
            if (fits) return true;
            // Unlike an unknown operator, one with bad operands is not returned; the loop goes on
            // to the next.
            warn(reader, "内容操作符 ", token, " 的操作数有误，已跳过");
        }
    }
}

std::vector<Operation> parse_operations(ByteView bytes, std::vector<std::string>* warnings) {
    std::vector<Operation> operations;
    // Fills the members by position, so `bytes` and `warnings` must stay the first two in
    // OperationReader.
    OperationReader reader{bytes, warnings};
    Operation op;
    while (next_operation(reader, op)) operations.push_back(op);
    return operations;
}

}  // namespace zoror
