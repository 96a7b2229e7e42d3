// Stream filters: the dictionary's Filter list applied stage by stage.
#include "codecs/filters.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/ccitt.hpp"
#include "codecs/inflate.hpp"
#include "codecs/jpeg.hpp"
#include "syntax/token.hpp"

namespace zoror {
namespace {

using Result = std::expected<Bytes, std::string>;

// A name's bytes as text; each maximal invalid UTF-8 subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            text += bytes[i++];
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t valid = 1;
        while (length != 0 && valid < length && i + valid < bytes.size()) {
            const auto b = static_cast<std::uint8_t>(bytes[i + valid]);
            if (valid == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
            ++valid;
        }
        if (length != 0 && valid == length) text.append(bytes.substr(i, length));
        else text += "\xEF\xBF\xBD";
        i += valid;
    }
    return text;
}

std::vector<std::string_view> filter_list(const Dictionary& dict) {
    std::vector<std::string_view> names;
    const Object* filter = get(dict, "Filter");
    if (!filter) return names;
    if (const auto name = as_name(*filter)) {
        names.push_back(*name);
    } else if (const auto* array = std::get_if<Array>(&filter->value())) {
        for (const Object& element : *array)
            if (const auto element_name = as_name(element)) names.push_back(*element_name);
    }
    return names;
}

const Dictionary* parameters_for(const Dictionary& dict, std::size_t index) {
    const Object* parms = get(dict, "DecodeParms");
    if (!parms) return nullptr;
    const Object* selected = nullptr;
    if (std::holds_alternative<Dictionary>(parms->value())) {
        if (index == 0) selected = parms;
    } else if (const auto* array = std::get_if<Array>(&parms->value())) {
        if (index < array->size()) selected = &(*array)[index];
    }
    if (!selected) return nullptr;
    if (!std::holds_alternative<Dictionary>(selected->value()) && !std::holds_alternative<Stream>(selected->value()))
        return nullptr;
    return as_dict(*selected);
}

std::int64_t integer_parameter(const Dictionary* params, std::string_view key, std::int64_t fallback) {
    const Object* value = params ? get(*params, key) : nullptr;
    const auto integer = value ? as_integer(*value) : std::nullopt;
    return integer.value_or(fallback);
}

// Bytes holding a × b × c bits, rounded up. A factor below 1 gives 0, as a
// factor of 0 does. Products past 2^62 bits (overflow included) give 2^59,
// more than any buffer can hold, so they can be compared but never allocated.
std::uint64_t bytes_for_bits(std::int64_t a, std::int64_t b, std::int64_t c) {
    constexpr std::uint64_t max_bits = std::uint64_t{1} << 62;
    if (a < 1 || b < 1 || c < 1) return 0;
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), &bits) ||
        __builtin_mul_overflow(bits, static_cast<std::uint64_t>(c), &bits) || bits > max_bits)
        return max_bits / 8;
    return (bits + 7) / 8;
}

// PNG rows longer than this are refused: the output always holds whole rows,
// so one padded row of absurd length from a few input bytes would otherwise
// be allocated. 16 MiB is far beyond the width of any real image row.
constexpr std::uint64_t kMaxPngRowBytes = std::uint64_t{1} << 24;

// TIFF predictor 2. A row length of 0 (some factor 0 or below) would never
// advance, so the data is then left as it is.
void undo_tiff_predictor(Bytes& data, std::uint64_t row, std::uint64_t step) {
    if (row == 0) return;
    const std::size_t size = data.size();
    const std::size_t row_length = static_cast<std::size_t>(std::min<std::uint64_t>(row, size));
    if (step >= row_length) return;
    for (std::size_t start = 0; start < size; start += std::min(row_length, size - start)) {
        const std::size_t end = std::min(start + row_length, size);
        for (std::size_t i = start + step; i < end; ++i) data[i] = static_cast<std::uint8_t>(data[i] + data[i - step]);
    }
}

std::uint8_t paeth(int left, int up, int upper_left) {
    const int p = left + up - upper_left;
    const int to_left = std::abs(p - left), to_up = std::abs(p - up), to_upper_left = std::abs(p - upper_left);
    if (to_left <= to_up && to_left <= to_upper_left) return static_cast<std::uint8_t>(left);
    if (to_up <= to_upper_left) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upper_left);
}

