/*
 * Reads a document's information fields, reports them as JSON and writes new values back. One
 * field table drives the reading, the JSON and the Info dictionary; a write also puts the same
 * values into an XMP packet hung on the catalog, so the two places agree. iso_date and pdf_date
 * translate dates on the way in and out, and a date that pdf_date rejects stops a write before any
 * output is built. The incremental save appends the changed catalog, Info and metadata to the
 * file's own bytes, with a cross-reference section chained to the old one. The full save copies
 * the document's objects through a writer and swaps those three in as they pass.
 */
#include "writing/properties.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "codecs/filters.hpp"
#include "file/outline.hpp"
#include "syntax/text_string.hpp"
#include "writing/rewrite.hpp"
#include "writing/split.hpp"

namespace zoror {

namespace {

// Ties a DocumentProperties member to its Info key through a member pointer, so one loop can read
// or write the fields without naming them. Fields with date set are converted between the PDF and
// ISO forms instead of being treated as plain text.
struct Field {
    std::string DocumentProperties::*member;
    std::string_view key;  // in the information dictionary
    bool date = false;
};
constexpr std::array<Field, 8> kFields{{
    {&DocumentProperties::title, "Title"},
    {&DocumentProperties::author, "Author"},
    {&DocumentProperties::subject, "Subject"},
    {&DocumentProperties::keywords, "Keywords"},
    {&DocumentProperties::creator, "Creator"},
    {&DocumentProperties::producer, "Producer"},
    {&DocumentProperties::created, "CreationDate", true},
    {&DocumentProperties::modified, "ModDate", true},
}};
// Matched to kFields by index, so both lists must keep the same order and length; properties_json
// runs to kFields.size() and reads this array at the same position.
constexpr std::string_view kJsonNames[] = {"title", "author", "subject", "keywords",
                                           "creator", "producer", "created", "modified"};

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Returns the count characters at position at, or an empty string when the text is too short or
// one of them is not a digit. The date parsers rely on this bounds check and treat empty as "no
// such part".
std::string digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return {};
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return {};
    return std::string(text.substr(at, count));
}

// Null when the trailer has no Root or it does not resolve. The result is a view into the
// document, so write_properties copies the dictionary before changing it.
const Object* catalog_of(Document& doc) {
    const Object* root = get(doc.trailer, "Root");
    return root ? resolve_view(doc, *root) : nullptr;
}

// Works byte by byte. The bytes of multi-byte UTF-8 characters are 0x80 and above and pass
// unchanged; the cast to unsigned matters, since with a signed char they would compare as negative
// and be dropped as control characters.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters other than tab and line breaks are not allowed in XML.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
        }
    }
    return out;
}

