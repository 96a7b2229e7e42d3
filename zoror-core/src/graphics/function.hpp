// PDF functions: sampled (type 0), exponential (2), stitching (3) and the
// PostScript calculator (4), read once and evaluated many times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file/document.hpp"

namespace zoror {

// One instruction of a calculator program; `jump` targets index the program.
struct CalculatorOp {
    enum Kind : std::uint8_t {
        push, abs, add, atan, ceiling, cos, cvi, cvr, div, exp, floor, idiv, ln, log, mod, mul,
        neg, round, sin, sqrt, sub, truncate, and_, bitshift, eq, ge, gt, le, lt, ne, not_, or_,
        xor_, copy, dup, exch, index, pop, roll, jump_if_false, jump,
    } kind = push;
    double value = 0;         // push
    std::uint32_t target = 0;  // jumps
};

struct Function {
    int type = 2;
    std::vector<double> domain;  // 2 per input
    std::vector<double> range;   // 2 per output; may be empty for types 2 and 3
    // type 0
    std::vector<std::uint32_t> size;
    std::vector<double> encode, decode;
    std::vector<double> samples;  // already scaled to 0..1, outputs interleaved
    // type 2
    std::vector<double> c0, c1;
    double exponent = 1;
    // type 3
    std::vector<Function> parts;
    std::vector<double> bounds;
    // type 4
    std::vector<CalculatorOp> program;
};

// Null when `object` (a dictionary or a stream, possibly by reference) is
// not a function this reader understands.
std::optional<Function> parse_function(Document& doc, const Object& object);

std::size_t output_count(const Function& function);

// Evaluates at `in`; `out` is resized to output_count. Inputs are clipped
// to the domain and outputs to the range.
void evaluate(const Function& function, std::span<const double> in, std::vector<double>& out);

// Stack depth of the calculator; programs that need more give zeros.
inline constexpr std::size_t calculator_stack = 100;

}  // namespace zoror
