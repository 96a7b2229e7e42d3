/*
 * Parses PDF function objects into Function values and evaluates them: sampled tables, exponential
 * curves, stitched ranges and small stack programs. Parsing checks the shape of the data once, and
 * evaluation indexes its arrays relying on those checks, so evaluate should be given a Function
 * that came from parse_function. Domain and Range are read before the type-specific readers, which
 * take their input and output counts from them. Stitching makes both halves recursive, since each
 * part is a complete function. Results are clipped to Range at the end of evaluate, whatever the
 * type.
 */
#include "graphics/function.hpp"

#include <algorithm>
#include <cmath>

#include "codecs/filters.hpp"

namespace zoror {

namespace {

// This bound also ends the parsing of a stitching function that lists itself among its parts.
constexpr int max_function_depth = 8;
// Counts sample values, outputs included, and not grid points.
constexpr std::size_t max_samples = std::size_t(1) << 22;
// Counts parsed instructions, not bytes of program text.
constexpr std::size_t max_program = 65536;

// Accepts an array or a single number. Missing or unusable entries give an empty list, while a bad
// item inside an array becomes 0 so that the items after it keep their positions.
std::vector<double> numbers(Document& doc, const Dictionary& dict, std::string_view key) {
    std::vector<double> out;
    const Object* entry = get(dict, key);
    if (entry == nullptr) return out;
    const Object* value = resolve_view(doc, *entry);
    if (value == nullptr) return out;
    if (const auto* array = std::get_if<Array>(value)) {
        for (const Object& item : *array) {
            const Object* v = resolve_view(doc, item);
            out.push_back(v ? as_number(*v).value_or(0) : 0);
        }
    } else if (auto n = as_number(*value)) {
        out.push_back(*n);
    }
    return out;
}

double clip_to(double v, double lo, double hi) {
    // Not-a-number would pass through std::clamp unchanged and later be used to pick a table cell,
    // so it becomes the low bound.
    if (std::isnan(v)) return lo;
    // std::clamp requires lo <= hi, so reversed bounds leave the value as it is.
    return lo <= hi ? std::clamp(v, lo, hi) : v;
}

double interpolate(double x, double x0, double x1, double y0, double y1) {
    // A zero-width interval maps to its start instead of dividing by zero.
    if (x1 == x0) return y0;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// ---- type 0 ----

bool read_sampled(Document& doc, const Object& object, Function& f) {
    const auto* stream = std::get_if<Stream>(&object);
    if (stream == nullptr) return false;
    const std::size_t inputs = f.domain.size() / 2, outputs = f.range.size() / 2;
    // Eight inputs is the size of the offsets and weights arrays in evaluate_sampled, which visits
    // up to 2^8 = 256 corners per call.
    if (inputs == 0 || inputs > 8 || outputs == 0) return false;
    const std::vector<double> size = numbers(doc, stream->dict, "Size");
    if (size.size() != inputs) return false;
    std::size_t total = outputs;
    for (double s : size) {
        if (!(s >= 1 && s <= double(max_samples))) return false;
        f.size.push_back(std::uint32_t(s));
        total *= std::size_t(s);
        // Checking after each factor keeps the product from overflowing: it is at most 2^22 before
        // the next factor, itself at most 2^22.
        if (total > max_samples) return false;
    }
    const Object* bits_entry = get(stream->dict, "BitsPerSample");
    const int bits = bits_entry ? int(as_integer(*bits_entry).value_or(0)) : 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32)
        return false;
    f.encode = numbers(doc, stream->dict, "Encode");
    // Without a usable Encode, each input spans its whole grid: a Size of 5 gives 0 to 4.
    if (f.encode.size() != 2 * inputs) {
        f.encode.clear();
        for (std::uint32_t s : f.size) f.encode.push_back(0), f.encode.push_back(s - 1.0);
    }
    f.decode = numbers(doc, stream->dict, "Decode");
    if (f.decode.size() != 2 * outputs) f.decode = f.range;
    auto data = decode_stream(stream->dict, stream->data);
    if (!data) return false;
    f.samples.assign(total, 0);
    // The largest value a sample can hold, 255 for 8 bits, so stored samples run from 0 to 1 and
    // Decode can be applied at evaluation.
    const double top = std::ldexp(1.0, bits) - 1;
    std::size_t bit = 0;
    for (std::size_t i = 0; i < total; ++i, bit += bits) {
        std::uint64_t v = 0;
        for (int b = 0; b < bits; ++b) {
            // Samples are packed high bit first with no padding between them. At 12 bits, sample 1
            // starts at bit 12, the fifth bit of byte 1.
            const std::size_t at = bit + b;
            // Data that ends early reads as zero bits, so a short table still fills all its
            // samples.
            const std::uint8_t byte = at / 8 < data->size() ? (*data)[at / 8] : 0;
            v = v << 1 | ((byte >> (7 - at % 8)) & 1);
        }
        f.samples[i] = double(v) / top;
    }
    return true;
}

void evaluate_sampled(const Function& f, std::span<const double> in, std::vector<double>& out) {
    // Blends the grid points around the input linearly in every dimension. In the table the
    // outputs of one point lie side by side and the first input varies fastest.
    const std::size_t inputs = f.size.size(), outputs = f.range.size() / 2;
    std::size_t base = 0, stride = outputs;
    std::size_t offsets[8];
    double weights[8];
    for (std::size_t i = 0; i < inputs; ++i) {
        const double x = clip_to(i < in.size() ? in[i] : 0, f.domain[2 * i], f.domain[2 * i + 1]);
        double e = interpolate(x, f.domain[2 * i], f.domain[2 * i + 1], f.encode[2 * i], f.encode[2 * i + 1]);
        e = clip_to(e, 0, f.size[i] - 1.0);
        // The cell stops at size - 2 so that it has an upper neighbour. With size 5 and e = 4 the
        // cell is 3 and the weight 1, which picks the last sample exactly.
        const auto cell = std::size_t(std::min(std::floor(e), std::max(0.0, f.size[i] - 2.0)));
        weights[i] = f.size[i] > 1 ? e - double(cell) : 0;
        // A dimension with a single sample has no neighbour, so both its weight and its offset are
        // 0.
        offsets[i] = f.size[i] > 1 ? stride : 0;
        base += cell * stride;
        // The stride is the distance between neighbours in this dimension. With two outputs and
        // sizes 3 and 4, the inputs step by 2 and by 6 values.
        stride *= f.size[i];
    }
    out.assign(outputs, 0);
    // Bit i of corner chooses the upper neighbour in dimension i. With weights 0.25 and 0.5,
    // corner 1 counts for 0.25 * (1 - 0.5) = 0.125, and the weights of all corners add up to 1.
    for (std::size_t corner = 0; corner < (std::size_t(1) << inputs); ++corner) {
        double w = 1;
        std::size_t at = base;
        for (std::size_t i = 0; i < inputs; ++i) {
            if (corner >> i & 1) w *= weights[i], at += offsets[i];
            else w *= 1 - weights[i];
        }
        if (w == 0) continue;
        for (std::size_t o = 0; o < outputs; ++o)
            out[o] += w * (at + o < f.samples.size() ? f.samples[at + o] : 0);
    }
    // The blended value lies between 0 and 1 here. Decode stretches it: 0.5 with a Decode of -1 to
    // 1 gives 0.
    for (std::size_t o = 0; o < outputs; ++o)
        out[o] = f.decode[2 * o] + out[o] * (f.decode[2 * o + 1] - f.decode[2 * o]);
}

// ---- type 4 ----

struct OperatorName {
    std::string_view name;
    CalculatorOp::Kind kind;
};
// The words if, ifelse, true and false are not listed because ProgramReader::block handles them
// itself.
constexpr OperatorName calculator_operators[] = {
    {"abs", CalculatorOp::abs}, {"add", CalculatorOp::add}, {"atan", CalculatorOp::atan},
    {"ceiling", CalculatorOp::ceiling}, {"cos", CalculatorOp::cos}, {"cvi", CalculatorOp::cvi},
    {"cvr", CalculatorOp::cvr}, {"div", CalculatorOp::div}, {"exp", CalculatorOp::exp},
    {"floor", CalculatorOp::floor}, {"idiv", CalculatorOp::idiv}, {"ln", CalculatorOp::ln},
    {"log", CalculatorOp::log}, {"mod", CalculatorOp::mod}, {"mul", CalculatorOp::mul},
    {"neg", CalculatorOp::neg}, {"round", CalculatorOp::round}, {"sin", CalculatorOp::sin},
    {"sqrt", CalculatorOp::sqrt}, {"sub", CalculatorOp::sub}, {"truncate", CalculatorOp::truncate},
    {"and", CalculatorOp::and_}, {"bitshift", CalculatorOp::bitshift}, {"eq", CalculatorOp::eq},
    {"ge", CalculatorOp::ge}, {"gt", CalculatorOp::gt}, {"le", CalculatorOp::le}, {"lt", CalculatorOp::lt},
    {"ne", CalculatorOp::ne}, {"not", CalculatorOp::not_}, {"or", CalculatorOp::or_},
    {"xor", CalculatorOp::xor_}, {"copy", CalculatorOp::copy}, {"dup", CalculatorOp::dup},
    {"exch", CalculatorOp::exch}, {"index", CalculatorOp::index}, {"pop", CalculatorOp::pop},
    {"roll", CalculatorOp::roll},
};

// Braces count as delimiters so that they end a word even without a space, as in "dup{".
bool is_delimiter(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0 || c == '{' ||
           c == '}' || c == '%' || c == '(' || c == ')' || c == '/' || c == '[' || c == ']';
}

struct ProgramReader {
    // A view only: the decoded text must outlive the reader, since tokens point into it.
    ByteView text;
    std::size_t pos = 0;
    // Instructions go straight into the function's own program, so a failed read leaves a partial
    // one behind. parse_at_depth then discards the whole function.
    std::vector<CalculatorOp>& program;
    int depth = 0;