// A PDF/A claim in the old packet is carried over: the file still makes it.
std::string pdfa_claim(Document& doc) {
    const Object* catalog = catalog_of(doc);
    const Object* entry = catalog ? get(*catalog, "Metadata") : nullptr;
    const Object* metadata = entry ? resolve_view(doc, *entry) : nullptr;
    const auto* stream = metadata ? std::get_if<Stream>(&metadata->value()) : nullptr;
    if (!stream) return {};
    // The packet may be stored compressed, so it is decoded before the text search. A stream that
    // cannot be decoded counts as making no claim and does not fail the save.
    auto decoded = decode_stream(stream->dict, stream->data);
    if (!decoded) return {};
    const std::string_view xml(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    std::string claim;
    for (std::string_view name : {"part", "conformance"}) {
        // As an attribute (pdfaid:part="2") or an element (<pdfaid:part>2<).
        const std::string key = "pdfaid:" + std::string(name);
        std::size_t at = xml.find(key);
        // Steps past occurrences that carry no value, where the key is followed by neither =" nor
        // >. The length test comes first, so that the characters after the key can be looked at
        // without leaving the text.
        while (at != std::string_view::npos && at + key.size() + 1 < xml.size() &&
               xml.substr(at + key.size(), 2) != "=\"" && xml[at + key.size()] != '>')
            at = xml.find(key, at + 1);
        // Either the key was not found or it sits too near the end to have a value; this name is
        // left out and the next one is still tried.
        if (at == std::string_view::npos || at + key.size() + 1 >= xml.size()) continue;
        // Moves to the first character of the value: one past the key for the element form (the
        // >), two for the attribute form (the = and the quote).
        std::size_t from = at + key.size() + (xml[at + key.size()] == '>' ? 1 : 2);
        // Takes at most three letters or digits, so pdfaid:part="2" yields 2. As nothing else can
        // get in, the value needs no XML escaping below.
        std::size_t to = from;
        while (to < xml.size() && to - from < 3 && std::isalnum(static_cast<unsigned char>(xml[to]))) ++to;
        if (to == from) continue;
        // Written in element form whichever form was found, because xmp_packet places the claim
        // between the other child elements of its rdf:Description.
        claim += "<" + key + ">" + std::string(xml.substr(from, to - from)) + "</" + key + ">";
    }
    return claim;
}

// Builds the packet as text, leaving out the element of an empty property. Values go through
// xml_escaped; pdfa is already markup from pdfa_claim and is inserted as it stands.
Bytes xmp_packet(const DocumentProperties& p, const std::string& pdfa) {
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    // The claim's elements use the pdfaid prefix, which has to be declared on the enclosing
    // element or the packet would not be namespace-correct XML.
    if (!pdfa.empty()) x += " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
    x += ">\n<dc:format>application/pdf</dc:format>\n";
    const auto alt = [](std::string_view tag, const std::string& value) {
        return "<" + std::string(tag) + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escaped(value) +
               "</rdf:li></rdf:Alt></" + std::string(tag) + ">\n";
    };
    const auto simple = [](std::string_view tag, const std::string& value) {
        return "<" + std::string(tag) + ">" + xml_escaped(value) + "</" + std::string(tag) + ">\n";
    };
    if (!p.title.empty()) x += alt("dc:title", p.title);
    // XMP holds creators as an ordered list; the author text goes in whole as one entry, even if
    // it names several people.
    if (!p.author.empty()) x += "<dc:creator><rdf:Seq><rdf:li>" + xml_escaped(p.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    if (!p.subject.empty()) x += alt("dc:description", p.subject);
    if (!p.keywords.empty()) x += simple("pdf:Keywords", p.keywords);
    if (!p.producer.empty()) x += simple("pdf:Producer", p.producer);
    if (!p.creator.empty()) x += simple("xmp:CreatorTool", p.creator);
    if (!p.created.empty()) x += simple("xmp:CreateDate", p.created);
    if (!p.modified.empty()) x += simple("xmp:ModifyDate", p.modified), x += simple("xmp:MetadataDate", p.modified);
    x += pdfa;
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
    x += std::string(1024, ' ');  // room for editing in place, as packets usually leave
    x += "\n<?xpacket end=\"w\"?>";
    return Bytes(x.begin(), x.end());
}

// Starts from an empty dictionary, so clearing a property removes its key from the file and keys
// outside kFields are not carried over. The first date that cannot be parsed ends the whole call
// with an error quoting it.
std::expected<Dictionary, std::string> info_dictionary(const DocumentProperties& p) {
    Dictionary info;
    for (const Field& field : kFields) {
        const std::string& value = p.*field.member;
        if (value.empty()) continue;
        if (field.date) {
            const auto date = pdf_date(value);
            if (!date) return std::unexpected("日期格式无效：" + value);
            info.insert_or_assign(std::string(field.key), Object{String{Bytes(date->begin(), date->end())}});
        } else {
            info.insert_or_assign(std::string(field.key), Object{String{text_string_from_utf8(value)}});
        }
    }
    return info;
}

// The dictionary names no Filter, since the packet is plain bytes.
Object metadata_stream(const DocumentProperties& p, const std::string& pdfa) {
    Dictionary dict{{"Subtype", Object{Name{"XML"}}}, {"Type", Object{Name{"Metadata"}}}};
    return Object{Stream{std::move(dict), xmp_packet(p, pdfa)}};
}

// Where the newest cross-reference section starts, from the file's last startxref.
std::optional<std::uint64_t> last_startxref(ByteView data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Each incremental update adds its own startxref at the end, so the last one in the file
    // belongs to the newest section.
    const std::size_t at = text.rfind("startxref");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + 9;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::uint64_t value = 0;
    std::size_t start = i;
    // Nineteen digits at most: the largest such number, 9999999999999999999, still fits in 64
    // bits, while a twentieth digit could overflow.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 19)
        value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (i == start) return std::nullopt;
    return value;
}

// Pads with zeros on the left to the width of an offset in a classic cross-reference entry, so
// 1234 becomes 0000001234. Longer numbers are returned unpadded.
std::string ten_digits(std::uint64_t value) {
    std::string text = std::to_string(value);
    return std::string(text.size() < 10 ? 10 - text.size() : 0, '0') + text;
}

// An object to be written by append_update, under the number and generation that references to it
// use.
struct Appended {
    std::uint32_t number;
    std::uint16_t generation;
    Object object;
};

// The changed objects after the file's own bytes, then a cross-reference
// section of the same kind as the newest one and a trailer chained to it.
Bytes append_update(Document& doc, std::vector<Appended> objects, Dictionary trailer, std::uint64_t previous) {
    // Sorting comes before any offset is taken, because offsets[i] belongs to objects[i] from here
    // on and the sections list the objects in ascending order.
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    // The old bytes are copied unchanged at the front, which keeps the offsets in the earlier
    // cross-reference sections valid.
    Bytes out(doc.data.begin(), doc.data.end());
    // A file may end right after %%EOF with no line break; the first new object has to start on a
    // line of its own.
    if (out.empty() || (out.back() != '\n' && out.back() != '\r')) out.push_back('\n');
    std::vector<std::uint64_t> offsets;
    for (const Appended& item : objects) {
        offsets.push_back(out.size());
        append(out, std::to_string(item.number) + " " + std::to_string(item.generation) + " obj\n");
        serialize_object(item.object, out);
        append(out, "\nendobj\n");
    }
    std::uint32_t size = 0;
    if (const Object* old = get(doc.trailer, "Size"))
        if (const auto n = as_integer(*old); n && *n > 0 && *n < 0x7FFFFFFF) size = static_cast<std::uint32_t>(*n);
    // Size must exceed the highest object number in use: with an old Size of 12 and a new object
    // 13 it becomes 14. An old Size that is missing or out of range counts as 0.
    for (const Appended& item : objects) size = std::max(size, item.number + 1);
    // Prev leads readers to the earlier sections, where the objects not rewritten here are still
    // found.
    trailer.insert_or_assign("Prev", Object{static_cast<std::int64_t>(previous)});
    if (const Object* id = get(doc.trailer, "ID")) trailer.insert_or_assign("ID", *id);

    const Object* type = get(doc.trailer, "Type");
    // Taken before the section is written: this is the offset that startxref gives, and for a
    // stream it is also the offset of the section's own object.
    const std::uint64_t section = out.size();
    if (type && as_name(*type) == "XRef") {
        // A cross-reference stream listing the changed objects and itself.
        const std::uint32_t self = size++;
        objects.push_back({self, 0, Object{}});
        offsets.push_back(section);
        Array index;
        Bytes rows;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Index holds pairs of first number and count. Each object forms a run of one, so the
            // numbers need not be consecutive.
            index.emplace_back(static_cast<std::int64_t>(objects[i].number));
            index.emplace_back(std::int64_t{1});
            // A row is seven bytes matching W [1 4 2]: type 1 for an object in use, the offset
            // with its high byte first, then the generation. Offset 0x12345 is stored as 00 01 23
            // 45.
            rows.push_back(1);
            for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<std::uint8_t>(offsets[i] >> shift));
            rows.push_back(static_cast<std::uint8_t>(objects[i].generation >> 8));
            rows.push_back(static_cast<std::uint8_t>(objects[i].generation));
        }
        // Offsets have four bytes here. The section lies after the other objects, so testing its
        // offset covers theirs too. The empty result is how write_properties learns that the file
        // is too large.
        if (section > 0xFFFFFFFFu) return {};
        trailer.insert_or_assign("Type", Object{Name{"XRef"}});
        trailer.insert_or_assign("Size", Object{static_cast<std::int64_t>(size)});
        trailer.insert_or_assign("W", Object{Array{std::int64_t{1}, std::int64_t{4}, std::int64_t{2}}});
        trailer.insert_or_assign("Index", Object{std::move(index)});
        append(out, std::to_string(self) + " 0 obj\n");
        serialize_object(Object{Stream{std::move(trailer), std::move(rows)}}, out);
        append(out, "\nendobj\n");
    } else {
        append(out, "xref\n");
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Adding 100000 and cutting the leading 1 gives five digits with zeros: generation 3
            // becomes 100003, then 00003.
            const std::string generation = std::to_string(100000 + objects[i].generation).substr(1);
            // Entries must be exactly 20 bytes long, as readers may compute their positions; the
            // space before the line break is part of that length.
            append(out, std::to_string(objects[i].number) + " 1\n" + ten_digits(offsets[i]) + " " + generation + " n \n");
        }
        trailer.insert_or_assign("Size", Object{static_cast<std::int64_t>(size)});
        append(out, "trailer\n");
        serialize_object(Object{std::move(trailer)}, out);
        out.push_back('\n');
    }
    append(out, "startxref\n" + std::to_string(section) + "\n%%EOF\n");
    return out;
}