// PNG predictors: each row is a filter-type byte and `row` data bytes; a
// short last row is completed with zero bytes before it is unfiltered.
Result undo_png_predictor(const Bytes& data, std::size_t row, std::size_t step) {
    const std::size_t stride = row + 1;
    const std::size_t rows = data.size() / stride + (data.size() % stride != 0);
    Bytes out(rows * row);
    const Bytes zero_row(row);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t start = r * stride;
        const std::uint8_t type = data[start];
        if (type > 4) return std::unexpected("非法 PNG 滤波类型 " + std::to_string(type));
        std::uint8_t* cur = out.data() + r * row;
        const std::uint8_t* up = r == 0 ? zero_row.data() : cur - row;
        const std::size_t available = std::min(row, data.size() - start - 1);
        if (available) std::memcpy(cur, data.data() + start + 1, available);
        switch (type) {
            case 1:
                for (std::size_t i = step; i < row; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - step]);
                break;
            case 2:
                for (std::size_t i = 0; i < row; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
                break;
            case 3:
                for (std::size_t i = 0; i < row; ++i) {
                    const unsigned left = i >= step ? cur[i - step] : 0;
                    cur[i] = static_cast<std::uint8_t>(cur[i] + (left + up[i]) / 2);
                }
                break;
            case 4:
                for (std::size_t i = 0; i < row; ++i) {
                    const int left = i >= step ? cur[i - step] : 0;
                    const int upper_left = i >= step ? up[i - step] : 0;
                    cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(left, up[i], upper_left));
                }
                break;
            default: break;
        }
    }
    return out;
}

Result apply_predictor(Bytes data, const Dictionary* params) {
    const std::int64_t predictor = integer_parameter(params, "Predictor", 1);
    if (predictor <= 1) return data;
    const auto unsupported = [&] { return std::unexpected("不支持的 Predictor: " + std::to_string(predictor)); };
    if (predictor != 2 && (predictor < 12 || predictor > 15)) return unsupported();
    const std::int64_t colors = integer_parameter(params, "Colors", 1);
    const std::int64_t bits = integer_parameter(params, "BitsPerComponent", 8);
    const std::int64_t columns = integer_parameter(params, "Columns", 1);
    const std::uint64_t row = bytes_for_bits(colors, bits, columns);
    const std::uint64_t step = bytes_for_bits(colors, bits, 1);
    if (predictor == 2) {
        undo_tiff_predictor(data, row, step);
        return data;
    }
    if (row > kMaxPngRowBytes) return unsupported();
    return undo_png_predictor(data, static_cast<std::size_t>(row), static_cast<std::size_t>(step));
}

Result flate_decode(ByteView data, const Dictionary* params) {
    if (data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] * 256 + data[1]) % 31 == 0) data = data.subspan(2);
    auto inflated = inflate_raw(data, kMaxDecodedStream);
    if (!inflated) return inflated;
    return apply_predictor(std::move(*inflated), params);
}

// Codes are read most significant bit first. The code width grows one code
// early (EarlyChange 1), whatever the parameters say.
Result lzw_decode(ByteView data) {
    constexpr std::uint32_t clear_code = 256, end_code = 257, first_free = 258, table_limit = 4096;
    struct Entry {
        std::uint16_t prefix;  // code of the string without its last byte (unused for length 1)
        std::uint8_t last;
        std::uint8_t first;
        std::uint16_t length;
    };
    std::vector<Entry> table(table_limit);
    for (std::uint32_t b = 0; b < 256; ++b)
        table[b] = {0, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b), 1};

    // The previous string: none, a table code, or the empty string. An empty
    // string only comes from a code equal to the next free one with no
    // non-empty previous string; it extends nothing, and nothing extends it
    // into a new entry, but a following code still adds "" + its first byte.
    enum class Previous { none, empty, code };
    Previous previous = Previous::none;
    std::uint32_t previous_code = 0;
    std::uint32_t next_free = first_free;
    unsigned width = 9;

    Bytes out;
    std::size_t pos = 0;
    std::uint64_t buffer = 0;
    unsigned buffered = 0;
    const auto write_string = [&](std::uint32_t code) {
        const std::size_t length = table[code].length;
        if (out.size() + length > kMaxDecodedStream) return false;
        out.resize(out.size() + length);
        std::uint8_t* p = out.data() + out.size();
        for (std::size_t k = 0; k < length; ++k) {
            *--p = table[code].last;
            code = table[code].prefix;
        }
        return true;
    };

    for (;;) {
        while (buffered < width && pos < data.size()) {
            buffer = buffer << 8 | data[pos++];
            buffered += 8;
        }
        if (buffered < width) break;  // no whole code left: the output so far stands
        const auto code = static_cast<std::uint32_t>(buffer >> (buffered - width)) & ((1u << width) - 1);
        buffered -= width;

        if (code == clear_code) {
            next_free = first_free;
            width = 9;
            previous = Previous::none;
            continue;
        }
        if (code == end_code) break;

        bool empty = false;
        std::uint8_t first = 0;
        if (code < next_free) {
            if (!write_string(code)) return std::unexpected(kDecodedTooLarge);
            first = table[code].first;
        } else if (code == next_free) {
            if (previous == Previous::code) {
                first = table[previous_code].first;
                if (!write_string(previous_code)) return std::unexpected(kDecodedTooLarge);
                out.push_back(first);
            } else {
                empty = true;
            }
        } else {
            return std::unexpected("LZW 非法码");
        }

        if (!empty && previous != Previous::none && next_free < table_limit) {
            const bool from_empty = previous == Previous::empty;
            table[next_free] = {static_cast<std::uint16_t>(from_empty ? 0 : previous_code), first,
                                from_empty ? first : table[previous_code].first,
                                static_cast<std::uint16_t>(from_empty ? 1 : table[previous_code].length + 1)};
            if (width < 12 && (next_free == (1u << width) - 2 || next_free == (1u << width) - 1)) ++width;
            ++next_free;
        }
        if (empty) {
            previous = Previous::empty;
        } else {
            previous = Previous::code;
            // A code equal to the next free one was just added under that code.
            previous_code = code;
        }
    }
    return out;
}

