#include "text/text.hpp"

#include <algorithm>
#include <cmath>

#include "graphics/content.hpp"
#include "fonts/encodings.hpp"
#include "codecs/filters.hpp"
#include "fonts/font.hpp"
#include "graphics/render.hpp"

namespace zoror {
namespace {

constexpr int max_form_depth = 12;

struct TextState {
    Matrix ctm;
    Matrix text_matrix, line_matrix;
    const Font* font = nullptr;
    double size = 0;
    double scaling = 1;  // Tz / 100
    double char_spacing = 0, word_spacing = 0, leading = 0, rise = 0;
};

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Where each glyph lands relative to the last one decides what goes
// between their texts.
struct Layout {
    std::string out;
    bool have_last = false;
    Point last_end;
    double last_height = 0;

    bool ends_with_break() const { return out.empty() || out.back() == ' ' || out.back() == '\n'; }

    void separate(Point origin, Point dir, double height, double space) {
        if (!have_last) return;
        const double dx = origin.x - last_end.x, dy = origin.y - last_end.y;
        const double along = dx * dir.x + dy * dir.y;
        const double across = dir.x * dy - dir.y * dx;
        const double line = std::max(height, last_height);
        if (std::abs(across) > 0.5 * line) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty() && out.back() != '\n') out += '\n';
        } else if ((along > space || along < -line) && !ends_with_break()) {
            out += ' ';
        }
    }

    void place(Point end, double height) {
        have_last = true;
        last_end = end;
        last_height = height;
    }

    void append(const std::u32string& text) {
        for (char32_t c : text) {
            if (c == ' ' || c == 0xA0 || c == '\t') {
                if (!ends_with_break()) out += ' ';
            } else if (c == '\n' || c == '\r') {
                if (!out.empty() && out.back() != '\n') out += '\n';
            } else if (c >= 0x20 && c != 0xFFFF && c != 0xFEFF && c != 0x7F) {
                append_utf8(out, c);
            }
        }
    }
};

struct MarkedContent {
    bool actual = false;
    bool emitted = false;
    std::u32string text;
};

std::u32string text_string(ByteView s) {
    if (s.size() >= 2 && s[0] == 0xFE && s[1] == 0xFF) return utf16be_text(s.subspan(2));
    std::u32string out;
    const EncodingNames& names = base_encoding(BaseEncoding::pdf_doc);
    for (std::uint8_t b : s) {
        if (b == '\n' || b == '\r' || b == '\t') {
            out += char32_t(b);
            continue;
        }
        out += glyph_name_text(names[b]);
    }
    return out;
}

struct Extractor {
    Document& doc;
    Layout layout;
    std::vector<MarkedContent> marked;
    std::vector<const Object*> forms;  // the form XObjects being run, for cycles
    std::vector<ShownGlyph> glyphs;
    std::u32string scratch;

    bool suppressed() const {
        return std::any_of(marked.begin(), marked.end(), [](const MarkedContent& m) { return m.actual; });
    }