// Numbers the file does not know yet, such as those for a new Info or metadata object, get
// generation 0.
std::uint16_t generation_of(const Document& doc, std::uint32_t number) {
    const auto found = doc.xref.find(number);
    return found == doc.xref.end() ? 0 : found->second.generation;
}

}  // namespace

// Turns a PDF date into ISO 8601; only the four-digit year is required, and the D: prefix may be
// missing. D:202403 gives 2024-03-01T00:00:00, and D:20240305142530+08'00' gives
// 2024-03-05T14:25:30+08:00.
std::optional<std::string> iso_date(std::string_view pdf) {
    if (pdf.starts_with("D:")) pdf.remove_prefix(2);
    const std::string year = digits(pdf, 0, 4);
    if (year.empty()) return std::nullopt;
    std::string parts[5];
    const char* defaults[] = {"01", "01", "00", "00", "00"};
    std::size_t at = 4;
    for (int i = 0; i < 5; ++i, at += 2) {
        parts[i] = digits(pdf, at, 2);
        if (parts[i].empty()) {
            // From the first missing part on, the rest take their defaults. Setting at to npos
            // then skips the zone, which can only follow a complete time.
            for (int k = i; k < 5; ++k) parts[k] = defaults[k];
            at = std::string_view::npos;
            break;
        }
    }
    std::string iso = year + "-" + parts[0] + "-" + parts[1] + "T" + parts[2] + ":" + parts[3] + ":" + parts[4];
    if (at == std::string_view::npos || at >= pdf.size()) return iso;
    const char sign = pdf[at];
    if (sign == 'Z') return iso + "Z";
    if (sign != '+' && sign != '-') return iso;
    const std::string hours = digits(pdf, at + 1, 2);
    // The apostrophe between zone hours and minutes is optional, so +08'00 and +0800 read alike;
    // missing minutes become 00, and a zone without readable hours is dropped.
    std::size_t minutes_at = at + 3;
    if (minutes_at < pdf.size() && pdf[minutes_at] == '\'') ++minutes_at;
    std::string minutes = digits(pdf, minutes_at, 2);
    if (hours.empty()) return iso;
    if (minutes.empty()) minutes = "00";
    return iso + sign + hours + ":" + minutes;
}

