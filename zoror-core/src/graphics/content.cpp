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

std::size_t token_end(ByteView bytes, std::size_t pos) {
    while (pos < bytes.size() && !is_whitespace(bytes[pos]) && !is_delimiter(bytes[pos])) ++pos;
    return pos;
}

// Operand stack entries while a stream is tokenized.
struct ArrayStart {};
struct ArrayEnd {};
struct NameOperand {
    std::string bytes;
};
using Operand = std::variant<double, Bytes, NameOperand, ArrayStart, ArrayEnd, Dictionary>;

enum class Keep { None, Numbers, Integer, Name, NameAndNumber, Strings, NumbersAndStrings, Items, Marked, Values, Dash };

struct OperatorInfo {
    std::string_view token;
    OpKind kind;
    Keep keep;
    int count = 0;  // numbers kept
};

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

const OperatorInfo* find_operator(std::string_view token) {
    for (const auto& info : operator_table)
        if (info.token == token) return &info;
    return nullptr;
}

std::int32_t saturate_to_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);  // truncates toward zero
}

Operation build_operation(std::string_view token, std::vector<Operand>& stack) {
    Operation op;
    const OperatorInfo* info = find_operator(token);
    if (!info) {
        op.name = std::string(token);
        return op;
    }
    op.kind = info->kind;
    std::vector<double> numbers;
    std::vector<Bytes> strings;
    std::vector<TextItem> items;
    std::string first_name, second_name;
    Dictionary dictionary;
    int names = 0;
    bool in_array = false;
    for (auto& operand : stack) {
        if (std::holds_alternative<ArrayStart>(operand)) {
            in_array = true;
        } else if (std::holds_alternative<ArrayEnd>(operand)) {
            in_array = false;
        } else if (auto* number = std::get_if<double>(&operand)) {
            if (in_array)
                items.emplace_back(*number);
            else
                numbers.push_back(*number);
        } else if (auto* string = std::get_if<Bytes>(&operand)) {
            if (in_array)
                items.emplace_back(std::move(*string));
            else
                strings.push_back(std::move(*string));
        } else if (auto* dict = std::get_if<Dictionary>(&operand)) {
            dictionary = std::move(*dict);
        } else if (names++ == 0) {
            first_name = std::move(std::get<NameOperand>(operand).bytes);
        } else if (names == 2) {
            second_name = std::move(std::get<NameOperand>(operand).bytes);
        }
    }
    const auto number = [&](std::size_t i) { return i < numbers.size() ? numbers[i] : 0.0; };
    switch (info->keep) {
        case Keep::None:
            break;
        case Keep::Numbers:
            for (int i = 0; i < info->count; ++i) op.numbers[i] = number(i);
            break;
        case Keep::Integer:
            op.integer = saturate_to_int32(number(0));
            break;
        case Keep::NameAndNumber:
            op.numbers[0] = number(0);
            op.name = std::move(first_name);
            break;
        case Keep::Name:
            op.name = std::move(first_name);
            break;
        case Keep::Strings:
            op.strings = std::move(strings);
            break;
        case Keep::NumbersAndStrings:
            for (int i = 0; i < info->count; ++i) op.numbers[i] = number(i);
            op.strings = std::move(strings);
            break;
        case Keep::Items:
            op.items = std::move(items);
            break;
        case Keep::Values:
            op.values = std::move(numbers);
            op.name = std::move(first_name);
            break;
        case Keep::Dash:
            op.numbers[0] = number(0);
            for (const TextItem& item : items)
                if (auto* v = std::get_if<double>(&item)) op.values.push_back(*v);
            break;
        case Keep::Marked:
            op.name = std::move(first_name);
            op.properties = std::move(dictionary);
            op.properties_name = std::move(second_name);
            break;
    }
    return op;
}

}  // namespace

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
        contents = &*resolved;
    }
    if (auto* array = std::get_if<Array>(contents)) {
        for (const Object& element : *array) add(element);
    } else {
        add(*contents);
    }
    return streams;
}

std::expected<std::vector<Operation>, std::string> parse_operations(ByteView bytes) {
    std::vector<Operation> operations;
    std::vector<Operand> stack;
    std::size_t p = 0;
    while (true) {
        p = skip_whitespace(bytes, p);
        if (p >= bytes.size()) return operations;
        const std::uint8_t byte = bytes[p];
        const bool object_start = byte == '(' || byte == '<' || byte == '+' || byte == '-' ||
                                  byte == '.' || (byte >= '0' && byte <= '9');
        if (object_start) {
            auto parsed = parse_object(bytes, p);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            // Marked-content property lists are kept for BDC; inline-image
            // dictionaries and references are dropped.
            if (auto* dict = std::get_if<Dictionary>(&parsed->object)) {
                stack.emplace_back(std::move(*dict));
            } else if (auto text = as_string(parsed->object)) {
                stack.emplace_back(Bytes(text->begin(), text->end()));
            } else if (auto number = std::get_if<std::int64_t>(&parsed->object)) {
                stack.emplace_back(double(*number));
            } else if (auto real = std::get_if<double>(&parsed->object)) {
                stack.emplace_back(*real);
            }
            p = std::max(p + 1, std::min(parsed->end, bytes.size()));
        } else if (byte == '[') {
            stack.emplace_back(ArrayStart{});
            ++p;
        } else if (byte == ']') {
            stack.emplace_back(ArrayEnd{});
            ++p;
        } else if (byte == '/') {
            const std::size_t end = token_end(bytes, p + 1);
            stack.emplace_back(NameOperand{std::string(bytes.begin() + p + 1, bytes.begin() + end)});
            p = end;
        } else {
            const std::size_t end = token_end(bytes, p);
            if (end == p) {
                ++p;
                continue;
            }
            const std::string_view token(reinterpret_cast<const char*>(bytes.data()) + p, end - p);
            p = end;
            if (token == "BI") {
                // The image's dictionary and data are read as one piece;
                // without an EI the rest of the stream is image data.
                stack.clear();
                auto image = read_inline_image(bytes, p);
                if (!image) return operations;
                Operation op;
                op.kind = OpKind::InlineImage;
                op.inline_image = std::make_shared<const InlineImageData>(std::move(image->image));
                operations.push_back(std::move(op));
                p = image->end;
                continue;
            }
            if (token == "ID" || token == "EI") {
                stack.clear();
                continue;
            }
            operations.push_back(build_operation(token, stack));
            stack.clear();
        }
    }
}

}  // namespace zoror
