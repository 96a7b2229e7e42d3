// The graphics and text state the content interpreter carries: what q
// saves and Q restores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/canvas.hpp"

namespace zoror {

struct GlyphSet;
struct ColourSpace;
struct Font;
struct Object;

// Copied whole by q and Q. The path is not part of it.
struct GraphicsState {
    Matrix ctm;  // user space to device pixels
    double line_width = 1;
    int line_cap = 0;   // butt, round, square
    int line_join = 0;  // miter, round, bevel
    double miter_limit = 10;
    std::vector<double> dash;  // empty: solid
    double dash_phase = 0;
    Matrix text_matrix;       // Tm
    Matrix text_line_matrix;  // Tlm
    double font_size = 12;
    double leading = 0;
    double horizontal_scaling = 100;  // percent
    double char_spacing = 0;
    double word_spacing = 0;
    double text_rise = 0;
    const GlyphSet* font = nullptr;  // the built-in glyph set, or null for none
    const Font* pdf_font = nullptr;  // the Tf font as loaded by the font unit
    std::int32_t render_mode = 0;    // Tr
    std::string font_name;           // the resource name given to Tf
    Colour fill = opaque_black;      // the colours below in RGB, opaque
    Colour stroke = opaque_black;
    double fill_alpha = 1;    // ca
    double stroke_alpha = 1;  // CA
    std::shared_ptr<const ColourSpace> fill_space, stroke_space;  // null: DeviceGray
    std::vector<double> fill_components{0}, stroke_components{0};
    const Object* fill_pattern = nullptr;  // set by scn with a pattern name
    const Object* stroke_pattern = nullptr;
    std::shared_ptr<const CoverageMask> clip;       // W and W* so far; null: everywhere
    std::shared_ptr<const CoverageMask> soft_mask;  // gs SMask; null: none
    std::shared_ptr<const CoverageMask> mask;       // clip × soft mask: what painting goes through
};

}  // namespace zoror