// ISO 8601 as people type it: YYYY-MM-DD, then optionally T (or a space)
// HH:MM with optional :SS, then optionally Z or ±HH:MM.
std::optional<std::string> pdf_date(std::string_view iso) {
    // Reads a fixed-width number, failing on non-digits, on text that ends too soon and on values
    // above max. Zero passes, so month and day are checked against "00" separately.
    const auto number = [&](std::size_t at, std::size_t count, int max) -> std::optional<std::string> {
        const std::string text = digits(iso, at, count);
        if (text.empty() || std::atoi(text.c_str()) > max) return std::nullopt;
        return text;
    };
    const auto year = number(0, 4, 9999), month = number(5, 2, 12), day = number(8, 2, 31);
    // The order matters: once day has been read, the text is known to have at least ten
    // characters, so iso[4] and iso[7] are within it.
    if (!year || !month || !day || iso[4] != '-' || iso[7] != '-' || *month == "00" || *day == "00")
        return std::nullopt;
    std::string out = "D:" + *year + *month + *day;
    std::size_t at = 10;
    // For 2024-03-05 14:25+08:00 the time starts at 10 and at moves to 16; without seconds 00 is
    // used, the zone moves at to 22, the end of the text, and the result is
    // D:20240305142500+08'00'.
    if (at < iso.size() && (iso[at] == 'T' || iso[at] == ' ')) {
        const auto hour = number(at + 1, 2, 23), minute = number(at + 4, 2, 59);
        if (!hour || !minute || iso[at + 3] != ':') return std::nullopt;
        at += 6;
        std::string second = "00";
        if (at < iso.size() && iso[at] == ':') {
            const auto given = number(at + 1, 2, 59);
            if (!given) return std::nullopt;
            second = *given;
            at += 3;
        }
        out += *hour + *minute + second;
        if (at < iso.size() && iso[at] == 'Z') {
            out += "Z";
            ++at;
        } else if (at < iso.size() && (iso[at] == '+' || iso[at] == '-')) {
            const auto zone_hour = number(at + 1, 2, 23), zone_minute = number(at + 4, 2, 59);
            if (!zone_hour || !zone_minute || iso[at + 3] != ':') return std::nullopt;
            out += iso[at] + *zone_hour + "'" + *zone_minute + "'";
            at += 6;
        }
    }
    // Whatever was not consumed makes the date invalid. This also refuses a zone after a bare
    // date, since zones are read only after a time.
    if (at != iso.size()) return std::nullopt;
    return out;
}

