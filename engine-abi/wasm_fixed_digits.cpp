// The module's own exact fixed-notation digits for std::to_chars(double).
//
// libc++ prints an integral double of 2^53 or more in fixed notation through
// its general fixed-precision printer, whose tables weigh about 100 KB, a
// third of the module. That printer is only ever reached with precision 0
// (shortest round-trip output never asks for fractional digits), so this
// replacement prints the exact integer with a small big-number division
// instead. Linked into the module only; native builds keep the library's.
// Defining every function of that library object keeps it out of the link.
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// Exact decimal digits of mantissa · 2^shift (shift >= 0), most significant first.
char* integer_digits(std::uint64_t mantissa, int shift, char* out) {
    std::uint32_t limbs[36] = {};  // 2^1024 fits in 33 limbs of 32 bits
    const int word = shift / 32, bit = shift % 32;
    limbs[word] = static_cast<std::uint32_t>(mantissa << bit);
    limbs[word + 1] = static_cast<std::uint32_t>(bit == 0 ? mantissa >> 32 : mantissa >> (32 - bit));
    limbs[word + 2] = static_cast<std::uint32_t>(bit == 0 ? 0 : mantissa >> (64 - bit));
    int count = word + 3;
    while (count > 0 && limbs[count - 1] == 0) --count;

    char reversed[330];
    int length = 0;
    while (count > 0) {  // divide by 10^9, collecting nine digits at a time
        std::uint64_t remainder = 0;
        for (int i = count - 1; i >= 0; --i) {
            const std::uint64_t part = (remainder << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(part / 1000000000u);
            remainder = part % 1000000000u;
        }
        while (count > 0 && limbs[count - 1] == 0) --count;
        for (int d = 0; d < 9 && (count > 0 || remainder > 0); ++d) {
            reversed[length++] = static_cast<char>('0' + remainder % 10);
            remainder /= 10;
        }
    }
    if (length == 0) reversed[length++] = '0';
    while (length > 0) *out++ = reversed[--length];
    return out;
}

}  // namespace

_LIBCPP_BEGIN_NAMESPACE_STD

to_chars_result __d2fixed_buffered_n(char* first, char* const last, const double value,
                                     const std::uint32_t precision) {
    if (precision != 0) __builtin_trap();  // no caller asks for fractional digits
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0x7FF) __builtin_trap();  // never handed a non-finite value
    int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0) mantissa |= std::uint64_t(1) << 52;

    // Round to an integer, ties to even, when the value has a fraction.
    if (exponent < 0) {
        if (exponent < -53) {
            mantissa = 0;
        } else {
            const int drop = -exponent;
            const std::uint64_t whole = mantissa >> drop;
            const std::uint64_t rest = mantissa & ((std::uint64_t(1) << drop) - 1);
            const std::uint64_t half = std::uint64_t(1) << (drop - 1);
            mantissa = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
        }
        exponent = 0;
    }

    char digits[330];
    char* end = integer_digits(mantissa, exponent, digits);
    const std::size_t length = static_cast<std::size_t>(end - digits) + (negative ? 1 : 0);
    if (static_cast<std::size_t>(last - first) < length) return {last, errc::value_too_large};
    if (negative) *first++ = '-';
    std::memcpy(first, digits, static_cast<std::size_t>(end - digits));
    return {first + (end - digits), errc{}};
}

// The rest of that library object. to_chars with a precision in scientific
// notation is never called by the engine; the float printer (also never
// called, but linked beside the double one) borrows the two digit writers.
to_chars_result __d2exp_buffered_n(char*, char* const, const double, const std::uint32_t) {
    __builtin_trap();
}

void __append_n_digits(const std::uint32_t count, std::uint32_t digits, char* const out) {
    for (std::uint32_t i = count; i > 0; --i, digits /= 10) out[i - 1] = static_cast<char>('0' + digits % 10);
}

void __append_nine_digits(const std::uint32_t digits, char* const out) {
    __append_n_digits(9, digits, out);
}

_LIBCPP_END_NAMESPACE_STD
