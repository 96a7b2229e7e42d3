// Form XObjects, transparency groups, soft masks and annotation appearances.
#include <algorithm>
#include <cmath>

#include "codecs/filters.hpp"
#include "graphics/paint.hpp"

namespace zoror {

namespace {

// The path starts at the box's low corner, goes round its four corners and is closed, so it can
// serve directly as a clip.
Path rectangle_path(const Box& box) {
    return {MoveTo{{box.x0, box.y0}}, LineTo{{box.x1, box.y0}}, LineTo{{box.x1, box.y1}},
            LineTo{{box.x0, box.y1}}, ClosePath{}};
}

// A missing Group or S entry gives false, and draw_form then treats the form as plain content.
bool is_transparency_group(Document& doc, const Dictionary& dict) {
    const Dictionary* group = dict_of(doc, get(dict, "Group"));
    const Object* s = group ? get(*group, "S") : nullptr;
    return s && as_name(*s) == "Transparency";
}

// The canvas pixels `box` (empty: no bound) covers through `m`, within
// `limit`: where a group or soft mask can leave marks.
PixelBox device_box(const Box& box, const Matrix& m, const PixelBox& limit) {
    if (!(box.x1 > box.x0 && box.y1 > box.y0)) return limit;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    // All four corners are needed because a rotating or skewing matrix can make any of them the
    // outermost one.
    for (Point corner : {Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x1, box.y1}, Point{box.x0, box.y1}}) {
        const Point p = transform(m, corner);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    if (!(x1 > x0) || !(y1 > y0)) return {};  // not-a-number included
    // The clamp happens in double, before the cast, because converting a negative or too large
    // double to an unsigned integer is undefined.
    const auto within = [](double v, std::uint32_t lo, std::uint32_t hi) {
        return std::uint32_t(std::clamp(v, double(lo), double(hi)));
    };
    // Low edges round down and high edges round up, so partly covered pixels are kept: 10.2 to
    // 20.1 becomes 10 to 21.
    PixelBox out{within(std::floor(x0), limit.x0, limit.x1), within(std::floor(y0), limit.y0, limit.y1),
                 within(std::ceil(x1), limit.x0, limit.x1), within(std::ceil(y1), limit.y0, limit.y1)};
    // A box wholly outside the limit clamps to equal edges and comes back as the empty box, which
    // callers detect by x0 >= x1.
    if (out.x0 >= out.x1 || out.y0 >= out.y1) return {};
    return out;
}

// A transparent layer covering `area` of the canvas.
Canvas layer_over(const PixelBox& area) {
    // The edges are unsigned, so the area must not be inverted or these differences would wrap.
    // Callers return early on an empty area.
    const std::uint32_t w = area.x1 - area.x0, h = area.y1 - area.y0;
    return Canvas{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
}

// Device space moved so that `area`'s top left is the layer's 0, 0.
Matrix onto_layer(const Matrix& ctm, const PixelBox& area) {
    // The shift is the second factor, so it acts after ctm and counts in pixels: with an area at
    // 100, 50, device point 110, 60 becomes 10, 10.
    return multiply(ctm, Matrix{1, 0, 0, 1, -double(area.x0), -double(area.y0)});
}

// Runs the form's content in `painter` (whose state is already the form's).
void run_form(Painter& painter, const Stream& stream, std::optional<ObjectRef> ref) {
    const Bytes* content = decoded_content(painter.walk, stream);
    if (!content) return;
    // The form stays in the active set only while its content runs. draw_form refuses an active
    // form, which stops one that draws itself, and the erase lets the same form be drawn again
    // later.
    if (ref) painter.walk.active.insert(*ref);
    painter.run_stream(*content);
    if (ref) painter.walk.active.erase(*ref);
}

}  // namespace

void draw_form(Painter& outer, const Object& form, std::optional<ObjectRef> ref) {
    const auto* stream = std::get_if<Stream>(&form);
    // The depth limit also bounds nesting of forms that have no reference and so cannot be found
    // in the active set.
    if (stream == nullptr || outer.depth >= max_nesting) return;
    if (ref && outer.walk.active.contains(*ref)) return;
    Document& doc = outer.doc;
    const Dictionary* own = dict_of(doc, get(stream->dict, "Resources"));
    // The form works on a copy, so its matrix, alpha and clip changes do not leak into the state
    // of the painter that called it.
    GraphicsState state = outer.state;
    // The form's Matrix acts first and the caller's matrix second, so callers must pass a state
    // that does not include Matrix yet.
    state.ctm = multiply(matrix_of(doc, get(stream->dict, "Matrix")), state.ctm);
    const Box bbox = rectangle_of(doc, get(stream->dict, "BBox"));
    if (!outer.walk.paint) {  // text only: no clip, no group to lay over
        // A form without its own Resources falls back on those of the content that draws it.
        Painter inner{doc, outer.canvas, own ? own : outer.resources, state.ctm, state, outer.depth + 1, outer.walk};
        run_form(inner, *stream, ref);
        return;
    }
    // A group at full fill alpha and with no soft mask takes the direct path below and needs no
    // layer.
    const bool group = is_transparency_group(doc, stream->dict) &&
                       (state.fill_alpha < 1 || state.soft_mask != nullptr);
    if (!group) {
        Painter inner{doc, outer.canvas, own ? own : outer.resources, state.ctm, state, outer.depth + 1, outer.walk};
        if (bbox.x1 > bbox.x0 && bbox.y1 > bbox.y0) inner.clip_to(rectangle_path(bbox), state.ctm, FillRule::nonzero);
        run_form(inner, *stream, ref);
        return;
    }
    // A group seen through alpha or a soft mask is drawn whole on its own
    // layer, then laid over the page once. The layer covers only what the
    // group's box and the clip leave visible.
    const CoverageMask* mask = outer.state.mask.get();
    const PixelBox area = device_box(bbox, state.ctm, mask_bounds(outer.canvas, mask));
    if (area.x0 >= area.x1) return;
    Canvas layer = layer_over(area);
    // The area was measured with the canvas matrix, so the shift to layer coordinates has to come
    // after device_box.
    state.ctm = onto_layer(state.ctm, area);
    // Alpha and soft mask belong to the group as a whole and are applied when the layer is laid
    // down. Kept here they would act twice, and overlapping shapes inside the group would show
    // through each other.
    state.fill_alpha = state.stroke_alpha = 1;
    state.soft_mask = nullptr;
    // The clip was built for the canvas, so it is cut to the layer's area. The new mask replaces
    // the pointer and leaves the caller's clip untouched.
    if (state.clip) state.clip = std::make_shared<CoverageMask>(mask_within(*state.clip, area));
    Painter inner{doc, layer, own ? own : outer.resources, state.ctm, state, outer.depth + 1, outer.walk};
    inner.set_mask();
    if (bbox.x1 > bbox.x0 && bbox.y1 > bbox.y0) inner.clip_to(rectangle_path(bbox), state.ctm, FillRule::nonzero);
    run_form(inner, *stream, ref);
    // The finished layer goes down through the caller's own mask and fill alpha, both read from
    // the outer state because the copy was reset.
    paint_pixels(outer.canvas, area, mask, outer.state.fill_alpha,
                 [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t* rgba) {
                     // Requested positions are canvas pixels, so the area's origin is subtracted.
                     // With an area at 100, 50 and a layer 40 wide, y 52 and x0 103 start at byte
                     // (2 * 40 + 3) * 4 = 332.
                     const std::uint8_t* row =
                         layer.rgba.data() + (std::size_t(y - area.y0) * layer.width + (x0 - area.x0)) * 4;
                     std::copy(row, row + std::size_t(x1 - x0) * 4, rgba);
                 });
}

// Draws the mask's group on a layer of its own through draw_form, then turns each pixel into one
// coverage byte. Returns null when the dictionary or its group is unusable or nesting is too deep.
std::shared_ptr<const CoverageMask> soft_mask_from(Painter& painter, const Object& smask) {
    Document& doc = painter.doc;
    const Dictionary* dict = as_dict(smask);
    if (dict == nullptr || painter.depth >= max_nesting) return nullptr;
    const Object* s = get(*dict, "S");
    // A missing or unknown S counts as luminosity.
    const bool luminosity = !(s && as_name(*s) == "Alpha");
    const Object* g = get(*dict, "G");
    const Object* group = g ? resolve_view(doc, *g) : nullptr;
    if (group == nullptr || !std::holds_alternative<Stream>(*group)) return nullptr;
    // The backdrop: BC in the group's colour space, black when absent.
    std::uint8_t backdrop = 0;
    if (luminosity) {
        // The number of components decides how BC is read: one is grey, three RGB, four CMYK, and
        // other counts stay black. CMYK 0, 0, 0, 0.25 gives grey 0.75 and a backdrop of 191.
        const std::vector<double> bc = numbers_of(doc, get(*dict, "BC"));
        double grey = 0;
        if (bc.size() == 1) grey = bc[0];
        else if (bc.size() == 3) grey = 0.3 * bc[0] + 0.59 * bc[1] + 0.11 * bc[2];
        else if (bc.size() == 4) grey = (1 - std::min(1.0, 0.3 * bc[0] + 0.59 * bc[1] + 0.11 * bc[2] + bc[3]));
        backdrop = std::uint8_t(std::clamp(grey, 0.0, 1.0) * 255 + 0.5);
    }
    // Where the group leaves no marks the mask is the backdrop's: with a
    // black backdrop (or an alpha mask) that is 0, so the mask covers only
    // the group's box.
    const PixelBox canvas_box{0, 0, painter.canvas.width, painter.canvas.height};
    const auto& form = std::get<Stream>(*group);
    // This product serves to find the area. The inner painter gets the matrix without the form's
    // Matrix, because draw_form multiplies that in itself.
    const Matrix group_ctm = multiply(matrix_of(doc, get(form.dict, "Matrix")), painter.state.ctm);
    const PixelBox area = backdrop == 0
        ? device_box(rectangle_of(doc, get(form.dict, "BBox")), group_ctm, canvas_box) : canvas_box;
    // An empty mask differs from null: draw_form reads a null soft_mask as no soft mask at all.
    if (area.x0 >= area.x1) return std::make_shared<CoverageMask>();
    Canvas layer = layer_over(area);
    // For luminosity the group is painted over an opaque backdrop. For alpha the layer stays
    // transparent, so that its alpha channel ends up holding the group's coverage.
    if (luminosity)
        for (std::size_t i = 0; i + 3 < layer.rgba.size(); i += 4)
            layer.rgba[i] = layer.rgba[i + 1] = layer.rgba[i + 2] = backdrop, layer.rgba[i + 3] = 255;
    // A fresh state keeps the painter's clip, alpha and soft mask out of the mask's own drawing.
    GraphicsState state;
    state.ctm = onto_layer(painter.state.ctm, area);
    Painter inner{doc, layer, painter.resources, state.ctm, state, painter.depth + 1, painter.walk};
    std::optional<ObjectRef> ref;
    if (auto* r = std::get_if<ObjectRef>(g)) ref = *r;
    draw_form(inner, *group, ref);
    auto mask = std::make_shared<CoverageMask>(uniform_mask(layer.width, layer.height, 0));
    // Coverage is stored relative to the area, so the mask must carry the area's origin to line up
    // with the canvas.
    mask->x0 = area.x0, mask->y0 = area.y0;
    for (std::size_t i = 0; i < mask->coverage.size() && i * 4 + 3 < layer.rgba.size(); ++i) {
        const std::uint8_t* p = &layer.rgba[i * 4];
        // The weights add up to 256, so white stays 255 after the shift. Pure red gives 255 * 77
        // >> 8 = 76.
        mask->coverage[i] = luminosity ? std::uint8_t((p[0] * 77 + p[1] * 151 + p[2] * 28) >> 8) : p[3];
    }
    return mask;
}

// Draws the normal appearance of each visible annotation through draw_form, in array order, so
// later ones land on top. An entry that lacks a usable part is skipped without stopping the rest.
void draw_annotations(Document& doc, const Page& page, Canvas& canvas, const Matrix& page_to_device) {
    const Object* annots = get(page.node, "Annots");
    const Object* list = annots ? resolve_view(doc, *annots) : nullptr;
    const auto* array = list ? std::get_if<Array>(list) : nullptr;
    if (array == nullptr) return;
    ContentWalk walk;
    for (const Object& entry : *array) {
        const Dictionary* annot = dict_of(doc, &entry);
        if (annot == nullptr) continue;
        const Object* flags_entry = get(*annot, "F");
        const std::int64_t flags = flags_entry ? as_integer(*flags_entry).value_or(0) : 0;
        if (flags & (2 | 32)) continue;  // Hidden, NoView
        const Dictionary* ap = dict_of(doc, get(*annot, "AP"));
        const Object* normal_entry = ap ? get(*ap, "N") : nullptr;
        const Object* normal = normal_entry ? resolve_view(doc, *normal_entry) : nullptr;
        if (normal == nullptr) continue;
        std::optional<ObjectRef> ref;
        if (auto* r = std::get_if<ObjectRef>(normal_entry)) ref = *r;
        // N may hold one stream per state instead of a stream, and AS names the one to draw.
        // Without a matching state nothing is drawn.
        if (const auto* states = std::get_if<Dictionary>(normal)) {
            const Object* as = get(*annot, "AS");
            const auto state_name = as ? as_name(*as) : std::nullopt;
            const Object* chosen = state_name ? get(*states, *state_name) : nullptr;
            if (chosen == nullptr) continue;
            // The reference must name the chosen stream rather than the dictionary of states,
            // since draw_form uses it to detect a form that draws itself.
            ref.reset();
            if (auto* r = std::get_if<ObjectRef>(chosen)) ref = *r;
            normal = resolve_view(doc, *chosen);
        }
        const auto* form = normal ? std::get_if<Stream>(normal) : nullptr;
        if (form == nullptr) continue;
        const Box rect = rectangle_of(doc, get(*annot, "Rect"));
        const Box bbox = rectangle_of(doc, get(form->dict, "BBox"));
        const Matrix m = matrix_of(doc, get(form->dict, "Matrix"));
        // The BBox through Matrix, then stretched onto Rect.
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (Point corner : {Point{bbox.x0, bbox.y0}, Point{bbox.x1, bbox.y0}, Point{bbox.x1, bbox.y1},
                             Point{bbox.x0, bbox.y1}}) {
            const Point p = transform(m, corner);
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        // Flat boxes would divide by zero below. The negated tests also skip boxes with
        // not-a-number edges.
        if (!(x1 > x0 && y1 > y0) || !(rect.x1 > rect.x0 && rect.y1 > rect.y0)) continue;
        // For a box spanning x 10 to 60 and a Rect spanning 100 to 200, sx is 2 and the offset is
        // 100 - 10 * 2 = 80, so 10 lands on 100 and 60 on 200.
        const double sx = (rect.x1 - rect.x0) / (x1 - x0), sy = (rect.y1 - rect.y0) / (y1 - y0);
        const Matrix onto{sx, 0, 0, sy, rect.x0 - x0 * sx, rect.y0 - y0 * sy};
        GraphicsState state;
        // The stretch comes before the page matrix, and draw_form later puts the form's Matrix
        // ahead of both, matching the order in which the box was measured.
        state.ctm = multiply(onto, page_to_device);
        Painter painter{doc, canvas, nullptr, page_to_device, state, 0, walk};
        draw_form(painter, *normal, ref);
    }
}

}  // namespace zoror