// A missing or unusable Info gives properties that are all empty, not an error. Values that are
// not strings are skipped, and a date iso_date cannot read becomes empty.
DocumentProperties read_properties(Document& doc) {
    DocumentProperties properties;
    const Object* entry = get(doc.trailer, "Info");
    const Object* info = entry ? resolve_view(doc, *entry) : nullptr;
    if (!info || !as_dict(*info)) return properties;
    for (const Field& field : kFields) {
        const Object* value = get(*info, field.key);
        value = value ? resolve_view(doc, *value) : nullptr;
        const auto text = value ? as_string(*value) : std::nullopt;
        if (!text) continue;
        const std::string utf8 = decode_text_string(*text);
        properties.*field.member = field.date ? iso_date(utf8).value_or("") : utf8;
    }
    return properties;
}

std::string properties_json(Document& doc) {
    const DocumentProperties properties = read_properties(doc);
    std::string json = "{";
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        json += "\"" + std::string(kJsonNames[i]) + "\":\"";
        for (char c : properties.*kFields[i].member) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') json += std::string("\\") + c;
            else if (byte < 0x20) json += "\\u00" + std::string(1, "0123456789abcdef"[byte >> 4]) + "0123456789abcdef"[byte & 15];
            else json += c;
        }
        json += "\",";
    }
    const Object* catalog = catalog_of(doc);
    json += std::string("\"xmp\":") + (catalog && get(*catalog, "Metadata") ? "true" : "false");
    json += std::string(",\"encrypted\":") + (doc.security ? "true" : "false") + "}";
    return json;
}