Result ascii85_decode(ByteView data) {
    Bytes out;
    out.reserve(data.size() / 5 * 4 + 4);
    std::uint32_t value = 0;
    int digits = 0;
    const auto append = [&](std::uint32_t v, int count) {
        for (int k = 0; k < count; ++k) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
    };
    for (std::uint8_t c : data) {
        if (c == 0 || c == 9 || c == 10 || c == 13 || c == 32) continue;
        if (c == '~') break;
        if (c == 'z' && digits == 0) {
            if (out.size() >= kMaxDecodedStream) return std::unexpected(kDecodedTooLarge);
            append(0, 4);
            continue;
        }
        if (c < '!' || c > 'u') return std::unexpected("ASCII85 非法字符");
        value = value * 85 + (c - '!');  // wraps on overflow
        if (++digits == 5) {
            append(value, 4);
            value = 0;
            digits = 0;
        }
    }
    if (digits == 1) return std::unexpected("ASCII85 组不完整");
    if (digits > 1) {
        for (int k = digits; k < 5; ++k) value = value * 85 + 84;
        append(value, digits - 1);
    }
    return out;
}


Result ascii_hex_decode(ByteView data) {
    Bytes out;
    out.reserve(data.size() / 2 + 1);
    int high = -1;
    for (std::uint8_t c : data) {
        if (c == '>') break;
        if (c == 9 || c == 10 || c == 13 || c == 32) continue;
        const int digit = hex_value(c);
        if (digit < 0) return std::unexpected("ASCIIHex 非法字符");
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

// Two passes: the first checks the runs and sizes the output, so a bad run
// fails before anything is allocated and the output is allocated once.
Result run_length_decode(ByteView data) {
    std::size_t size = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::uint8_t n = data[pos++];
        if (n == 128) break;
        if (n < 128) {
            if (data.size() - pos < std::size_t{n} + 1) return std::unexpected("RunLength 数据不足");
            size += n + 1;
            pos += n + 1;
        } else {
            if (pos == data.size()) return std::unexpected("RunLength 缺少重复字节");
            size += 257 - n;
            ++pos;
        }
    }
    if (size > kMaxDecodedStream) return std::unexpected(kDecodedTooLarge);
    Bytes out(size);
    std::uint8_t* to = out.data();
    for (pos = 0; to != out.data() + size;) {
        const std::uint8_t n = data[pos++];
        if (n < 128) {
            std::memcpy(to, data.data() + pos, n + 1);
            to += n + 1;
            pos += n + 1;
        } else {
            std::memset(to, data[pos++], 257 - n);
            to += 257 - n;
        }
    }
    return out;
}

Result apply_filter(std::string_view name, ByteView data, const Dictionary* params) {
    if (name == "FlateDecode") return flate_decode(data, params);
    if (name == "LZWDecode") return lzw_decode(data);
    if (name == "ASCII85Decode") return ascii85_decode(data);
    if (name == "ASCIIHexDecode") return ascii_hex_decode(data);
    if (name == "RunLengthDecode") return run_length_decode(data);
    if (name == "DCTDecode") return dct_filter(data, params);
    if (name == "CCITTFaxDecode") return ccitt_filter(data, params);
    return std::unexpected("不支持的 Filter: " + lossy_utf8(name));
}

}  // namespace

std::expected<Bytes, std::string> decode_stream(const Dictionary& dict, ByteView data) {
    const auto filters = filter_list(dict);
    Bytes current;
    ByteView input = data;
    if (filters.empty()) current.assign(data.begin(), data.end());
    for (std::size_t i = 0; i < filters.size(); ++i) {
        auto next = apply_filter(filters[i], input, parameters_for(dict, i));
        if (!next) return next;
        current = std::move(*next);
        input = current;
    }
    return current;
}

}  // namespace zoror
