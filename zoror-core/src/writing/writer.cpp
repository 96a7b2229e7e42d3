// Object serializer and the classic-xref file writer.
#include <charconv>
#include <cmath>
#include <string_view>

#include "codecs/deflate.hpp"
#include "writing/split.hpp"
#include "writing/writer.hpp"

namespace zoror {

namespace {

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

template <typename Int>
void append_decimal(Bytes& out, Int value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code is not looked at.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.insert(out.end(), text, end);
}

// Rewrites to_chars' exponent form ("1.5e-07", "1e+20") into positional
// notation from the same digits, so the text stays the shortest that reads
// back as the same value.
std::string positional(std::string_view text) {
    // PDF numbers have no exponent form; text without one, such as "0.5", is already positional.
    const auto e = text.find('e');
    if (e == std::string_view::npos) return std::string(text);
    std::string sign;
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars does not accept a leading plus, so "+20" would fail to parse and leave the
    // exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    std::string digits;
    long point = 0;  // position of the decimal point within `digits`
    bool seen_point = false;
    for (char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        digits += c;
        if (!seen_point) ++point;
    }
    // Moving the point by the exponent gives three cases. "1.5e-07" has digits "15" and point 1 -
    // 7 = -6, so six zeros go between "0." and the digits: 0.00000015. "1e+20" has digits "1" and
    // point 21, so 20 zeros follow. Otherwise the point falls among the digits.
    point += exponent;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0');
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
}

void append_real(Bytes& out, double value) {
    // A non-finite value has no PDF form; 0 keeps the file readable.
    if (!std::isfinite(value)) value = 0;
    // The shortest form of a double needs at most 24 characters, as in "-2.2250738585072014e-308".
    // A whole value comes out without a point, so 612.0 is written as 612 and reads back as an
    // integer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    append(out, positional(std::string_view(text, static_cast<std::size_t>(end - text))));
}

// Parentheses and backslashes are escaped even when balanced, so no nesting has to be tracked. A
// raw carriage return inside a literal string is read as a line feed, so it must be escaped to
// survive. Other bytes, including those above 127, go out unchanged.
void append_string(Bytes& out, const Bytes& bytes) {
    out.push_back('(');
    for (std::uint8_t byte : bytes) {
        char escaped = 0;
        switch (byte) {
            case '(': escaped = '('; break;
            case ')': escaped = ')'; break;
            case '\\': escaped = '\\'; break;
            case '\n': escaped = 'n'; break;
            case '\r': escaped = 'r'; break;
            case '\t': escaped = 't'; break;
            default: break;
        }
        if (escaped) {
            out.push_back('\\');
            out.push_back(static_cast<std::uint8_t>(escaped));
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(')');
}

// Space, control bytes and everything above 0x7E need the escape, as do the delimiters; '#' is
// included because it starts an escape itself. The name "A B" becomes /A#20B.
bool name_byte_needs_escape(std::uint8_t byte) {
    if (byte < 0x21 || byte > 0x7E) return true;
    switch (byte) {
        case '#': case '%': case '(': case ')': case '/':
        case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// A name byte the reader would otherwise stop at or reinterpret is written
// as #XX, so every name reads back with the same bytes.
void append_name(Bytes& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('/');
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (name_byte_needs_escape(byte)) {
            out.push_back('#');
            out.push_back(static_cast<std::uint8_t>(hex[byte >> 4]));
            out.push_back(static_cast<std::uint8_t>(hex[byte & 0x0F]));
        } else {
            out.push_back(byte);
        }
    }
}

// No separator follows a value, because the next key starts with '/' and the caller closes with
// ">>". Streams set skip_length, since a Length held in the dictionary may be an indirect
// reference or differ from the data about to be written.
void append_entries(Bytes& out, const Dictionary& dict, bool skip_length) {
    for (const auto& [key, value] : dict) {
        if (skip_length && key == "Length") continue;
        append_name(out, key);
        out.push_back(' ');
        serialize_object(value, out);
    }
}

// Ten digits with leading zeros, the width of a cross-reference offset.
void append_ten_digits(Bytes& out, std::uint64_t value) {
    char text[10];
    for (int i = 9; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.insert(out.end(), text, text + 10);
}

}  // namespace

// Arrays and dictionaries recurse, so stack use grows with nesting depth. References are written
// as "12 0 R" and not followed, so objects that refer to each other cannot cause a loop.
void serialize_object(const Object& object, Bytes& out) {
    struct Visitor {
        Bytes& out;
        void operator()(const Null&) const { append(out, "null"); }
        void operator()(bool value) const { append(out, value ? "true" : "false"); }
        void operator()(std::int64_t value) const { append_decimal(out, value); }
        void operator()(double value) const { append_real(out, value); }
        void operator()(const String& value) const { append_string(out, value.bytes); }
        void operator()(const Name& value) const { append_name(out, value.bytes); }
        void operator()(const Array& value) const {
            out.push_back('[');
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Without the space, the elements 1 and 2 would read back as 12.
                if (i) out.push_back(' ');
                serialize_object(value[i], out);
            }
            out.push_back(']');
        }
        void operator()(const Dictionary& value) const {
            append(out, "<<");
            append_entries(out, value, false);
            append(out, ">>");
        }
        // The data goes out exactly as held, so the dictionary's Filter must already describe it.
        // Length counts only the data; the newline before endstream is outside it.
        void operator()(const Stream& value) const {
            append(out, "<<");
            append_entries(out, value.dict, true);
            append(out, "/Length ");
            append_decimal(out, value.data.size());
            append(out, " >>stream\n");
            out.insert(out.end(), value.data.begin(), value.data.end());
            append(out, "\nendstream");
        }
        void operator()(const ObjectRef& value) const {
            append_decimal(out, value.number);
            out.push_back(' ');
            append_decimal(out, value.generation);
            append(out, " R");
        }
    };
    std::visit(Visitor{out}, object.value());
}

Bytes serialize_object(const Object& object) {
    Bytes out;
    serialize_object(object, out);
    return out;
}

namespace {
// The comment line of four bytes above 127 marks the file as binary, so transfer tools do not
// treat it as text.
constexpr std::string_view kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

// The header is in the buffer from the start, so out_.size() is the true file offset for each
// later object. The expected size only saves regrowth and need not be exact.
FileWriter::FileWriter(std::size_t expected_size) : out_(kHeader.begin(), kHeader.end()) {
    out_.reserve(expected_size + 1024);
}

// Objects must be added in ascending order of number: finish walks the offsets once and takes the
// last as the highest. The offset is noted before the object's first byte is written.
void FileWriter::add(std::uint32_t number, const Object& object) {
    offsets_.emplace_back(number, out_.size());
    append_decimal(out_, number);
    append(out_, " 0 obj\n");
    serialize_object(object, out_);
    append(out_, "\nendobj\n");
}

Bytes FileWriter::finish(std::uint32_t root, const Dictionary& extra) {
    const std::uint64_t xref_at = out_.size();
    // Size is the highest number plus one. With objects 1 and 4 it is 5, and entries 2 and 3 are
    // written as free. With no objects, only entry 0 remains.
    const std::uint64_t size = offsets_.empty() ? 1 : std::uint64_t{offsets_.back().first} + 1;
    out_.reserve(out_.size() + size * 20 + 128);
    append(out_, "xref\n0 ");
    append_decimal(out_, size);
    // Each entry is exactly 20 bytes, including the space before the newline, because readers find
    // an entry by multiplying its number by 20.
    append(out_, "\n0000000000 65535 f \n");
    auto next = offsets_.begin();
    for (std::uint64_t number = 1; number < size; ++number) {
        while (next != offsets_.end() && next->first < number) ++next;  // object 0 is never in use
        if (next != offsets_.end() && next->first == number) {
            append_ten_digits(out_, next->second);
            append(out_, " 00000 n \n");
            ++next;
        } else {
            append(out_, "0000000000 65535 f \n");
        }
    }
    append(out_, "trailer\n<< /Size ");
    append_decimal(out_, size);
    append(out_, " /Root ");
    append_decimal(out_, root);
    append(out_, " 0 R");
    if (!extra.empty()) out_.push_back(' ');
    // Size and Root are already written, so `extra` must not hold them or the keys would appear
    // twice.
    append_entries(out_, extra, false);
    append(out_, " >>\nstartxref\n");
    append_decimal(out_, xref_at);
    append(out_, "\n%%EOF\n");
    offsets_.clear();
    // The buffer is moved out with its header, so the writer cannot be used for another file
    // afterwards.
    return std::move(out_);
}

namespace {
// Objects per object stream: larger streams compress better; readers decode
// a whole stream to reach one object in it.
constexpr std::size_t kPackedPerStream = 200;

// At least one byte, even for 0: 255 needs one, 256 needs two.
std::size_t bytes_for(std::uint64_t value) {
    std::size_t n = 1;
    while (value >>= 8) ++n;
    return n;
}

// PNG "Up" prediction of fixed-width rows: each row a filter byte 2 and its
// differences from the row above, which leaves runs of zeros in a table.
Bytes up_predicted(const Bytes& rows, std::size_t width) {
    // The row data must be a whole number of rows. The first row is compared with zeros, and
    // differences wrap modulo 256. With width 3, rows 1 0 10 and 1 0 60 become 2 1 0 10 and 2 0 0
    // 50.
    Bytes out;
    out.reserve(rows.size() + rows.size() / width);
    for (std::size_t at = 0; at < rows.size(); at += width) {
        out.push_back(2);
        for (std::size_t i = 0; i < width; ++i)
            out.push_back(static_cast<std::uint8_t>(rows[at + i] - (at >= width ? rows[at - width + i] : 0)));
    }
    return out;
}
}  // namespace

// `first_spare` must be above every number the caller adds: containers and the cross-reference
// stream take numbers from there, and the table ends at the last of them. Object and
// cross-reference streams belong to PDF 1.5 and later, so `version` has to allow for them.
PackedFileWriter::PackedFileWriter(std::uint32_t first_spare, std::string_view version, std::size_t expected_size)
    : next_spare_(first_spare) {
    append(out_, "%PDF-");
    append(out_, version);
    append(out_, "\n%\xE2\xE3\xCF\xD3\n");
    out_.reserve(expected_size + 1024);
}

// Type 1 entries hold a byte offset and a generation. Entries are looked up by number, so unlike
// FileWriter the order of calls does not matter.
void PackedFileWriter::add_direct(std::uint32_t number, const Object& object) {
    entries_[number] = Entry{1, out_.size(), 0};
    append_decimal(out_, number);
    append(out_, " 0 obj\n");
    serialize_object(object, out_);
    append(out_, "\nendobj\n");
}

// The header lists pairs of number and offset within the body. If object 7 is "true" and object 9
// follows, it reads "7 0 9 5", the newline counting as a byte. Stream objects must go through
// add_direct, since an object stream may not contain them.
void PackedFileWriter::add_packed(std::uint32_t number, const Object& object) {
    if (!packed_header_.empty()) packed_header_.push_back(' ');
    append_decimal(packed_header_, number);
    packed_header_.push_back(' ');
    append_decimal(packed_header_, packed_body_.size());
    serialize_object(object, packed_body_);
    packed_body_.push_back('\n');
    packed_numbers_.push_back(number);
    if (packed_numbers_.size() >= kPackedPerStream) flush_packed();
}

void PackedFileWriter::flush_packed() {
    // An empty batch uses up no spare number, so finish can call this unconditionally.
    if (packed_numbers_.empty()) return;
    const std::uint32_t container = next_spare_++;
    // Type 2 entries name the container and the object's position in it, not a byte offset.
    for (std::size_t i = 0; i < packed_numbers_.size(); ++i)
        entries_[packed_numbers_[i]] = Entry{2, container, static_cast<std::uint32_t>(i)};
    packed_header_.push_back('\n');
    // First is where the body begins, so it is measured after the closing newline and before the
    // body is joined on: 8 for "7 0 9 5\n".
    const auto first = static_cast<std::int64_t>(packed_header_.size());
    packed_header_.insert(packed_header_.end(), packed_body_.begin(), packed_body_.end());
    Stream stream;
    stream.dict.emplace("Type", Name{"ObjStm"});
    stream.dict.emplace("N", static_cast<std::int64_t>(packed_numbers_.size()));
    stream.dict.emplace("First", first);
    stream.dict.emplace("Filter", Name{"FlateDecode"});
    stream.data = zlib_compress(packed_header_);
    add_direct(container, Object(std::move(stream)));
    packed_header_.clear();
    packed_body_.clear();
    packed_numbers_.clear();
}

Bytes PackedFileWriter::finish(std::uint32_t root, const Dictionary& extra) {
    // Flushing comes first because it can take a spare number and add bytes; the cross-reference
    // stream must have the highest number and follow every other object.
    flush_packed();
    const std::uint32_t xref_number = next_spare_++;
    const std::uint64_t xref_at = out_.size();
    // The stream lists itself too, so its entry must exist before the widths and rows are worked
    // out.
    entries_[xref_number] = Entry{1, xref_at, 0};
    const std::uint32_t size = xref_number + 1;
    std::uint64_t widest = 0;
    std::uint32_t widest_index = 0xFFFF;  // the free entry's generation
    for (const auto& [number, entry] : entries_) {
        widest = std::max(widest, entry.field);
        widest_index = std::max(widest_index, entry.index);
    }
    const std::size_t w1 = bytes_for(widest), w2 = bytes_for(widest_index);
    Bytes rows;
    rows.reserve(std::size_t{size} * (1 + w1 + w2));
    auto put = [&rows](std::uint64_t value, std::size_t width) {
        // Fields are stored high byte first: 300 in two bytes is 1, 44.
        for (std::size_t i = width; i-- > 0;) rows.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (std::uint32_t number = 0; number < size; ++number) {
        const auto found = entries_.find(number);
        if (found == entries_.end()) {
            // Unused numbers still need a row, because a row's position is its object number.
            put(0, 1), put(0, w1), put(number == 0 ? 0xFFFF : 0, w2);
        } else {
            put(found->second.type, 1), put(found->second.field, w1), put(found->second.index, w2);
        }
    }
    Stream xref;
    // Entries from `extra` go in first, so the ones set below win if a key is in both.
    xref.dict = extra;
    xref.dict.insert_or_assign("Type", Name{"XRef"});
    xref.dict.insert_or_assign("Size", static_cast<std::int64_t>(size));
    xref.dict.insert_or_assign("Root", ObjectRef{root, 0});
    xref.dict.insert_or_assign("W", Array{std::int64_t{1}, static_cast<std::int64_t>(w1), static_cast<std::int64_t>(w2)});
    xref.dict.insert_or_assign("Filter", Name{"FlateDecode"});
    const auto columns = static_cast<std::int64_t>(1 + w1 + w2);
    // Columns and Predictor have to match what up_predicted produces, or readers would undo the
    // prediction wrongly.
    xref.dict.insert_or_assign("DecodeParms", Dictionary{{"Columns", columns}, {"Predictor", std::int64_t{12}}});
    xref.data = zlib_compress(up_predicted(rows, static_cast<std::size_t>(columns)));
    // Written by hand instead of through add_direct, because the rows are already built and a new
    // entry would come too late.
    append_decimal(out_, xref_number);
    append(out_, " 0 obj\n");
    serialize_object(Object(std::move(xref)), out_);
    append(out_, "\nendobj\nstartxref\n");
    append_decimal(out_, xref_at);
    append(out_, "\n%%EOF\n");
    entries_.clear();
    return std::move(out_);
}

Bytes write_document(const ObjectMap& objects, std::uint32_t root) {
    FileWriter writer;
    // The map iterates in ascending order of number, which FileWriter::add relies on.
    for (const auto& [number, object] : objects) writer.add(number, object);
    return writer.finish(root);
}

}  // namespace zoror