    // Skips comments and delimiters, then returns a brace or a word. An empty result means the
    // text has ended.
    std::string_view token() {
        while (pos < text.size()) {
            if (text[pos] == '%') {
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
            } else if (is_delimiter(text[pos]) && text[pos] != '{' && text[pos] != '}') {
                ++pos;
            } else {
                break;
            }
        }
        if (pos >= text.size()) return {};
        const std::size_t start = pos;
        if (text[pos] == '{' || text[pos] == '}') return {reinterpret_cast<const char*>(&text[pos++]), 1};
        while (pos < text.size() && !is_delimiter(text[pos])) ++pos;
        return {reinterpret_cast<const char*>(&text[start]), pos - start};
    }

    // Reads up to the closing brace of the current block.
    bool block() {
        // Limits the recursion that nested braces cause. The depth goes back down only on success,
        // which is enough because a failure ends the whole read.
        if (++depth > 64) return false;
        while (program.size() < max_program) {
            const std::string_view t = token();
            if (t.empty()) return false;
            if (t == "}") return --depth, true;
            if (t == "{") {
                // { then } if, or { then } { else } ifelse
                const std::size_t test = program.size();
                // The target is unknown until the block has been read, so the instruction is found
                // again by index. A pointer would not survive the vector growing.
                program.push_back({CalculatorOp::jump_if_false});
                if (!block()) return false;
                const std::size_t after_then = program.size();
                const std::string_view next = token();
                if (next == "if") {
                    // A false condition lands just past the block: with the test at 5 and one
                    // instruction at 6, the target is 7.
                    program[test].target = std::uint32_t(program.size());
                } else if (next == "{") {
                    // This jump carries the then branch over the else branch. For "{1} {2} ifelse"
                    // from index 0, the test at 0 targets 3, where the else begins, and the jump
                    // at 2 targets 4.
                    program.push_back({CalculatorOp::jump});
                    program[test].target = std::uint32_t(program.size());
                    if (!block() || token() != "ifelse") return false;
                    program[after_then].target = std::uint32_t(program.size());
                } else {
                    return false;
                }
                continue;
            }
            if (t == "true" || t == "false") {
                // Booleans live on the stack as 1 and 0, the same values the comparisons produce.
                program.push_back({CalculatorOp::push, t == "true" ? 1.0 : 0.0});
                continue;
            }
            const auto known = std::find_if(std::begin(calculator_operators), std::end(calculator_operators),
                                            [&](const OperatorName& o) { return o.name == t; });
            if (known != std::end(calculator_operators)) {
                program.push_back({known->kind});
                continue;
            }
            char* end = nullptr;
            const std::string number(t);
            const double v = std::strtod(number.c_str(), &end);
            // The whole word must have been consumed, so an unknown operator fails the program.
            if (end != number.c_str() + number.size()) return false;
            program.push_back({CalculatorOp::push, v});
        }
        // Reached when the program fills up before the block's closing brace.
        return false;
    }
};

bool read_calculator(const Object& object, Function& f) {
    const auto* stream = std::get_if<Stream>(&object);
    // Range is required because run_calculator takes the number of results from it.
    if (stream == nullptr || f.range.empty()) return false;
    auto text = decode_stream(stream->dict, stream->data);
    if (!text) return false;
    ProgramReader reader{*text, 0, f.program};
    // The program must open with a brace, which block() expects to have been consumed. Text after
    // the matching brace is not read.
    if (reader.token() != "{") return false;
    return reader.block();
}

std::int64_t to_int(double v) {
    if (std::isnan(v)) return 0;
    // The limits lie just inside the 64-bit range, about 9.22e18, because casting a double beyond
    // it is undefined.
    return std::int64_t(std::clamp(v, -9.2e18, 9.2e18));
}

void run_calculator(const Function& f, std::span<const double> in, std::vector<double>& out) {
    // Inputs are pushed in order, so the last one is on top. A stack underflow, overflow or bad
    // count makes every result 0, and evaluate still clips those zeros to Range.
    double stack[calculator_stack];
    std::size_t top = 0;
    const std::size_t inputs = f.domain.size() / 2;
    for (std::size_t i = 0; i < inputs && top < calculator_stack; ++i)
        stack[top++] = clip_to(i < in.size() ? in[i] : 0, f.domain[2 * i], f.domain[2 * i + 1]);
    const std::size_t outputs = f.range.size() / 2;
    out.assign(outputs, 0);
    const auto fail = [&] { out.assign(outputs, 0); };
    // Programs only jump forward, so this loop ends.
    for (std::size_t pc = 0; pc < f.program.size(); ++pc) {
        const CalculatorOp& op = f.program[pc];
        const auto need = [&](std::size_t n) { return top >= n; };
        // a refers to the lower operand in place and b copies the top one, so a binary operator
        // writes its result to a and drops one value. With fewer than two values a merely names a
        // valid slot, and need(2) fails before it is used.
        double& a = stack[top >= 2 ? top - 2 : 0];
        const double b = top >= 1 ? stack[top - 1] : 0;
        switch (op.kind) {
            case CalculatorOp::push:
                if (top >= calculator_stack) return fail();
                stack[top++] = op.value;
                break;
            case CalculatorOp::jump_if_false:
                if (!need(1)) return fail();
                // Subtracting 1 makes up for the loop's own ++pc. The condition is popped whether
                // or not the jump is taken.
                if (stack[--top] == 0) pc = op.target - 1;
                break;
            case CalculatorOp::jump:
                pc = op.target - 1;
                break;
            case CalculatorOp::abs: case CalculatorOp::ceiling: case CalculatorOp::cos:
            case CalculatorOp::cvi: case CalculatorOp::cvr: case CalculatorOp::floor:
            case CalculatorOp::ln: case CalculatorOp::log: case CalculatorOp::neg:
            case CalculatorOp::round: case CalculatorOp::sin: case CalculatorOp::sqrt:
            case CalculatorOp::truncate: case CalculatorOp::not_: {
                if (!need(1)) return fail();
                double& x = stack[top - 1];
                constexpr double degree = 3.14159265358979323846 / 180;
                switch (op.kind) {
                    case CalculatorOp::abs: x = std::fabs(x); break;
                    case CalculatorOp::ceiling: x = std::ceil(x); break;
                    case CalculatorOp::cos: x = std::cos(x * degree); break;
                    case CalculatorOp::cvi: case CalculatorOp::truncate: x = std::trunc(x); break;
                    case CalculatorOp::floor: x = std::floor(x); break;
                    case CalculatorOp::ln: x = std::log(x); break;
                    case CalculatorOp::log: x = std::log10(x); break;
                    case CalculatorOp::neg: x = -x; break;
                    // Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
                    case CalculatorOp::round: x = std::floor(x + 0.5); break;
                    case CalculatorOp::sin: x = std::sin(x * degree); break;
                    case CalculatorOp::sqrt: x = std::sqrt(x); break;
                    // 0 and 1 are taken as booleans and swapped, and other values are inverted bit
                    // by bit, so 5 gives -6.
                    case CalculatorOp::not_: x = (x == 0 || x == 1) ? double(x == 0) : double(~to_int(x)); break;
                    default: break;
                }
                break;
            }
            case CalculatorOp::add: case CalculatorOp::sub: case CalculatorOp::mul:
            case CalculatorOp::div: case CalculatorOp::idiv: case CalculatorOp::mod:
            case CalculatorOp::exp: case CalculatorOp::atan: case CalculatorOp::and_:
            case CalculatorOp::or_: case CalculatorOp::xor_: case CalculatorOp::bitshift:
            case CalculatorOp::eq: case CalculatorOp::ne: case CalculatorOp::ge:
            case CalculatorOp::gt: case CalculatorOp::le: case CalculatorOp::lt: {
                if (!need(2)) return fail();
                const std::int64_t ia = to_int(a), ib = to_int(b);
                switch (op.kind) {
                    case CalculatorOp::add: a += b; break;
                    case CalculatorOp::sub: a -= b; break;
                    case CalculatorOp::mul: a *= b; break;
                    // Division by zero yields 0 here and in idiv and mod, and the program carries
                    // on.
                    case CalculatorOp::div: a = b == 0 ? 0 : a / b; break;
                    case CalculatorOp::idiv: a = ib == 0 ? 0 : double(ia / ib); break;
                    case CalculatorOp::mod: a = ib == 0 ? 0 : double(ia % ib); break;
                    case CalculatorOp::exp: a = std::pow(a, b); break;
                    case CalculatorOp::atan: {
                        // The angle is in degrees and brought into 0 to 360: for -1 and 0, atan2
                        // gives -90 and the result is 270.
                        double angle = std::atan2(a, b) * 180 / 3.14159265358979323846;
                        a = angle < 0 ? angle + 360 : angle;
                        break;
                    }
                    case CalculatorOp::and_: a = double(ia & ib); break;
                    case CalculatorOp::or_: a = double(ia | ib); break;
                    case CalculatorOp::xor_: a = double(ia ^ ib); break;
                    case CalculatorOp::bitshift:
                        // A positive count shifts left and a negative one right: 1 by 3 gives 8, 8
                        // by -2 gives 2. Counts of 63 or more either way give 0, which keeps the
                        // shift within the width of the type.
                        a = ib >= 0 ? double(ib < 63 ? ia << ib : 0) : double(ib > -63 ? ia >> -ib : 0);
                        break;
                    case CalculatorOp::eq: a = a == b; break;
                    case CalculatorOp::ne: a = a != b; break;
                    case CalculatorOp::ge: a = a >= b; break;
                    case CalculatorOp::gt: a = a > b; break;
                    case CalculatorOp::le: a = a <= b; break;
                    case CalculatorOp::lt: a = a < b; break;
                    default: break;
                }
                --top;
                break;
            }
            case CalculatorOp::dup:
                if (!need(1) || top >= calculator_stack) return fail();
                stack[top] = stack[top - 1], ++top;
                break;
            case CalculatorOp::exch:
                if (!need(2)) return fail();
                std::swap(stack[top - 1], stack[top - 2]);
                break;
            case CalculatorOp::pop:
                if (!need(1)) return fail();
                --top;
                break;
            case CalculatorOp::copy: {
                if (!need(1)) return fail();
                const std::int64_t n = to_int(stack[--top]);
                // The count has already been popped, so it is compared with the values that remain
                // and with the room left above them.
                if (n < 0 || std::size_t(n) > top || top + std::size_t(n) > calculator_stack) return fail();
                for (std::int64_t i = 0; i < n; ++i) stack[top + i] = stack[top - n + i];
                top += std::size_t(n);
                break;
            }
            case CalculatorOp::index: {
                if (!need(1)) return fail();
                const std::int64_t n = to_int(stack[top - 1]);
                // The count is still on the stack, so n + 1 values must lie beneath it. For a b c
                // with 1 on top, top is 4 and slot 4 - 2 - 1 = 1 is read, which is b.
                if (n < 0 || std::size_t(n) + 1 >= top) return fail();
                stack[top - 1] = stack[top - 2 - std::size_t(n)];
                break;
            }
            case CalculatorOp::roll: {
                if (!need(2)) return fail();
                // The shift lies on top of the group size, so it is popped first.
                const std::int64_t j = to_int(stack[--top]);
                const std::int64_t n = to_int(stack[--top]);
                if (n < 0 || std::size_t(n) > top) return fail();
                // An empty group has nothing to turn, and the remainder below would divide by
                // zero.
                if (n == 0) break;
                // Brings any shift, negative ones too, into 0 to n - 1. For a b c, a shift of 1
                // gives c a b, and -1 becomes 2 and gives b c a.
                const std::int64_t shift = ((j % n) + n) % n;
                std::rotate(stack + top - n, stack + top - shift, stack + top);
                break;
            }
        }
    }
    // The results are the topmost values in the order they were pushed. Extra values beneath them
    // are ignored, but too few is a failure.
    if (top < outputs) return fail();
    for (std::size_t o = 0; o < outputs; ++o) out[o] = stack[top - outputs + o];
}

// Declared ahead because read_stitching and parse_at_depth call each other.
std::optional<Function> parse_at_depth(Document& doc, const Object& object, int depth);

bool read_stitching(Document& doc, const Dictionary& dict, Function& f, int depth) {
    if (f.domain.size() != 2) return false;
    const Object* entry = get(dict, "Functions");
    const Object* list = entry ? resolve_view(doc, *entry) : nullptr;
    const auto* array = list ? std::get_if<Array>(list) : nullptr;
    if (array == nullptr || array->empty()) return false;
    for (const Object& item : *array) {
        auto part = parse_at_depth(doc, item, depth + 1);
        // One unreadable part rejects the whole function, since Bounds and Encode go by position.
        if (!part) return false;
        f.parts.push_back(std::move(*part));
    }
    f.bounds = numbers(doc, dict, "Bounds");
    f.encode = numbers(doc, dict, "Encode");
    // Evaluation picks part k after passing k bounds, so one bound fewer than parts keeps k within
    // the list.
    if (f.bounds.size() + 1 != f.parts.size()) return false;
    if (f.encode.size() != 2 * f.parts.size()) {
        f.encode.clear();
        for (std::size_t i = 0; i < f.parts.size(); ++i) f.encode.push_back(0), f.encode.push_back(1);
    }
    return true;
}

std::optional<Function> parse_at_depth(Document& doc, const Object& object, int depth) {
    if (depth > max_function_depth) return std::nullopt;
    const Object* value = resolve_view(doc, object);
    if (value == nullptr) return std::nullopt;
    const Dictionary* dict = as_dict(*value);
    if (dict == nullptr) return std::nullopt;
    Function f;
    const Object* type = get(*dict, "FunctionType");
    // A missing or non-integer type becomes -1, which falls to the default case and is rejected.
    f.type = type ? int(as_integer(*type).value_or(-1)) : -1;
    f.domain = numbers(doc, *dict, "Domain");
    f.range = numbers(doc, *dict, "Range");
    // Both lists hold low and high pairs. Domain needs at least one pair because evaluate reads
    // its first two values for any type, while Range may be empty here and types 0 and 4 demand it
    // themselves.
    if (f.domain.size() < 2 || f.domain.size() % 2 != 0 || f.range.size() % 2 != 0) return std::nullopt;
    if (f.range.size() > 64 || f.domain.size() > 64) return std::nullopt;
    bool ok = false;
    switch (f.type) {
        case 0:
            ok = read_sampled(doc, *value, f);
            break;
        case 2:
            f.c0 = numbers(doc, *dict, "C0");
            f.c1 = numbers(doc, *dict, "C1");
            if (f.c0.empty()) f.c0 = {0};
            if (f.c1.empty()) f.c1 = {1};
            if (const Object* n = get(*dict, "N")) f.exponent = as_number(*n).value_or(1);
            // evaluate walks C0 and C1 with one index, so their lengths must agree.
            ok = f.c0.size() == f.c1.size() && f.c0.size() <= 32;
            break;
        case 3:
            ok = read_stitching(doc, *dict, f, depth);
            break;
        case 4:
            ok = read_calculator(*value, f);
            break;
        default:
            break;
    }
    if (!ok) return std::nullopt;
    return f;
}

}  // namespace

std::optional<Function> parse_function(Document& doc, const Object& object) {
    return parse_at_depth(doc, object, 0);
}

std::size_t output_count(const Function& f) {
    switch (f.type) {
        case 2:
            return f.c0.size();
        case 3:
            // Without a Range the first part stands for all of them. read_stitching rejects an
            // empty list, so front() exists for a parsed function.
            return f.range.empty() ? output_count(f.parts.front()) : f.range.size() / 2;
        default:
            return f.range.size() / 2;
    }
}

void evaluate(const Function& f, std::span<const double> in, std::vector<double>& out) {
    // Types 2 and 3 take this single clipped input. The sampled and calculator types get the full
    // list and clip each input themselves.
    const double x = clip_to(in.empty() ? 0 : in[0], f.domain[0], f.domain[1]);
    switch (f.type) {
        case 0:
            evaluate_sampled(f, in, out);
            break;
        case 2: {
            out.resize(f.c0.size());
            double t = std::pow(x, f.exponent);
            // A negative input with a fractional exponent has no real power, so t becomes 0 and
            // the result is C0.
            if (std::isnan(t)) t = 0;
            for (std::size_t i = 0; i < f.c0.size(); ++i) out[i] = f.c0[i] + t * (f.c1[i] - f.c0[i]);
            break;
        }
        case 3: {
            // An input equal to a bound belongs to the part above it. With domain 0 to 1, one
            // bound at 0.5 and Encode 0 to 1, x = 0.75 picks part 1 and is passed on as 0.5.
            std::size_t k = 0;
            while (k < f.bounds.size() && x >= f.bounds[k]) ++k;
            const double lo = k == 0 ? f.domain[0] : f.bounds[k - 1];
            const double hi = k == f.bounds.size() ? f.domain[1] : f.bounds[k];
            const double e = interpolate(x, lo, hi, f.encode[2 * k], f.encode[2 * k + 1]);
            evaluate(f.parts[k], std::span<const double>(&e, 1), out);
            break;
        }
        case 4:
            run_calculator(f, in, out);
            break;
        default:
            out.clear();
            break;
    }
    // Outputs beyond the pairs in Range, or all of them when it is empty, keep their values.
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < f.range.size(); ++i)
        out[i] = clip_to(out[i], f.range[2 * i], f.range[2 * i + 1]);
}

}  // namespace zoror
