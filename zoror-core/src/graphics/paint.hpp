// The content interpreter's working state, shared by the units that draw
// for it (forms, annotations, shadings, patterns, soft masks).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fonts/font.hpp"
#include "graphics/content.hpp"
#include "graphics/graphics_state.hpp"
#include "graphics/image.hpp"
#include "graphics/raster.hpp"
#include "graphics/shown_text.hpp"

namespace zoror {

// How text and other fills paint under `state`: its fill colour, fill
// alpha and mask, nonzero.
FillStyle fill_style(const GraphicsState& state);

// Forms inside forms (and patterns, soft masks, annotations) deeper than
// this are not drawn; a form that reaches itself stops at once.
inline constexpr int max_nesting = 12;

// What one walk of a page's content shares with everything it runs inside
// (forms, patterns, soft masks, Type3 glyphs): owned by whoever starts the walk.
struct ContentWalk {
    std::set<ObjectRef> active;  // forms and glyph procedures being run, against cycles
    ImageCache images;           // decoded image XObjects
    LocalFonts fonts;            // fonts written in place in a resource dictionary
    // Streams run more than once (forms, glyph procedures, pattern cells),
    // decoded once for the walk; null when they cannot be decoded.
    std::map<const Stream*, std::shared_ptr<const Bytes>> decoded;
    bool paint = true;                // false: text only, nothing drawn, no image decoded
    TextCollector* text = nullptr;    // where the page's glyphs go, if anywhere
    std::vector<std::string> warnings;  // what was skipped
    // Operators, and forms, patterns and glyph procedures run, before the
    // page stops drawing: far more than any real page needs.
    std::uint64_t budget = 50'000'000;
    bool stopped = false;
};

// Takes one unit of the walk's budget; false (and a warning, once) when it is spent.
bool spend(ContentWalk& walk);

// The decoded bytes of a stream run within the walk, decoded on first use;
// null (and a warning) when its filters fail.
const Bytes* decoded_content(ContentWalk& walk, const Stream& stream);

// Runs operations against one canvas. A page's content streams share one
// Painter, so that state, stack and path carry from one to the next; a form,
// a pattern cell or a soft mask gets its own.
struct Painter {
    Document& doc;
    Canvas& canvas;
    const Dictionary* resources;
    Matrix base;  // the space patterns of this content are defined in
    GraphicsState state;
    int depth = 0;
    ContentWalk& walk;
    int glyph_depth = 0;                    // Type3 glyph procedures this one runs inside

    Path path{};
    std::vector<GraphicsState> saved{};
    std::size_t unsaved = 0;  // q beyond the bound, matched by Q first
    std::optional<FillRule> pending_clip{};
    // Device-space outlines of the glyphs shown in a clipping render mode
    // (Tr 4–7) since BT; ET intersects the clip with them.
    std::optional<Path> text_clip{};

    void run(const Operation& op);
    void run_stream(ByteView content);

    void fill(FillRule rule);
    void stroke();
    // The stroke outline and the space it is in (user space, or device
    // space for lines thinner than a pixel).
    Path stroke_outline_of(Matrix& space) const;
    void clip_to(std::span<const PathSegment> outline, const Matrix& m, FillRule rule);
    void set_mask();

    void apply_ext_gstate(std::string_view name);
    void paint_xobject(std::string_view name);
    void paint_inline_image(const Operation& op);
    void shade(std::string_view name);
    void begin_marked(const Operation& op);

  private:
    void end_path();
    void save();
    void restore();
    void next_line(double dx, double dy);
    void show(ByteView string);
    std::optional<Point> last_move_or_line() const;
    void set_space(bool fill, std::string_view name);
    void set_device(bool fill, int components, std::span<const double> values);
    void set_colour(bool fill, const Operation& op);
};

// Runs the page's content streams, one sequence, in `painter`; a stream
// that cannot be decoded is told and skipped.
void run_page_content(Document& doc, const Page& page, Painter& painter);

// resources[category][name], resolved; null when absent.
const Object* find_resource(Document& doc, const Dictionary* resources, std::string_view category,
                            std::string_view name);
const Dictionary* dict_of(Document& doc, const Object* object);
std::vector<double> numbers_of(Document& doc, const Object* object);
Matrix matrix_of(Document& doc, const Object* object);  // identity unless six numbers
Box rectangle_of(Document& doc, const Object* object);  // empty unless four numbers

// Form XObjects: `form` drawn by `painter`'s current state (its Matrix, BBox
// clip, own Resources); `ref` identifies it against self-reference.
void draw_form(Painter& painter, const Object& form, std::optional<ObjectRef> ref);

// Type3 text: runs the glyph's procedure placed by `trm` (text space at
// size 1 to device), in the painter's state.
void paint_type3_glyph(Painter& painter, const ShownGlyph& glyph, const Matrix& trm);

// The normal appearance of every annotation on the page not flagged hidden.
void draw_annotations(Document& doc, const Page& page, Canvas& canvas, const Matrix& page_to_device);

// Patterns: paints the pattern through `area` (already clipped) with `alpha`.
void paint_pattern(Painter& painter, const Object& pattern, const CoverageMask& area, double alpha);

// Shadings: paints `shading` in the space `to_device` through `area` (null:
// everywhere, shading type 1–7's own extent still applies) with `alpha`.
void paint_shading(Painter& painter, const Object& shading, const Matrix& to_device, const CoverageMask* area,
                   double alpha, bool with_background);

// A soft mask from the ExtGState SMask dictionary, drawn in `painter`'s
// current state; null for /None or anything unusable.
std::shared_ptr<const CoverageMask> soft_mask_from(Painter& painter, const Object& smask);

}  // namespace zoror