    void show(TextState& ts, ByteView string) {
        if (!ts.font) return;
        const Font& font = *ts.font;
        glyphs.clear();
        decode_string(font, string, glyphs);
        for (const ShownGlyph& glyph : glyphs) {
            const Matrix render = multiply(Matrix{ts.size * ts.scaling, 0, 0, ts.size, 0, ts.rise},
                                           multiply(ts.text_matrix, ts.ctm));
            const Point origin{render.e, render.f};
            const double spacing = ts.char_spacing + (glyph.word_space ? ts.word_spacing : 0);
            double tx = 0, ty = 0;
            if (font.vertical) ty = glyph.advance * ts.size + spacing;
            else tx = (glyph.advance * ts.size + spacing) * ts.scaling;
            ts.text_matrix = multiply(Matrix{1, 0, 0, 1, tx, ty}, ts.text_matrix);

            // Direction along the line and the glyph height, in user space.
            const Matrix unit = multiply(ts.text_matrix, ts.ctm);
            Point dir = font.vertical ? Point{-unit.c, -unit.d} : Point{unit.a, unit.b};
            const double norm = length(dir.x, dir.y);
            if (!(norm > 0) || !std::isfinite(norm)) continue;
            dir = Point{dir.x / norm, dir.y / norm};
            const double height = std::abs(ts.size) * (font.vertical ? length(unit.a, unit.b) : length(unit.c, unit.d));
            const double em = std::abs(ts.size) * norm;
            const double space = std::clamp(0.5 * font.space_width * em * ts.scaling, 0.08 * em, 0.4 * em);
            const Point end = transform(ts.ctm, transform(ts.text_matrix, Point{0, ts.rise}));
            const Point start = font.vertical ? Point{end.x - tx, end.y} : origin;
            (void)start;

            scratch.clear();
            const bool known = append_glyph_text(font, glyph, scratch);
            if (suppressed()) {
                for (MarkedContent& m : marked)
                    if (m.actual && !m.emitted) {
                        layout.separate(origin, dir, height, space);
                        layout.append(m.text);
                        m.emitted = true;
                    }
            } else if (known && !scratch.empty()) {
                const bool blank = std::all_of(scratch.begin(), scratch.end(), [](char32_t c) { return c == ' ' || c == 0xA0; });
                if (!blank) layout.separate(origin, dir, height, space);
                layout.append(scratch);
            }
            layout.place(end, height);
        }
    }

    void next_line(TextState& ts, double dx, double dy) {
        ts.line_matrix = multiply(Matrix{1, 0, 0, 1, dx, dy}, ts.line_matrix);
        ts.text_matrix = ts.line_matrix;
    }

    const Dictionary* resource_category(const Dictionary* resources, std::string_view category) {
        if (!resources) return nullptr;
        const Object* entry = get(*resources, category);
        const Object* value = entry ? resolve_view(doc, *entry) : nullptr;
        return value ? as_dict(*value) : nullptr;
    }

    void begin_marked(const Operation& op, const Dictionary* resources) {
        const Dictionary* properties = &op.properties;
        if (!op.properties_name.empty()) {
            properties = nullptr;
            if (const Dictionary* all = resource_category(resources, "Properties"))
                if (const Object* entry = get(*all, op.properties_name))
                    if (const Object* value = resolve_view(doc, *entry)) properties = as_dict(*value);
        }
        MarkedContent m;
        if (properties)
            if (const Object* actual = get(*properties, "ActualText"))
                if (const Object* value = resolve_view(doc, *actual))
                    if (auto s = as_string(*value)) m.actual = true, m.text = text_string(*s);
        if (marked.size() < 256) marked.push_back(std::move(m));
    }

    void end_marked() {
        if (marked.empty()) return;
        MarkedContent m = std::move(marked.back());
        marked.pop_back();
        if (m.actual && !m.emitted && !suppressed()) layout.append(m.text);
    }

    void run_form(const TextState& ts, const Dictionary* resources, std::string_view name) {
        if (forms.size() >= max_form_depth) return;
        const Dictionary* xobjects = resource_category(resources, "XObject");
        const Object* entry = xobjects ? get(*xobjects, name) : nullptr;
        const Object* form = entry ? resolve_view(doc, *entry) : nullptr;
        const auto* stream = form ? std::get_if<Stream>(form) : nullptr;
        if (!stream) return;
        const Object* subtype = get(stream->dict, "Subtype");
        if (!subtype || as_name(*subtype) != "Form") return;
        if (std::find(forms.begin(), forms.end(), form) != forms.end()) return;
        auto decoded = decode_stream(stream->dict, stream->data);
        if (!decoded) return;
        auto operations = parse_operations(*decoded);
        if (!operations) return;
        TextState inner = ts;
        if (const Object* m = get(stream->dict, "Matrix"))
            if (const Object* value = resolve_view(doc, *m))
                if (const Array* a = std::get_if<Array>(value); a && a->size() == 6) {
                    double v[6];
                    for (int i = 0; i < 6; ++i) v[i] = as_number((*a)[std::size_t(i)]).value_or(0);
                    inner.ctm = multiply(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, inner.ctm);
                }
        const Dictionary* form_resources = resource_category(&stream->dict, "Resources");
        forms.push_back(form);
        run(*operations, form_resources ? form_resources : resources, inner);
        forms.pop_back();
    }