std::expected<Bytes, std::string> write_properties(Document& doc, const DocumentProperties& properties,
                                                   PropertiesSave how) {
    auto info = info_dictionary(properties);
    if (!info) return std::unexpected(std::move(info.error()));
    // The catalog is replaced under its own object number, so Root has to be a reference and not a
    // dictionary placed directly in the trailer.
    const auto root = reference_number(get(doc.trailer, "Root"));
    const Object* catalog_view = catalog_of(doc);
    if (!root || !catalog_view || !as_dict(*catalog_view)) return std::unexpected("缺少 Root");
    Dictionary catalog = *as_dict(*catalog_view);
    // Read while the catalog still leads to the old packet; the new one is built from this claim
    // and the properties.
    const std::string pdfa = pdfa_claim(doc);
    const auto old_info = reference_number(get(doc.trailer, "Info"));
    const auto old_metadata = reference_number(get(catalog, "Metadata"));

    if (how == PropertiesSave::incremental) {
        // append_update writes its objects unencrypted, and readers of an encrypted file would try
        // to decrypt them.
        if (doc.security) return std::unexpected("加密的文件不能快速保存，请选择完整重写");
        const auto previous = last_startxref(doc.data);
        if (doc.repaired || !previous) return std::unexpected("文件结构已损坏，不能快速保存，请选择完整重写");
        std::uint32_t next = 0;
        if (const Object* size = get(doc.trailer, "Size"))
            if (const auto n = as_integer(*size); n && *n > 0 && *n < 0x7FFFFFFE) next = static_cast<std::uint32_t>(*n);
        // Size may be missing or too low, so the highest number in the cross-reference table also
        // counts; a new object must not take a number already in use.
        if (!doc.xref.empty()) next = std::max(next, doc.xref.rbegin()->first + 1);
        // The argument of value_or is evaluated even when the old number is kept, so next moves on
        // regardless: with old Info 5 and next at 12, a new metadata object gets 13.
        const std::uint32_t info_number = old_info.value_or(next++);
        const std::uint32_t metadata_number = old_metadata.value_or(next++);
        catalog.insert_or_assign("Metadata", ObjectRef{metadata_number, generation_of(doc, metadata_number)});
        std::vector<Appended> objects{
            {*root, generation_of(doc, *root), Object{std::move(catalog)}},
            {info_number, generation_of(doc, info_number), Object{std::move(*info)}},
            {metadata_number, generation_of(doc, metadata_number), metadata_stream(properties, pdfa)},
        };
        // Only Root and Info are set here; append_update adds Prev, ID and Size, and for a stream
        // section its own entries.
        Dictionary trailer{{"Root", Object{ObjectRef{*root, generation_of(doc, *root)}}},
                           {"Info", Object{ObjectRef{info_number, generation_of(doc, info_number)}}}};
        Bytes out = append_update(doc, std::move(objects), std::move(trailer), *previous);
        if (out.empty()) return std::unexpected("文件过大，不能快速保存，请选择完整重写");
        return out;
    }

    // Info and metadata keep their numbers when they are objects that read;
    // otherwise they come after every object of the file.
    const auto readable = [&](std::optional<std::uint32_t> number) {
        // The rewritten file refers to these objects with generation 0, so they must be readable
        // under it. The catalog's number is refused because it is already taken in the map of
        // changes.
        return number && *number != *root && object_view(doc, *number, 0) != nullptr;
    };
    // Starts after the highest number of the file. If that is 40 and neither object can be kept,
    // metadata becomes 41 and Info 42.
    std::uint32_t next = (doc.xref.empty() ? 0 : doc.xref.rbegin()->first) + 1;
    const std::uint32_t metadata_number = readable(old_metadata) ? *old_metadata : next++;
    const std::uint32_t info_number = readable(old_info) && old_info != old_metadata ? *old_info : next++;
    catalog.insert_or_assign("Metadata", ObjectRef{metadata_number, 0});
    FileWriter writer(doc.data.size() + doc.data.size() / 16 + 4096);
    std::map<std::uint32_t, Object> changed{{*root, Object{std::move(catalog)}},
                                            {info_number, Object{std::move(*info)}},
                                            {metadata_number, metadata_stream(properties, pdfa)}};
    const std::uint32_t last = copy_every_object(doc, writer, [&](std::uint32_t number, Object& copy) {
        // Called for the objects as they are copied: a changed one replaces the copy and leaves
        // the map, so what remains afterwards was not met during the copying.
        if (auto found = changed.find(number); found != changed.end()) {
            copy = std::move(found->second);
            changed.erase(found);
        }
    });
    // A remaining number up to last belongs to an object that should have been replaced but was
    // never copied, so the save fails instead of losing the change. The map is ordered, so
    // checking its first key is enough.
    if (!changed.empty() && changed.begin()->first <= last) return std::unexpected("文件结构无法重写");
    for (auto& [number, object] : changed) writer.add(number, object);  // the new ones, after the rest
    return writer.finish(*root, Dictionary{{"Info", Object{ObjectRef{info_number, 0}}}});
}

}  // namespace zoror
