// Text in the built-in glyph set, for a font the document names but that
// did not load.
#include <cmath>

#include "fonts/glyphs.hpp"
#include "graphics/paint.hpp"
#include "graphics/text_draw.hpp"

namespace zoror {
namespace {

Point glyph_to_device(const Matrix& glyph_matrix, const GraphicsState& state, Point p) {
    return transform(state.ctm, transform(glyph_matrix, Point{p.x / 1000, p.y / 1000}));
}

// True when the glyph, placed by `glyph_matrix`, certainly paints no pixel:
// its outline lies off the canvas. A placement that is not finite draws nothing
// either (its points carry no usable coordinates); skipping it up front
// keeps long strings of such glyphs cheap.
bool paints_nothing(const Glyph& glyph, const Matrix& glyph_matrix, const GraphicsState& state,
                    const Canvas& canvas) {
    if (glyph.contours.empty()) return true;
    const double height = canvas.height;
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (Point corner : {glyph.min, Point{glyph.max.x, glyph.min.y}, glyph.max,
                         Point{glyph.min.x, glyph.max.y}}) {
        Point p = glyph_to_device(glyph_matrix, state, corner);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // A margin of a pixel absorbs rounding between corners and outline.
    constexpr double margin = 1;
    return max_x < -margin || min_x > canvas.width + margin || max_y < -margin ||
           min_y > height + margin;
}


}  // namespace

const GlyphSet* select_font(const Dictionary* resources, Document& doc, std::string_view name) {
    if (resources == nullptr) return nullptr;
    const Object* fonts = get(*resources, "Font");
    if (fonts) fonts = resolve_view(doc, *fonts);
    const auto* font_dict = fonts ? std::get_if<Dictionary>(&fonts->value()) : nullptr;
    if (font_dict == nullptr) return nullptr;
    const Object* entry = get(*font_dict, name);
    if (entry == nullptr) return nullptr;
    const std::optional<Object> font = resolve(doc, *entry);
    if (!font) return nullptr;
    std::string_view key = name;
    if (const auto* dict = std::get_if<Dictionary>(&font->value())) {
        const Object* base = get(*dict, "BaseFont");
        const auto* base_name = base ? std::get_if<Name>(&base->value()) : nullptr;
        if (base_name != nullptr && !base_name->bytes.empty()) key = base_name->bytes;
    }
    return glyph_set_family(key) ? &glyph_set() : nullptr;
}

void draw_string(Canvas& canvas, GraphicsState& state, double, ByteView bytes) {
    if (state.font == nullptr) return;
    const double size = state.font_size;
    const double h = state.horizontal_scaling / 100;
    const Matrix glyph_space{size * h, 0, 0, size, 0, state.text_rise};
    FillStyle style = fill_style(state);
    style.rule = FillRule::even_odd;  // the rings are two circles wound alike
    Matrix text = state.text_matrix;
    for (std::uint8_t byte : bytes) {
        const Glyph& glyph = state.font->glyphs[byte >= 32 && byte <= 126 ? byte - 32 : 0];
        const Matrix m = multiply(glyph_space, text);
        if (!paints_nothing(glyph, m, state, canvas)) {
            const Matrix to_device = multiply(multiply(Matrix{0.001, 0, 0, 0.001, 0, 0}, m), state.ctm);
            for (const Path& contour : glyph.contours) fill_path(canvas, contour, to_device, style);
        }
        double advance = state.char_spacing + h * size * (glyph.advance / 1000);
        if (byte == 32) advance += state.word_spacing;
        text.e += advance;
    }
    state.text_matrix = text;
}

}  // namespace zoror