    void run(const std::vector<Operation>& operations, const Dictionary* resources, TextState& ts) {
        std::vector<TextState> saved;
        for (const Operation& op : operations) {
            const auto& n = op.numbers;
            switch (op.kind) {
                case OpKind::Save:
                    if (saved.size() < 4096) saved.push_back(ts);
                    break;
                case OpKind::Restore:
                    if (!saved.empty()) ts = saved.back(), saved.pop_back();
                    break;
                case OpKind::ConcatMatrix:
                    ts.ctm = multiply(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}, ts.ctm);
                    break;
                case OpKind::BeginText:
                    ts.text_matrix = ts.line_matrix = Matrix{};
                    break;
                case OpKind::TextMatrix:
                    ts.text_matrix = ts.line_matrix = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
                    break;
                case OpKind::TextMove:
                    next_line(ts, n[0], n[1]);
                    break;
                case OpKind::TextMoveLeading:
                    ts.leading = -n[1];
                    next_line(ts, n[0], n[1]);
                    break;
                case OpKind::NextLine:
                    next_line(ts, 0, -ts.leading);
                    break;
                case OpKind::Leading:
                    ts.leading = n[0];
                    break;
                case OpKind::HorizontalScaling:
                    ts.scaling = n[0] / 100;
                    break;
                case OpKind::CharSpacing:
                    ts.char_spacing = n[0];
                    break;
                case OpKind::WordSpacing:
                    ts.word_spacing = n[0];
                    break;
                case OpKind::TextRise:
                    ts.rise = n[0];
                    break;
                case OpKind::Font:
                    ts.font = find_font(doc, resources, op.name);
                    ts.size = n[0];
                    break;
                case OpKind::SpacingNextLineShowText:
                    ts.word_spacing = n[0];
                    ts.char_spacing = n[1];
                    [[fallthrough]];
                case OpKind::NextLineShowText:
                    next_line(ts, 0, -ts.leading);
                    [[fallthrough]];
                case OpKind::ShowText:
                    for (const Bytes& s : op.strings) show(ts, s);
                    break;
                case OpKind::ShowTextArray:
                    for (const TextItem& item : op.items) {
                        if (auto* adjust = std::get_if<double>(&item)) {
                            const double t = -*adjust / 1000 * ts.size;
                            const bool vertical = ts.font && ts.font->vertical;
                            ts.text_matrix = multiply(Matrix{1, 0, 0, 1, vertical ? 0 : t * ts.scaling, vertical ? t : 0},
                                                      ts.text_matrix);
                        } else {
                            show(ts, std::get<Bytes>(item));
                        }
                    }
                    break;
                case OpKind::PaintXObject:
                    run_form(ts, resources, op.name);
                    break;
                case OpKind::BeginMarkedContent:
                    begin_marked(op, resources);
                    break;
                case OpKind::EndMarkedContent:
                    end_marked();
                    break;
                default:
                    break;
            }
        }
    }
};

}  // namespace

std::expected<std::string, std::string> page_text(Document& doc, std::size_t page_index) {
    if (page_index >= doc.pages.size()) return std::unexpected(std::string("页码超出范围"));
    const Page& page = page_at(doc, page_index);
    const Object* resources_object = resolve_view(doc, page.resources);
    const Dictionary* resources = resources_object ? as_dict(*resources_object) : nullptr;
    Extractor extractor{doc, {}, {}, {}, {}, {}};
    // The page's streams form one content: the state runs on across them.
    TextState state;
    for (const Object& object : page_content_streams(doc, page)) {
        const auto& stream = std::get<Stream>(object);
        auto decoded = decode_stream(stream.dict, stream.data);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        if (auto operations = parse_operations(*decoded)) extractor.run(*operations, resources, state);
    }
    std::string& out = extractor.layout.out;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return std::move(out);
}

}  // namespace zoror
