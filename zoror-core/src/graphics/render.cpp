/*
 * Turns a page's content operators into pixels on a canvas and, when the walk has a collector,
 * into collected text. render_page sizes the canvas from the page boxes, sets the starting CTM and
 * hands a Painter to run_page_content; that decodes the content streams in turn, run_stream reads
 * their operations and run dispatches each one. Path operators only append to `path`; a painting
 * operator draws it first, and end_path then applies a pending clip and empties it. Fills, strokes
 * and images are limited by state.mask, the product of clip and soft mask, so set_mask has to
 * follow a change to either.
 */
#include "graphics/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "graphics/colour.hpp"
#include "graphics/content.hpp"
#include "codecs/filters.hpp"
#include "fonts/font.hpp"
#include "fonts/glyphs.hpp"
#include "graphics/image.hpp"
#include "graphics/paint.hpp"
#include "graphics/raster.hpp"
#include "graphics/stroke.hpp"
#include "graphics/text_draw.hpp"
#include "syntax/text_string.hpp"

namespace zoror {

namespace {

// Real pages nest q a few dozen deep; without a bound a stream of nothing
// but `q` would copy the whole state for every two bytes of content. Deeper
// saves are counted and undone by Q without a copy.
constexpr std::size_t max_saved_states = 4096;

// Widths thinner than this many pixels draw one pixel wide, as the
// thinnest line a zero width asks for.
constexpr double thinnest_line = 0.1;

// The longer image of the two unit vectors, used as the scale from user space to pixels. Squaring
// drops the sign of a flip: a = 2, d = -3 with no skew gives 3.
double expansion(const Matrix& m) {
    return std::sqrt(std::max(m.a * m.a + m.b * m.b, m.c * m.c + m.d * m.d));
}

// Missing, unresolvable and non-numeric objects all give nullopt, which leaves the default to the
// caller.
std::optional<double> number_of(Document& doc, const Object* object) {
    const Object* value = object ? resolve_view(doc, *object) : nullptr;
    return value ? as_number(*value) : std::nullopt;
}

// Rounds up to whole pixels within 1..2^32-1: 200.2 gives 201, zero or a negative extent gives 1.
// NaN has to go first, because it passes through std::max and every comparison; the upper limit is
// tested before the cast, since converting a double outside the target's range is undefined.
std::uint32_t dimension(double extent) {
    if (std::isnan(extent)) extent = 1;
    extent = std::ceil(std::max(extent, 1.0));
    if (extent >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(extent);
}

// One factor is widened before multiplying, so even two sides of 2^32-1 cannot overflow. The
// rounding is that of dimension, so the count matches the canvas that canvas_size finally returns.
std::uint64_t pixel_count(double width, double height, double scale) {
    return std::uint64_t(dimension(width * scale)) * dimension(height * scale);
}

}  // namespace

// Takes null and returns null for it, so that lookups can be chained without a test at each step.
const Dictionary* dict_of(Document& doc, const Object* object) {
    const Object* value = object ? resolve_view(doc, *object) : nullptr;
    return value ? as_dict(*value) : nullptr;
}

// Looks up the category dictionary, then the name in it; a step that is missing ends in null. The
// result is already resolved, so a caller that needs the reference itself has to look at the raw
// entry, as paint_xobject does.
const Object* find_resource(Document& doc, const Dictionary* resources, std::string_view category,
                            std::string_view name) {
    if (resources == nullptr) return nullptr;
    const Dictionary* group = dict_of(doc, get(*resources, category));
    const Object* entry = group ? get(*group, name) : nullptr;
    return entry ? resolve_view(doc, *entry) : nullptr;
}

// An element that is not a number becomes 0 instead of being skipped, so the others keep their
// positions and the size still tells how many entries there were. Anything but an array gives an
// empty vector.
std::vector<double> numbers_of(Document& doc, const Object* object) {
    std::vector<double> out;
    const Object* value = object ? resolve_view(doc, *object) : nullptr;
    if (const auto* array = value ? std::get_if<Array>(value) : nullptr)
        for (const Object& item : *array) out.push_back(number_of(doc, &item).value_or(0));
    return out;
}

// Any count other than six gives the identity, so a malformed matrix leaves coordinates as they
// are.
Matrix matrix_of(Document& doc, const Object* object) {
    const std::vector<double> n = numbers_of(doc, object);
    if (n.size() != 6) return Matrix{};
    return Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

// The two corners may come in any order: 100 200 0 50 becomes x 0..100, y 50..200. Any count other
// than four gives a default Box.
Box rectangle_of(Document& doc, const Object* object) {
    const std::vector<double> n = numbers_of(doc, object);
    if (n.size() != 4) return Box{};
    return Box{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

// The style borrows the mask as a raw pointer, so it must be used before the state's mask is
// replaced or the state goes away.
FillStyle fill_style(const GraphicsState& state) {
    return FillStyle{state.fill, state.fill_alpha, FillRule::nonzero, state.mask.get()};
}

// ---- painting ----

void Painter::set_mask() {
    // Only two masks need a new product; a single one is shared without copying. With neither, the
    // mask is null, which means no limit.
    if (state.clip && state.soft_mask)
        state.mask = std::make_shared<CoverageMask>(multiply_masks(*state.clip, *state.soft_mask));
    else
        state.mask = state.clip ? state.clip : state.soft_mask;
}

// The old clip is multiplied into the new one, so within one saved level a clip can only shrink.
// The result is a new mask and not a change in place, because saved states may share the old one
// and Q has to bring it back intact.
void Painter::clip_to(std::span<const PathSegment> outline, const Matrix& m, FillRule rule) {
    state.clip = std::make_shared<CoverageMask>(
        path_mask(canvas.width, canvas.height, outline, m, rule, state.clip.get()));
    set_mask();
}

namespace {

// Colorant /None: marks made in the space leave the page as it was.
bool marks_nothing(const std::shared_ptr<const ColourSpace>& space) {
    return space && space->paints_nothing;
}

}  // namespace

// Leaves `path` in place: a stroke of the same path may follow, and end_path still needs it for a
// pending clip.
void Painter::fill(FillRule rule) {
    if (marks_nothing(state.fill_space)) return;
    if (state.fill_pattern != nullptr) {
        // For a pattern the path becomes a mask, with state.mask already multiplied in, and the
        // pattern is painted through that area instead of a flat colour.
        const CoverageMask area = path_mask(canvas.width, canvas.height, path, state.ctm, rule, state.mask.get());
        paint_pattern(*this, *state.fill_pattern, area, state.fill_alpha);
        return;
    }
    fill_path(canvas, path, state.ctm, FillStyle{state.fill, state.fill_alpha, rule, state.mask.get()});
}

// The outline is only meaningful together with `space`, which is set here to the matrix that takes
// it to device pixels: the CTM for an ordinary pen, the identity for a thin one that is outlined
// in pixels already.
Path Painter::stroke_outline_of(Matrix& space) const {
    const StrokeStyle style{state.line_width, state.line_cap, state.line_join, state.miter_limit,
                            state.dash, state.dash_phase};
    const double scale = expansion(state.ctm);
    // A width of 0.05 at scale 1 falls below 0.1 and takes the thin branch; at scale 4 it is 0.2
    // pixels and stays here. A scale of zero or NaN fails the comparison and an infinite one fails
    // isfinite, so the division below gets a usable divisor.
    if (std::fabs(state.line_width) * scale >= thinnest_line && std::isfinite(scale)) {
        // Outlined in user space, so that the CTM shapes the pen too.
        space = state.ctm;
        // A fifth of a pixel expressed in user units: at scale 4 that is 0.05. The path is
        // flattened with the identity because the CTM is only applied when the outline is filled.
        const double tolerance = 0.2 / scale;
        return stroke_outline(flatten_subpaths(path, Matrix{}, tolerance), style, tolerance);
    }
    // Thinner than that: one pixel wide in device space, dashes scaled along.
    space = Matrix{};
    // The points are in device space here, so the dash lengths have to be brought there too: a
    // dash of 3 at scale 2 becomes 6 pixels. The scaling works on a copy and leaves the state's
    // dash as it was.
    StrokeStyle thin = style;
    thin.width = 1;
    for (double& d : thin.dash) d *= scale;
    thin.dash_phase *= scale;
    return stroke_outline(flatten_subpaths(path, state.ctm, 0.2), thin, 0.2);
}

// A stroke is the fill of its outline. The rule is nonzero whatever the operator's fill rule is,
// since under even-odd the places where the outline overlaps itself could turn into holes.
void Painter::stroke() {
    if (marks_nothing(state.stroke_space)) return;
    Matrix space;
    const Path outline = stroke_outline_of(space);
    if (state.stroke_pattern != nullptr) {
        const CoverageMask area =
            path_mask(canvas.width, canvas.height, outline, space, FillRule::nonzero, state.mask.get());
        paint_pattern(*this, *state.stroke_pattern, area, state.stroke_alpha);
        return;
    }
    fill_path(canvas, outline, space,
              FillStyle{state.stroke, state.stroke_alpha, FillRule::nonzero, state.mask.get()});
}

// ---- operators ----

std::optional<Point> Painter::last_move_or_line() const {
    if (path.empty()) return std::nullopt;
    if (auto* move = std::get_if<MoveTo>(&path.back())) return move->p;
    if (auto* line = std::get_if<LineTo>(&path.back())) return line->p;
    return std::nullopt;
}

// Td moves in text space: through the line matrix, not in user space.
void Painter::next_line(double dx, double dy) {
    state.text_line_matrix = multiply(Matrix{1, 0, 0, 1, dx, dy}, state.text_line_matrix);
    // The text matrix restarts from the line matrix, which drops the advances of the glyphs shown
    // so far: a new line is measured from the start of the last one, not from its end.
    state.text_matrix = state.text_line_matrix;
}

// Each glyph of the string is painted (the document's own font when it
// loaded, else the built-in glyph set), handed to the text collector, and
// the text matrix moves past it.
void Painter::show(ByteView string) {
    // Without a document font there is nothing to decode the codes with, so the whole string goes
    // to draw_string, and only in a walk that paints.
    const Font* font = state.pdf_font;
    if (font == nullptr) {
        if (walk.paint) draw_string(canvas, state, 1, string);
        return;
    }
    std::vector<ShownGlyph> glyphs;
    decode_string(*font, string, glyphs);
    // Text drawn by a Type3 glyph procedure is part of that glyph's picture.
    TextCollector* collector = glyph_depth == 0 ? walk.text : nullptr;
    for (const ShownGlyph& glyph : glyphs) {
        // The scaling is a percentage: 100 leaves the glyphs as they are, 50 halves their width.
        const double h = state.horizontal_scaling / 100;
        // Taken before the advance, so it holds the glyph's starting position; the collector gets
        // it along with the point reached after the advance.
        const Matrix unit = multiply(state.text_matrix, state.ctm);
        if (walk.paint) {
            // Takes glyph units to device pixels, with size, horizontal scaling and rise in the
            // leftmost matrix so that they apply first. Size 12, scaling 50 and rise 3 give 6 0 0
            // 12 0 3.
            const Matrix trm = multiply(Matrix{state.font_size * h, 0, 0, state.font_size, 0, state.text_rise}, unit);
            if (font->kind == FontKind::type3) paint_type3_glyph(*this, glyph, trm);
            else paint_glyph(*this, glyph, trm);
        }
        // Runs in a walk for text alone too, since the collected positions depend on it, and after
        // painting, which needs the glyph's own origin.
        advance_text(state, *font, glyph);
        if (collector)
            collect_glyph(*collector, *font, glyph, state, unit,
                          transform(multiply(state.text_matrix, state.ctm), Point{0, state.text_rise}));
    }
}

// The end of every painting operator: a pending W applies, the path goes.
void Painter::end_path() {
    // Comes after the painting, so a path that both paints and clips is itself drawn under the old
    // clip. The path may only be cleared once clip_to has read it.
    if (pending_clip) clip_to(path, state.ctm, *pending_clip);
    pending_clip.reset();
    path.clear();
}

void Painter::save() {
    if (saved.size() < max_saved_states)
        saved.push_back(state);
    else
        ++unsaved;
}

void Painter::restore() {
    // The counted saves are the innermost ones, so they are used up first: after 4098 nested q,
    // two Q only lower the counter and the third restores a copy. A Q without a matching q does
    // nothing.
    if (unsaved > 0) {
        --unsaved;
    } else if (!saved.empty()) {
        // Only `state` comes back. The path, a pending clip and the text clip are members of the
        // painter and pass through q and Q unchanged.
        state = std::move(saved.back());
        saved.pop_back();
    }
}

// Choosing a space also drops the pattern and sets the space's initial colour, so no colour of the
// previous space lingers. The components and the space are moved into the state last, after to_rgb
// has read them.
void Painter::set_space(bool fill, std::string_view name) {
    auto space = std::make_shared<ColourSpace>(parse_colour_space(doc, Name{std::string(name)}, resources));
    auto components = initial_colour(*space);
    (fill ? state.fill_pattern : state.stroke_pattern) = nullptr;
    (fill ? state.fill : state.stroke) = pack(to_rgb(*space, components));
    (fill ? state.fill_components : state.stroke_components) = std::move(components);
    (fill ? state.fill_space : state.stroke_space) = std::move(space);
}

// The three device spaces are built once and shared, so the frequent device colour operators
// allocate no space of their own. A component count other than 3 or 4 means gray.
void Painter::set_device(bool fill, int components, std::span<const double> values) {
    static const auto gray = std::make_shared<const ColourSpace>(ColourSpace{ColourFamily::gray, 1});
    static const auto rgb = std::make_shared<const ColourSpace>(ColourSpace{ColourFamily::rgb, 3});
    static const auto cmyk = std::make_shared<const ColourSpace>(ColourSpace{ColourFamily::cmyk, 4});
    const auto& space = components == 3 ? rgb : components == 4 ? cmyk : gray;
    (fill ? state.fill_pattern : state.stroke_pattern) = nullptr;
    (fill ? state.fill_space : state.stroke_space) = space;
    (fill ? state.fill_components : state.stroke_components).assign(values.begin(), values.end());
    (fill ? state.fill : state.stroke) = pack(to_rgb(*space, values));
}

// How the operands are read depends on the current space: a pattern space takes a name and perhaps
// a tint, a missing space is chosen from the operand count, and any other space converts the
// values itself.
void Painter::set_colour(bool fill, const Operation& op) {
    const auto space = fill ? state.fill_space : state.stroke_space;
    if (space && space->family == ColourFamily::pattern) {
        // Without a name only the colour of an uncoloured pattern changes.
        if (!op.name.empty())
            (fill ? state.fill_pattern : state.stroke_pattern) = find_resource(doc, resources, "Pattern", op.name);
        (fill ? state.fill_components : state.stroke_components) = op.values;
        // With a base space the operands are the tint of an uncoloured pattern, kept as the plain
        // colour; without one there is nothing to convert.
        if (space->base) (fill ? state.fill : state.stroke) = pack(to_rgb(*space->base, op.values));
        return;
    }
    if (!space) {
        // Four or more operands select CMYK, three RGB and anything else gray. set_device also
        // records that space, so the next colour operator finds one set.
        set_device(fill, op.values.size() >= 4 ? 4 : op.values.size() == 3 ? 3 : 1, op.values);
        return;
    }
    (fill ? state.fill_components : state.stroke_components) = op.values;
    (fill ? state.fill : state.stroke) = pack(to_rgb(*space, op.values));
}

namespace {

// What a walk for text alone passes over: paths, painting, clips, colours, images.
bool draws_only(OpKind kind) {
    // Operators that can affect text must stay off this list: matrices and q/Q move it, an
    // ExtGState can set a font, and a form can contain text. A kind added later falls under
    // default and so runs in both sorts of walk.
    switch (kind) {
        case OpKind::MoveTo: case OpKind::LineTo: case OpKind::CurveTo: case OpKind::CurveToV:
        case OpKind::CurveToY: case OpKind::Rectangle: case OpKind::ClosePath: case OpKind::Fill:
        case OpKind::FillEvenOdd: case OpKind::Stroke: case OpKind::CloseStroke: case OpKind::FillStroke:
        case OpKind::FillStrokeEvenOdd: case OpKind::CloseFillStroke: case OpKind::CloseFillStrokeEvenOdd:
        case OpKind::EndPath: case OpKind::Clip: case OpKind::ClipEvenOdd: case OpKind::LineWidth:
        case OpKind::LineCap: case OpKind::LineJoin: case OpKind::MiterLimit: case OpKind::Dash:
        case OpKind::FillGray: case OpKind::StrokeGray: case OpKind::FillRgb: case OpKind::StrokeRgb:
        case OpKind::FillCmyk: case OpKind::StrokeCmyk: case OpKind::FillColourSpace:
        case OpKind::StrokeColourSpace: case OpKind::FillColour: case OpKind::StrokeColour: case OpKind::Shade:
        case OpKind::InlineImage:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The numbers are read by index without a size test, so the reader must have filled in as many as
// each kind uses.
void Painter::run(const Operation& op) {
    const auto& n = op.numbers;
    if (!walk.paint && draws_only(op.kind)) return;
    switch (op.kind) {
        case OpKind::Save: save(); break;
        case OpKind::Restore: restore(); break;
        case OpKind::ConcatMatrix:
            // The new matrix goes on the left, so points pass through it first and through the old
            // CTM after.
            state.ctm = multiply(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}, state.ctm);
            break;
        case OpKind::MoveTo: path.push_back(MoveTo{{n[0], n[1]}}); break;
        case OpKind::LineTo: path.push_back(LineTo{{n[0], n[1]}}); break;
        case OpKind::CurveTo: path.push_back(CurveTo{{n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}}); break;
        case OpKind::CurveToV:
            if (auto current = last_move_or_line()) path.push_back(CurveTo{*current, {n[0], n[1]}, {n[2], n[3]}});
            break;
        case OpKind::CurveToY:
            if (last_move_or_line()) path.push_back(CurveTo{{n[0], n[1]}, {n[2], n[3]}, {n[2], n[3]}});
            break;
        case OpKind::Rectangle:
            // 10 20 30 40 gives the corners 10,20, 40,20, 40,60 and 10,60. A negative width or
            // height needs no special case; it only extends the other way.
            path.push_back(MoveTo{{n[0], n[1]}});
            path.push_back(LineTo{{n[0] + n[2], n[1]}});
            path.push_back(LineTo{{n[0] + n[2], n[1] + n[3]}});
            path.push_back(LineTo{{n[0], n[1] + n[3]}});
            path.push_back(ClosePath{});
            break;
        case OpKind::ClosePath: path.push_back(ClosePath{}); break;
        case OpKind::Fill: fill(FillRule::nonzero), end_path(); break;
        case OpKind::FillEvenOdd: fill(FillRule::even_odd), end_path(); break;
        case OpKind::Stroke: stroke(), end_path(); break;
        case OpKind::CloseStroke: path.push_back(ClosePath{}), stroke(), end_path(); break;
        // The fill comes first so that the stroke lies on top of it, and end_path comes last
        // because both need the path.
        case OpKind::FillStroke: fill(FillRule::nonzero), stroke(), end_path(); break;
        case OpKind::FillStrokeEvenOdd: fill(FillRule::even_odd), stroke(), end_path(); break;
        case OpKind::CloseFillStroke:
            path.push_back(ClosePath{}), fill(FillRule::nonzero), stroke(), end_path();
            break;
        case OpKind::CloseFillStrokeEvenOdd:
            path.push_back(ClosePath{}), fill(FillRule::even_odd), stroke(), end_path();
            break;
        case OpKind::EndPath: end_path(); break;
        // Only noted here; end_path applies it once the operator that ends the path has painted.
        case OpKind::Clip: pending_clip = FillRule::nonzero; break;
        case OpKind::ClipEvenOdd: pending_clip = FillRule::even_odd; break;
        case OpKind::LineWidth: state.line_width = n[0]; break;
        case OpKind::LineCap: state.line_cap = std::clamp(op.integer, 0, 2); break;
        case OpKind::LineJoin: state.line_join = std::clamp(op.integer, 0, 2); break;
        case OpKind::MiterLimit: state.miter_limit = n[0]; break;
        case OpKind::Dash:
            state.dash = op.values;
            state.dash_phase = n[0];
            break;
        case OpKind::FillGray: set_device(true, 1, std::span(n.data(), 1)); break;
        case OpKind::StrokeGray: set_device(false, 1, std::span(n.data(), 1)); break;
        case OpKind::FillRgb: set_device(true, 3, std::span(n.data(), 3)); break;
        case OpKind::StrokeRgb: set_device(false, 3, std::span(n.data(), 3)); break;
        case OpKind::FillCmyk: set_device(true, 4, std::span(n.data(), 4)); break;
        case OpKind::StrokeCmyk: set_device(false, 4, std::span(n.data(), 4)); break;
        case OpKind::FillColourSpace: set_space(true, op.name); break;
        case OpKind::StrokeColourSpace: set_space(false, op.name); break;
        case OpKind::FillColour: set_colour(true, op); break;
        case OpKind::StrokeColour: set_colour(false, op); break;
        case OpKind::ExtGState: apply_ext_gstate(op.name); break;
        case OpKind::Shade: shade(op.name); break;
        case OpKind::PaintXObject: paint_xobject(op.name); break;
        case OpKind::InlineImage: paint_inline_image(op); break;
        case OpKind::BeginText:
            // A text object starts with both matrices at the identity, while font, spacing and
            // leading are kept from before.
            state.text_matrix = state.text_line_matrix = Matrix{};
            text_clip.reset();
            break;
        case OpKind::EndText:
            // The outlines are already in device space, hence the identity matrix. They are
            // applied as one path at the end of the text object, so its glyphs clip together;
            // intersecting them one at a time would leave only where they overlap.
            if (text_clip) clip_to(*text_clip, Matrix{}, FillRule::nonzero);
            text_clip.reset();
            break;
        case OpKind::TextMatrix:
            state.text_matrix = state.text_line_matrix = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
            break;
        case OpKind::TextMove: next_line(n[0], n[1]); break;
        case OpKind::TextMoveLeading:
            // A move down has a negative y while leading is positive downwards: a move of 0 -14
            // sets the leading to 14, and the next NextLine again moves by -14.
            state.leading = -n[1];
            next_line(n[0], n[1]);
            break;
        case OpKind::NextLine: next_line(0, -state.leading); break;
        case OpKind::Leading: state.leading = n[0]; break;
        case OpKind::HorizontalScaling: state.horizontal_scaling = n[0]; break;
        case OpKind::CharSpacing: state.char_spacing = n[0]; break;
        case OpKind::WordSpacing: state.word_spacing = n[0]; break;
        case OpKind::TextRise: state.text_rise = n[0]; break;
        case OpKind::TextRenderMode: state.render_mode = op.integer; break;
        case OpKind::Font:
            state.font_name = op.name;
            state.font_size = n[0];
            // The built-in glyphs matter only for painting, but the document font is loaded in
            // either walk, because strings are decoded and advanced with it.
            state.font = walk.paint ? select_font(resources, doc, op.name) : nullptr;
            state.pdf_font = find_font(doc, resources, op.name, walk.fonts);
            break;
        case OpKind::BeginMarkedContent: begin_marked(op); break;
        case OpKind::EndMarkedContent:
            if (walk.text && glyph_depth == 0) end_marked_text(*walk.text);
            break;
        // Text showing: the font unit draws the glyphs.
        case OpKind::SpacingNextLineShowText:
            // Both spacings are stored in the state and so outlast this string; the fallthroughs
            // then move to the next line and show it.
            state.word_spacing = n[0];
            state.char_spacing = n[1];
            [[fallthrough]];
        case OpKind::NextLineShowText:
            next_line(0, -state.leading);
            [[fallthrough]];
        case OpKind::ShowText:
            for (const Bytes& string : op.strings) show(string);
            break;
        case OpKind::ShowTextArray:
            for (const TextItem& item : op.items) {
                if (auto* number = std::get_if<double>(&item))
                    adjust_text(state, *number);
                else
                    show(std::get<Bytes>(item));
            }
            break;
        default:  // ri, marked content, unknown operators: nothing to draw
            break;
    }
}

void Painter::run_stream(ByteView content) {
    // Charged once for the stream itself and again for each operation, so even a stream with no
    // operations draws on the walk's budget. Running out ends the stream where it stands.
    if (!spend(walk)) return;
    OperationReader reader{content, &walk.warnings};
    Operation op;
    while (next_operation(reader, op)) {
        if (!spend(walk)) return;
        run(op);
    }
}

// ---- graphics state parameters ----

void Painter::apply_ext_gstate(std::string_view name) {
    // Only the keys that are present with a usable value change the state; the others keep their
    // current settings.
    const Dictionary* gs = dict_of(doc, find_resource(doc, resources, "ExtGState", name));
    if (gs == nullptr) return;
    const auto number = [&](std::string_view key) { return number_of(doc, get(*gs, key)); };
    if (auto v = number("LW")) state.line_width = *v;
    if (auto v = number("LC")) state.line_cap = std::clamp(int(*v), 0, 2);
    if (auto v = number("LJ")) state.line_join = std::clamp(int(*v), 0, 2);
    if (auto v = number("ML")) state.miter_limit = *v;
    // Both alphas are kept within 0..1, the range FillStyle expects.
    if (auto v = number("CA")) state.stroke_alpha = std::clamp(*v, 0.0, 1.0);
    if (auto v = number("ca")) state.fill_alpha = std::clamp(*v, 0.0, 1.0);
    // The entry pairs a dash array with its phase: [[3 2] 1] gives dashes of 3 and 2 starting at
    // 1. An array of any other size leaves the current dash alone.
    if (const Object* d = get(*gs, "D")) {
        const Object* value = resolve_view(doc, *d);
        const auto* array = value ? std::get_if<Array>(value) : nullptr;
        if (array && array->size() == 2) {
            state.dash = numbers_of(doc, &(*array)[0]);
            state.dash_phase = number_of(doc, &(*array)[1]).value_or(0);
        }
    }
    if (const Object* font = get(*gs, "Font")) {
        const Object* value = resolve_view(doc, *font);
        const auto* array = value ? std::get_if<Array>(value) : nullptr;
        if (array && array->size() == 2) {
            state.font_size = number_of(doc, &(*array)[1]).value_or(state.font_size);
            if (const Font* loaded = load_font_entry(doc, (*array)[0], walk.fonts)) {
                state.pdf_font = loaded;
                state.font = walk.paint && glyph_set_family(loaded->base_font) ? &glyph_set() : nullptr;
            }
        }
    }
    // Masks matter only for painting, so a walk for text alone does not build one.
    const Object* smask = walk.paint ? get(*gs, "SMask") : nullptr;
    if (smask) {
        const Object* value = resolve_view(doc, *smask);
        // Unlike a clip, a new soft mask replaces the previous one instead of being multiplied
        // with it; the combined mask is then rebuilt from the unchanged clip.
        state.soft_mask = value ? soft_mask_from(*this, *value) : nullptr;
        set_mask();
    }
}

// ---- XObjects and images ----

void Painter::paint_xobject(std::string_view name) {
    const Object* xobject = find_resource(doc, resources, "XObject", name);
    const auto* stream = xobject ? std::get_if<Stream>(xobject) : nullptr;
    if (stream == nullptr) return;
    const Object* subtype = get(stream->dict, "Subtype");
    const auto kind = subtype ? as_name(*subtype) : std::nullopt;
    // A walk for text alone still enters forms, since they can hold text, but skips the rest. A
    // missing Subtype compares unequal to both names, so such an object draws nothing.
    if (kind != "Form" && !walk.paint) return;
    if (kind == "Form") {
        // find_resource has already followed the reference, so the raw entry is looked up again to
        // tell draw_form which object the form is. A form stored directly in the dictionary has no
        // reference, and `ref` stays empty.
        std::optional<ObjectRef> ref;
        const Dictionary* group = resources ? dict_of(doc, get(*resources, "XObject")) : nullptr;
        if (const Object* entry = group ? get(*group, name) : nullptr)
            if (auto* r = std::get_if<ObjectRef>(entry)) ref = *r;
        draw_form(*this, *xobject, ref);
    } else if (kind == "Image") {
        // An image that cannot be read (damaged, or "图像过大") is left out.
        const Dictionary* group = resources ? dict_of(doc, get(*resources, "XObject")) : nullptr;
        const Object* entry = group ? get(*group, name) : nullptr;
        if (entry == nullptr) return;
        auto image = load_image(doc, *entry, resources, &walk.images, drawn_size(state.ctm));
        // A stencil is painted in the fill colour, so a fill space that marks nothing suppresses
        // it; an image with its own colours is painted regardless.
        if (image && !((*image)->stencil && marks_nothing(state.fill_space)))
            paint_image(canvas, **image, state.ctm, ImagePaint{state.fill, state.fill_alpha, state.mask.get()});
    }
}

void Painter::paint_inline_image(const Operation& op) {
    if (!op.inline_image) return;
    // The dictionary and data travel inside the operation, so unlike for an XObject there is no
    // entry to look up and walk.images is not involved.
    auto image = load_inline_image(doc, op.inline_image->dict, op.inline_image->data, resources);
    if (image && !(image->stencil && marks_nothing(state.fill_space)))
        paint_image(canvas, *image, state.ctm, ImagePaint{state.fill, state.fill_alpha, state.mask.get()});
}

// Lowers the scale when the canvas would exceed max_canvas_pixels and returns the scale actually
// used. Callers must build their matrices from that one, or the drawing will not fit the canvas.
CanvasSize canvas_size(double width, double height, double scale) {
    if (pixel_count(width, height, scale) > max_canvas_pixels) {
        // The largest scale in (0, scale) that fits, by bisection; no side
        // may exceed the budget, which bounds the search from above.
        double high = std::min(scale, std::numeric_limits<double>::max());
        for (double side : {width, height})
            if (side > 0) high = std::min(high, double(max_canvas_pixels) / side);
        double low = 0;
        // The upper bound may itself fit, for instance when the other side is only one pixel; the
        // bisection relies on `high` not fitting.
        if (pixel_count(width, height, high) <= max_canvas_pixels) {
            low = high;
        } else {
            // Throughout, `low` fits and `high` does not. Zero is a valid start because it gives a
            // canvas of 1 × 1. A hundred halvings go well past the precision of a double near the
            // answer, and taking `low` keeps the result within the budget.
            for (int i = 0; i < 100; ++i) {
                const double mid = low + (high - low) / 2;
                (pixel_count(width, height, mid) <= max_canvas_pixels ? low : high) = mid;
            }
        }
        scale = low;
    }
    return CanvasSize{dimension(width * scale), dimension(height * scale), scale};
}

PageGeometry page_geometry(const Page& page, double scale) {
    Box box = page.crop_box;
    const Box& media = page.media_box;
    if (media.x1 > media.x0 && media.y1 > media.y0) {
        // The crop box is cut down to the media box; if nothing is left of it, the whole media box
        // is shown.
        box.x0 = std::max(box.x0, media.x0), box.y0 = std::max(box.y0, media.y0);
        box.x1 = std::min(box.x1, media.x1), box.y1 = std::min(box.y1, media.y1);
        if (!(box.x1 > box.x0 && box.y1 > box.y0)) box = media;
    }
    double w = box.x1 - box.x0, h = box.y1 - box.y0;
    // Written as a negated comparison so that NaN extents also take the fallback.
    if (!(w > 0 && h > 0)) {  // no usable box: the page record's extent from the origin
        box = Box{0, 0, page.width, page.height};
        w = page.width, h = page.height;
    }
    // Brings any multiple of 90 into 0..3 quarter turns, negative ones included: -90 gives -1 and
    // then 3, 450 gives 5 and then 1. The + 4 is needed because % keeps the sign of its left
    // operand.
    const int turns = int(((std::int64_t(page.rotate) / 90) % 4 + 4) % 4);
    const bool sideways = turns % 2 == 1;
    // A quarter turn swaps the sides: a page of 612 × 792 turned by 90 needs a canvas of 792 ×
    // 612.
    const CanvasSize size = canvas_size(sideways ? h : w, sideways ? w : h, scale);
    const double s = size.scale;
    Matrix turn;
    // Each matrix also turns y over, since device rows count from the top. Unturned at scale 1
    // with height 792, the point 0,792 lands on 0,0; after one clockwise turn it is the bottom
    // left corner that lands there.
    switch (turns) {
        case 0: turn = Matrix{s, 0, 0, -s, 0, h * s}; break;
        case 1: turn = Matrix{0, s, s, 0, 0, 0}; break;
        case 2: turn = Matrix{-s, 0, 0, s, w * s, 0}; break;
        default: turn = Matrix{0, -s, -s, 0, h * s, w * s}; break;
    }
    // The box's corner is moved to the origin before turning, because the matrices above assume a
    // box that starts at 0,0.
    return PageGeometry{multiply(Matrix{1, 0, 0, 1, -box.x0, -box.y0}, turn), size, sideways ? h : w, sideways ? w : h};
}

// The streams share one painter, so graphics state set in one, even an open q, carries over into
// the next. A stream that cannot be decoded adds a warning and the rest are still drawn.
void run_page_content(Document& doc, const Page& page, Painter& painter) {
    for (const Object& object : page_content_streams(doc, page)) {
        const auto& stream = std::get<Stream>(object);
        auto decoded = decode_stream(stream.dict, stream.data);
        if (!decoded) {
            add_warning(painter.walk.warnings, "内容流无法解码: " + decoded.error());
            continue;
        }
        painter.run_stream(*decoded);
        // Once the walk has stopped, decoding the remaining streams would be wasted work.
        if (painter.walk.stopped) break;
    }
}

Canvas render_page(Document& doc, std::size_t page_index, double scale, std::vector<std::string>* warnings) {
    // An index past the last page gives a canvas of one pixel and leaves `warnings` untouched.
    if (page_index >= doc.pages.size()) return make_canvas(1, 1);
    const Page& page = page_at(doc, page_index);
    const PageGeometry geometry = page_geometry(page, scale);
    Canvas canvas = make_canvas(geometry.size.width, geometry.size.height);
    const Dictionary* resources = dict_of(doc, &page.resources);
    GraphicsState state;
    state.ctm = geometry.to_device;
    ContentWalk walk;
    Painter painter{doc, canvas, resources, geometry.to_device, state, 0, walk};
    run_page_content(doc, page, painter);
    // Drawn after the content so that annotations lie on top, and with the page's own matrix,
    // independent of whatever CTM the content ended with.
    draw_annotations(doc, page, canvas, geometry.to_device);
    // The caller's list is replaced by the document's warnings, and those from this walk are then
    // added to it.
    if (warnings) {
        *warnings = document_warnings(doc);
        for (std::string& w : walk.warnings) add_warning(*warnings, std::move(w));
    }
    return canvas;
}

}  // namespace zoror
