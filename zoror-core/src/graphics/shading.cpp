// Shadings (sh, shading patterns) and tiling patterns.
#include <algorithm>
#include <cmath>

#include "graphics/colour.hpp"
#include "codecs/filters.hpp"
#include "graphics/paint.hpp"

namespace zoror {

namespace {

// Both the sampling in ramp and the index in ramp_at use this value, so a table passed to ramp_at
// must hold exactly this many entries.
constexpr std::size_t colour_steps = 1024;   // samples of an axial or radial ramp
// The loops in read_mesh test this before they read a record, not after. One patch adds 128
// triangles and one lattice row adds two per quad, so the final count can end somewhat above the
// limit.
constexpr std::size_t max_mesh_triangles = 1 << 20;
constexpr double max_tile_side = 2048;        // pixels of one rendered pattern cell

// The parsed form of a shading dictionary, shared by the painters of types 1 to 7. Mesh data is
// not held here; read_mesh takes it from the stream object.
struct Shading {
    int type = 0;
    ColourSpace space;
    std::vector<Function> functions;  // none, one with n outputs, or n with one each
    // Type 2 reads coords as x0 y0 x1 y1, type 3 as x0 y0 r0 x1 y1 r1. The domain has two numbers
    // for a ramp and four (x range, then y range) for type 1.
    std::vector<double> coords, domain{0, 1};
    bool extend[2] = {false, false};
    Matrix matrix;  // type 1
    std::optional<std::vector<double>> background;
    std::optional<Box> bbox;
};

// Gathers the entries the painters need and returns nothing when the shading can't be drawn, so
// later code can index coords and call the functions without checking again. Optional entries that
// are absent keep their defaults.
std::optional<Shading> read_shading(Document& doc, const Object& object, const Dictionary* resources) {
    const Dictionary* dict = as_dict(object);
    if (dict == nullptr) return std::nullopt;
    Shading s;
    const Object* type = get(*dict, "ShadingType");
    const Object* type_value = type ? resolve_view(doc, *type) : nullptr;
    s.type = type_value ? int(as_integer(*type_value).value_or(0)) : 0;
    if (s.type < 1 || s.type > 7) return std::nullopt;
    const Object* cs = get(*dict, "ColorSpace");
    if (cs == nullptr) return std::nullopt;
    s.space = parse_colour_space(doc, *cs, resources);
    // A Pattern space has no components that could be turned into a colour here.
    if (s.space.family == ColourFamily::pattern) return std::nullopt;
    if (const Object* f = get(*dict, "Function")) {
        const Object* value = resolve_view(doc, *f);
        if (const auto* list = value ? std::get_if<Array>(value) : nullptr) {
            for (const Object& item : *list)
                if (auto parsed = parse_function(doc, item)) s.functions.push_back(std::move(*parsed));
        } else if (auto parsed = parse_function(doc, *f)) {
            s.functions.push_back(std::move(*parsed));
        }
    }
    s.coords = numbers_of(doc, get(*dict, "Coords"));
    if (auto d = numbers_of(doc, get(*dict, "Domain")); d.size() >= 2) s.domain = d;
    if (const Object* e = get(*dict, "Extend")) {
        const Object* value = resolve_view(doc, *e);
        if (const auto* list = value ? std::get_if<Array>(value) : nullptr; list && list->size() == 2)
            for (int i = 0; i < 2; ++i)
                if (auto* b = std::get_if<bool>(&(*list)[i])) s.extend[i] = *b;
    }
    s.matrix = matrix_of(doc, get(*dict, "Matrix"));
    if (auto bg = numbers_of(doc, get(*dict, "Background")); !bg.empty()) s.background = bg;
    if (get(*dict, "BBox")) s.bbox = rectangle_of(doc, get(*dict, "BBox"));
    // axial_at reads four coordinates and radial_at six without bounds checks, and this test is
    // what makes that valid.
    if ((s.type == 2 && s.coords.size() < 4) || (s.type == 3 && s.coords.size() < 6)) return std::nullopt;
    // Types 1 to 3 get their colour from a function of position. Meshes may go without one,
    // because their vertices can carry colour components directly.
    if ((s.type <= 3) && s.functions.empty()) return std::nullopt;
    return s;
}

// The colour of parameter values `in`: through the functions when there
// are any, else `in` are the components themselves.
Rgb shade_colour(const Shading& s, std::span<const double> in) {
    // With functions, `in` holds the parameter (two of them for type 1), and the outputs are
    // joined in list order. One function with three outputs and three functions with one output
    // each therefore give the same component list.
    if (s.functions.empty()) return to_rgb(s.space, in);
    std::vector<double> all, out;
    for (const Function& f : s.functions) {
        evaluate(f, in, out);
        all.insert(all.end(), out.begin(), out.end());
    }
    return to_rgb(s.space, all);
}

// Writes an opaque pixel, with red taken from the low byte of the colour. The top byte is ignored
// because alpha is fixed at 255; transparency is applied later through paint_pixels.
void put(std::uint8_t* rgba, Colour c) {
    rgba[0] = std::uint8_t(c), rgba[1] = std::uint8_t(c >> 8), rgba[2] = std::uint8_t(c >> 16), rgba[3] = 255;
}

// Colours along t0..t1 of a ramp, sampled once.
std::vector<Colour> ramp(const Shading& s) {
    std::vector<Colour> colours(colour_steps);
    for (std::size_t i = 0; i < colour_steps; ++i) {
        // Dividing by colour_steps - 1 puts the first sample exactly on domain[0] and the last on
        // domain[1].
        const double t = s.domain[0] + (s.domain[1] - s.domain[0]) * double(i) / (colour_steps - 1);
        colours[i] = pack(shade_colour(s, std::span<const double>(&t, 1)));
    }
    return colours;
}

// Looks up the nearest sample for a position s along the ramp, where 0 is its start and 1 its end
// whatever the Domain is. Adding 0.5 before truncation rounds: s = 0.5 gives 511.5 + 0.5 = 512,
// and s = 1 gives 1023.5, which truncates to the last index, 1023.
Colour ramp_at(const std::vector<Colour>& colours, double s) {
    const double i = std::clamp(s, 0.0, 1.0) * (colour_steps - 1) + 0.5;
    return colours[std::size_t(i)];
}

// The ramp parameter of a point for an axial shading; NaN outside.
double axial_at(const Shading& s, Point p) {
    const double x0 = s.coords[0], y0 = s.coords[1], dx = s.coords[2] - x0, dy = s.coords[3] - y0;
    const double len2 = dx * dx + dy * dy;
    // With coinciding end points there is no axis to project on, and the division below would be
    // by zero. The negated test also catches NaN.
    if (!(len2 > 0)) return NAN;
    // Projects p onto the axis as a fraction of its length. For an axis from (0, 0) to (10, 0),
    // the point (4, 7) gives 40 / 100 = 0.4.
    double t = ((p.x - x0) * dx + (p.y - y0) * dy) / len2;
    if (t < 0) t = s.extend[0] ? 0 : NAN;
    else if (t > 1) t = s.extend[1] ? 1 : NAN;
    return t;
}

// The largest s whose circle passes through p with a radius of at least 0.
double radial_at(const Shading& s, Point p) {
    // The circle at s has its centre at (x0, y0) + s·(cdx, cdy) and the radius r0 + s·dr.
    // Requiring p to lie on it gives a·s² - 2·b·s + c = 0, with the coefficients computed below.
    const double x0 = s.coords[0], y0 = s.coords[1], r0 = s.coords[2];
    const double cdx = s.coords[3] - x0, cdy = s.coords[4] - y0, dr = s.coords[5] - r0;
    const double pdx = p.x - x0, pdy = p.y - y0;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const double b = pdx * cdx + pdy * cdy + r0 * dr;
    const double c = pdx * pdx + pdy * pdy - r0 * r0;
    double roots[2];
    int n = 0;
    // The quadratic term vanishes when the centres are as far apart as the radii differ. What
    // remains is linear, with the single root c / 2b.
    if (std::fabs(a) < 1e-12) {
        if (b != 0) roots[n++] = c / (2 * b);
    } else {
        const double disc = b * b - a * c;
        if (disc < 0) return NAN;
        const double root = std::sqrt(disc);
        // The larger root goes first because the later circle covers the earlier one. Max and min
        // are needed since a negative `a` swaps the two: for concentric circles growing from
        // radius 0 to 10 and p = (3, 4), a = -100, b = 0 and c = 25, so the roots are 0.5 and
        // -0.5.
        roots[n++] = std::max((b + root) / a, (b - root) / a);
        roots[n++] = std::min((b + root) / a, (b - root) / a);
    }
    for (int i = 0; i < n; ++i) {
        const double t = roots[i];
        // A root with a negative radius solves the equation but is not a real circle, so the other
        // root gets its chance.
        if (r0 + t * dr < 0) continue;
        if (t >= 0 && t <= 1) return t;
        // Beyond either end the colour is that of the end circle, provided the shading extends
        // there. Without the extension the loop goes on to the smaller root, which may still lie
        // within 0..1.
        if (t > 1 && s.extend[1]) return 1;
        if (t < 0 && s.extend[0]) return 0;
    }
    return NAN;
}

// ---- meshes (types 4–7) ----

struct Vertex {
    Point p;
    // Either the components of the colour space or, when the shading has functions, a single
    // parameter for them. Interpolation works on these values, and shade_colour converts them
    // afterwards.
    std::vector<double> c;
};

// Reads big-endian bit fields from a byte buffer it refers to but does not own, so the buffer must
// outlive the reader. Reading past the end yields zero bits instead of failing, so a truncated
// last record still decodes, with its missing fields at the low end of their Decode range.
struct BitReader {
    const Bytes& data;
    std::size_t bit = 0;
    bool more() const { return bit / 8 < data.size(); }
    std::uint64_t read(int bits) {
        std::uint64_t v = 0;
        for (int i = 0; i < bits; ++i, ++bit) {
            const std::uint8_t byte = bit / 8 < data.size() ? data[bit / 8] : 0;
            // The highest bit of each byte comes first: bit 0 of the stream is bit 7 of byte 0.
            v = v << 1 | ((byte >> (7 - bit % 8)) & 1);
        }
        return v;
    }
    // Rounds up to the next byte boundary and stays put when already on one: 9 becomes 16, 16
    // stays 16.
    void align() { bit = (bit + 7) / 8 * 8; }
};

// The layout of one vertex record. decode holds low and high bounds in pairs: x, y, then one pair
// per colour value, which is why colour bounds start at index 4.
struct MeshFormat {
    int coordinate_bits = 0, component_bits = 0, flag_bits = 0;
    std::vector<double> decode;
    std::size_t values = 0;  // colour values per vertex
};

double decode_value(BitReader& in, int bits, double lo, double hi) {
    // The largest raw value maps exactly to hi. With 8 bits and a range of 0 to 10, top is 255 and
    // a raw 51 gives 51 · 10 / 255 = 2.
    const double top = std::ldexp(1.0, bits) - 1;
    return lo + double(in.read(bits)) * (hi - lo) / top;
}

// Reads x, y and then the colour values, in stream order. The edge flag is not part of this;
// callers that have one must read it first.
Vertex read_vertex(BitReader& in, const MeshFormat& f) {
    Vertex v;
    v.p.x = decode_value(in, f.coordinate_bits, f.decode[0], f.decode[1]);
    v.p.y = decode_value(in, f.coordinate_bits, f.decode[2], f.decode[3]);
    for (std::size_t i = 0; i < f.values; ++i)
        v.c.push_back(decode_value(in, f.component_bits, f.decode[4 + 2 * i], f.decode[5 + 2 * i]));
    return v;
}

// The vertex order matters for free-form meshes, where the next record may share edge b-c or a-c
// of the preceding triangle.
struct Triangle {
    Vertex a, b, c;
};

// Cuts a bicubic patch into an 8 × 8 grid of quads, each split into two triangles, and appends
// those 128 to `out`. Positions follow the Bézier surface while colours are bilinear between the
// corners. The four corner vectors must have equal lengths, since the first one sets the count for
// all.
void triangles_from_patch(const Point (&p)[4][4], const std::vector<double> (&corner)[4], std::vector<Triangle>& out) {
    // p[i][j]: i along u, j along v; corners 00, 03(v), 33, 30 carry colours c0..c3.
    constexpr int n = 8;
    const auto bezier = [](const Point (&q)[4], double t) {
        const double u = 1 - t;
        return Point{u * u * u * q[0].x + 3 * u * u * t * q[1].x + 3 * u * t * t * q[2].x + t * t * t * q[3].x,
                     u * u * u * q[0].y + 3 * u * u * t * q[1].y + 3 * u * t * t * q[2].y + t * t * t * q[3].y};
    };
    Vertex grid[n + 1][n + 1];
    for (int i = 0; i <= n; ++i) {
        const double u = double(i) / n;
        Point column[4];
        for (int k = 0; k < 4; ++k) {
            // For a fixed u, the four curves running along u are each reduced to one point. Those
            // points then control a single curve in v, so they are computed once per grid line and
            // used for all nine values of j.
            const Point row[4] = {p[0][k], p[1][k], p[2][k], p[3][k]};
            column[k] = bezier(row, u);
        }
        for (int j = 0; j <= n; ++j) {
            const double v = double(j) / n;
            Vertex& vertex = grid[i][j];
            vertex.p = bezier(column, v);
            vertex.c.resize(corner[0].size());
            // The weights pair c0 with (u, v) = (0, 0), c1 with (0, 1), c2 with (1, 1) and c3 with
            // (1, 0), and sum to 1. At u = 0.25, v = 0.5 they are 0.375, 0.375, 0.125 and 0.125.
            for (std::size_t k = 0; k < vertex.c.size(); ++k)
                vertex.c[k] = (1 - u) * (1 - v) * corner[0][k] + (1 - u) * v * corner[1][k] + u * v * corner[2][k] +
                              u * (1 - v) * corner[3][k];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            out.push_back({grid[i][j], grid[i + 1][j], grid[i + 1][j + 1]});
            out.push_back({grid[i][j], grid[i + 1][j + 1], grid[i][j + 1]});
        }
}

// Decodes the mesh stream into triangles in the shading's own coordinates, keeping stream order
// because later triangles paint over earlier ones. Anything that isn't a stream, can't be decoded
// or has an unusable format gives an empty list.
std::vector<Triangle> read_mesh(Document& doc, const Object& object, const Shading& s) {
    std::vector<Triangle> out;
    const auto* stream = std::get_if<Stream>(&object);
    if (stream == nullptr) return out;
    auto data = decode_stream(stream->dict, stream->data);
    if (!data) return out;
    MeshFormat f;
    const auto integer = [&](std::string_view key) {
        const Object* v = get(stream->dict, key);
        return v ? int(as_integer(*v).value_or(0)) : 0;
    };
    f.coordinate_bits = integer("BitsPerCoordinate");
    f.component_bits = integer("BitsPerComponent");
    f.flag_bits = integer("BitsPerFlag");
    f.decode = numbers_of(doc, get(stream->dict, "Decode"));
    // With functions a vertex carries just their parameter, whatever the number of components in
    // the colour space.
    f.values = s.functions.empty() ? component_count(s.space) : 1;
    // The lower bound on the bit counts also makes the loops below end, since each record then
    // consumes at least some bits. The Decode length is checked here because the readers index it
    // directly.
    if (f.coordinate_bits < 1 || f.coordinate_bits > 32 || f.component_bits < 1 || f.component_bits > 16 ||
        f.decode.size() < 4 + 2 * f.values)
        return out;
    BitReader in{*data};
    if (s.type == 4) {
        std::vector<Vertex> pending;  // a triangle begun with flag 0
        while (in.more() && out.size() < max_mesh_triangles) {
            const std::uint64_t flag = in.read(f.flag_bits);
            Vertex v = read_vertex(in, f);
            // In this branch each vertex record starts on a byte boundary, so the padding after
            // the colour values is skipped.
            in.align();
            if (flag == 0 || out.empty()) {
                pending.push_back(std::move(v));
                if (pending.size() == 3) {
                    out.push_back({pending[0], pending[1], pending[2]});
                    pending.clear();
                }
                continue;
            }
            const Triangle last = out.back();
            // Flag 1 builds on edge b-c of the preceding triangle, other nonzero flags on edge
            // a-c. The new vertex goes last, so that the following record can refer to the edges
            // in the same way.
            out.push_back(flag == 1 ? Triangle{last.b, last.c, v} : Triangle{last.a, last.c, v});
        }
    } else if (s.type == 5) {
        const int per_row = integer("VerticesPerRow");
        // A single column spans no quads, and a row length of zero or less would make the row
        // logic meaningless.
        if (per_row < 2) return out;
        std::vector<Vertex> above, row;
        while (in.more() && out.size() < max_mesh_triangles) {
            row.push_back(read_vertex(in, f));
            // Triangles are made once a row is complete, so an unfinished row at the end of the
            // data adds nothing.
            if (int(row.size()) < per_row) continue;
            if (!above.empty())
                for (int i = 0; i + 1 < per_row; ++i) {
                    // Each cell between two rows is split along the diagonal from above[i + 1] to
                    // row[i]. A lattice of 3 rows with 4 vertices each gives 2 · 3 · 2 = 12
                    // triangles.
                    out.push_back({above[i], above[i + 1], row[i]});
                    out.push_back({above[i + 1], row[i + 1], row[i]});
                }
            above = std::move(row);
            row.clear();
        }
    } else {
        const bool tensor = s.type == 7;
        Point previous[4][4];
        std::vector<double> previous_c[4];
        bool have_previous = false;
        while (in.more() && out.size() < max_mesh_triangles) {
            const std::uint64_t flag = in.read(f.flag_bits);
            // A continuing patch takes an edge from its predecessor, and without one there is
            // nothing to attach it to.
            if (flag != 0 && !have_previous) break;
            // A continuing patch omits the four points and two colours of the shared edge. A Coons
            // patch thus brings 12 points or 8, a tensor patch 16 or 12.
            const int new_points = (tensor ? 16 : 12) - (flag == 0 ? 0 : 4);
            const int new_colours = flag == 0 ? 4 : 2;
            std::vector<Point> pts;
            for (int i = 0; i < new_points; ++i) {
                pts.push_back({decode_value(in, f.coordinate_bits, f.decode[0], f.decode[1]),
                               decode_value(in, f.coordinate_bits, f.decode[2], f.decode[3])});
            }
            std::vector<double> cs[4];
            for (int i = 0; i < new_colours; ++i)
                for (std::size_t k = 0; k < f.values; ++k)
                    cs[i].push_back(decode_value(in, f.component_bits, f.decode[4 + 2 * k], f.decode[5 + 2 * k]));
            in.align();
            // The boundary in order: 12 points around, starting at corner 00.
            Point ring[12];
            std::vector<double> corner[4];
            int used = 0;
            if (flag == 0) {
                for (int i = 0; i < 12; ++i) ring[i] = pts[used++];
                for (int i = 0; i < 4; ++i) corner[i] = cs[i];
            } else {
                // The shared edge of the previous patch, by flag.
                Point prev_ring[12] = {previous[0][0], previous[0][1], previous[0][2], previous[0][3],
                                       previous[1][3], previous[2][3], previous[3][3], previous[3][2],
                                       previous[3][1], previous[3][0], previous[2][0], previous[1][0]};
                // prev_ring has a corner at indices 0, 3, 6 and 9, and each flag picks the side
                // starting at 3, 6 or 9. For flag 3 the indices are 9, 10, 11 and 0, hence the
                // modulo.
                const int start = flag == 1 ? 3 : flag == 2 ? 6 : 9;
                for (int i = 0; i < 4; ++i) ring[i] = prev_ring[(start + i) % 12];
                for (int i = 4; i < 12; ++i) ring[i] = pts[used++];
                // The colours follow the same side as the points: flag 3 starts at c3 and wraps to
                // c0. The two new colours then belong to the corners at ring positions 6 and 9.
                const int c_start = flag == 1 ? 1 : flag == 2 ? 2 : 3;
                corner[0] = previous_c[c_start];
                corner[1] = previous_c[(c_start + 1) % 4];
                corner[2] = cs[0];
                corner[3] = cs[1];
            }
            Point p[4][4];
            // Lays the ring around the edge of the 4 × 4 grid: up the side i = 0, across j = 3,
            // back down i = 3 and home along j = 0. prev_ring reads the grid in this same order,
            // and the two must stay in step.
            p[0][0] = ring[0], p[0][1] = ring[1], p[0][2] = ring[2], p[0][3] = ring[3];
            p[1][3] = ring[4], p[2][3] = ring[5], p[3][3] = ring[6], p[3][2] = ring[7];
            p[3][1] = ring[8], p[3][0] = ring[9], p[2][0] = ring[10], p[1][0] = ring[11];
            if (tensor && used + 4 <= int(pts.size())) {
                // The inner points continue the spiral of the boundary, so [2][2] comes before
                // [2][1].
                p[1][1] = pts[used], p[1][2] = pts[used + 1], p[2][2] = pts[used + 2], p[2][1] = pts[used + 3];
            } else {
                // Coons: the inner points from the boundary.
                const auto lerp3 = [&](int i, int j) {
                    // Weights of the bilinear Coons construction at (i/3, j/3).
                    const double u = i / 3.0, v = j / 3.0;
                    // Blends the two pairs of opposite sides and subtracts the bilinear blend of
                    // the corners, which the sum counts twice. For (1, 1) the weights are 2/3 for
                    // p[1][0] and p[0][1], 1/3 for p[1][3] and p[3][1], and minus 4/9, 2/9, 2/9
                    // and 1/9 for the corners, 1 in total. It reads boundary points exclusively,
                    // so the four inner points can be filled in any order.
                    const Point a = p[i][0], b = p[i][3], c = p[0][j], d = p[3][j];
                    Point r;
                    r.x = (1 - v) * a.x + v * b.x + (1 - u) * c.x + u * d.x -
                          ((1 - u) * (1 - v) * p[0][0].x + (1 - u) * v * p[0][3].x + u * (1 - v) * p[3][0].x +
                           u * v * p[3][3].x);
                    r.y = (1 - v) * a.y + v * b.y + (1 - u) * c.y + u * d.y -
                          ((1 - u) * (1 - v) * p[0][0].y + (1 - u) * v * p[0][3].y + u * (1 - v) * p[3][0].y +
                           u * v * p[3][3].y);
                    return r;
                };
                p[1][1] = lerp3(1, 1), p[1][2] = lerp3(1, 2), p[2][1] = lerp3(2, 1), p[2][2] = lerp3(2, 2);
            }
            // Colours at corners 00, 03, 33, 30.
            const std::vector<double> by_corner[4] = {corner[0], corner[1], corner[2], corner[3]};
            triangles_from_patch(p, by_corner, out);
            // Keeps the whole grid and its colours, as the next record's flag decides which side
            // is shared.
            std::copy(&p[0][0], &p[0][0] + 16, &previous[0][0]);
            for (int i = 0; i < 4; ++i) previous_c[i] = corner[i];
            have_previous = true;
        }
    }
    return out;
}

// Gouraud-fills each triangle into `layer` (x0, y0 its top left on the
// canvas), colour by colour per pixel centre.
void fill_triangles(const std::vector<Triangle>& triangles, const Shading& s, const Matrix& to_device,
                    Canvas& layer, std::uint32_t x0, std::uint32_t y0) {
    for (const Triangle& t : triangles) {
        const Point a = transform(to_device, t.a.p), b = transform(to_device, t.b.p), c = transform(to_device, t.c.p);
        // Twice the signed area. Its sign depends on the winding, and dividing by it below makes
        // the weights positive inside for either winding.
        const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        // Skips degenerate triangles, and the negated comparison also drops NaN from bad
        // coordinates before it reaches the bounds or the division.
        if (!(std::fabs(area) > 1e-12) || !std::isfinite(area)) continue;
        // The bounds are relative to the layer and clamped to it, so the pixel index below stays
        // in range however large the triangle is.
        const double lx = std::max(std::floor(std::min({a.x, b.x, c.x})) - x0, 0.0);
        const double hx = std::min(std::ceil(std::max({a.x, b.x, c.x})) - x0, double(layer.width));
        const double ly = std::max(std::floor(std::min({a.y, b.y, c.y})) - y0, 0.0);
        const double hy = std::min(std::ceil(std::max({a.y, b.y, c.y})) - y0, double(layer.height));
        std::vector<double> mix(t.a.c.size());
        for (double y = ly; y < hy; ++y)
            for (double x = lx; x < hx; ++x) {
                const double px = x + x0 + 0.5, py = y + y0 + 0.5;
                // Barycentric weights of the pixel centre. For (0, 0), (4, 0), (0, 4) and the
                // centre (0.5, 0.5), area is 16, wa = (12.25 - 0.25) / 16 = 0.75, and wb and wc
                // are 0.125 each.
                const double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
                const double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
                const double wc = 1 - wa - wb;
                // The small tolerance keeps pixel centres that lie on a shared edge from being
                // lost to rounding in both neighbours. If both accept one, the later triangle's
                // colour stays.
                if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) continue;
                for (std::size_t k = 0; k < mix.size(); ++k)
                    mix[k] = wa * t.a.c[k] + wb * (k < t.b.c.size() ? t.b.c[k] : 0) + wc * (k < t.c.c.size() ? t.c.c[k] : 0);
                put(&layer.rgba[(std::size_t(y) * layer.width + std::size_t(x)) * 4], pack(shade_colour(s, mix)));
            }
    }
}

Path box_path(const Box& b) {
    return {MoveTo{{b.x0, b.y0}}, LineTo{{b.x1, b.y0}}, LineTo{{b.x1, b.y1}}, LineTo{{b.x0, b.y1}}, ClosePath{}};
}

}  // namespace

// Paints a shading through `area`, with to_device mapping its coordinates to canvas pixels. Meshes
// are drawn forwards into a temporary layer, while types 1 to 3 go backwards from each pixel
// centre to a colour. In both cases paint_pixels receives the result row by row together with
// alpha.
void paint_shading(Painter& painter, const Object& object, const Matrix& to_device, const CoverageMask* area,
                   double alpha, bool with_background) {
    auto shading = read_shading(painter.doc, object, painter.resources);
    if (!shading) return;
    const Shading& s = *shading;
    Canvas& canvas = painter.canvas;
    // Declared outside the block because `area` points into it until the end of the function.
    std::optional<CoverageMask> bounded;
    if (s.bbox) {
        bounded = path_mask(canvas.width, canvas.height, box_path(*s.bbox), to_device, FillRule::nonzero, area);
        area = &*bounded;
    }
    const PixelBox box = mask_bounds(canvas, area);
    // An empty box must stop here, since the unsigned widths and heights computed from it would
    // wrap around.
    if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
    const auto inverse = inverse_of(to_device);
    // Colour 0 serves as "no paint" from here on, which relies on pack not returning 0 for a real
    // colour.
    const Colour background = with_background && s.background ? pack(to_rgb(s.space, *s.background)) : 0;
    if (s.type >= 4) {
        // Triangles overwrite one another in this layer at full opacity and alpha is applied once
        // to the outcome, so overlapping parts of a translucent mesh don't build up. Pixels
        // without triangle or background keep alpha 0.
        Canvas layer{box.x1 - box.x0, box.y1 - box.y0,
                     std::vector<std::uint8_t>(std::size_t(box.x1 - box.x0) * (box.y1 - box.y0) * 4, 0)};
        if (background)
            for (std::size_t i = 0; i < layer.rgba.size(); i += 4) put(&layer.rgba[i], background);
        fill_triangles(read_mesh(painter.doc, object, s), s, to_device, layer, box.x0, box.y0);
        paint_pixels(canvas, box, area, alpha, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t* rgba) {
            // The layer starts at the corner of the box, so canvas coordinates are shifted by x0
            // and y0 before indexing.
            const std::uint8_t* row = layer.rgba.data() + (std::size_t(y - box.y0) * layer.width + (x0 - box.x0)) * 4;
            std::copy(row, row + std::size_t(x1 - x0) * 4, rgba);
        });
        return;
    }
    // Types 1 to 3 need the way back from pixels to shading space; the mesh branch above doesn't.
    if (!inverse) return;
    const std::vector<Colour> colours = s.type == 1 ? std::vector<Colour>{} : ramp(s);
    const auto function_inverse = s.type == 1 ? inverse_of(multiply(s.matrix, Matrix{})) : std::nullopt;
    // A type 1 domain needs two ranges. The default of a Shading has just one, so a missing Domain
    // ends up as the unit square.
    const std::vector<double> domain = s.type == 1 && s.domain.size() >= 4 ? s.domain : std::vector<double>{0, 1, 0, 1};
    paint_pixels(canvas, box, area, alpha, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t* rgba) {
        for (std::uint32_t x = x0; x < x1; ++x, rgba += 4) {
            const Point p = transform(*inverse, Point{x + 0.5, y + 0.5});
            double t = NAN;
            Colour c = 0;
            if (s.type == 1) {
                // Type 1 has one more step: the shading's own Matrix maps the function domain to
                // shading space, so its inverse leads back to the function's inputs.
                const Point q = function_inverse ? transform(*function_inverse, p) : p;
                if (q.x >= domain[0] && q.x <= domain[1] && q.y >= domain[2] && q.y <= domain[3]) {
                    const double in[2] = {q.x, q.y};
                    c = pack(shade_colour(s, in));
                }
            } else {
                t = s.type == 2 ? axial_at(s, p) : radial_at(s, p);
                if (!std::isnan(t)) c = ramp_at(colours, t);
            }
            // Points outside the domain or past an end that doesn't extend take the background,
            // and become transparent if there is none.
            if (c == 0) c = background;
            if (c == 0) rgba[3] = 0;
            else put(rgba, c);
        }
    });
}

// Paints the named shading over the current clip using the CTM. The background is left out here,
// whereas paint_pattern asks for it. An unknown name draws nothing.
void Painter::shade(std::string_view name) {
    const Object* shading = find_resource(doc, resources, "Shading", name);
    if (shading == nullptr) return;
    paint_shading(*this, *shading, state.ctm, state.mask.get(), state.fill_alpha, false);
}

namespace {

// Renders one pattern cell into a small canvas, then fills `area` by mapping each pixel back into
// pattern space and looking up the matching cell pixel. The cell's content thus runs a fixed nine
// times, however often the pattern repeats.
void paint_tiling(Painter& painter, const Stream& pattern, const CoverageMask& area, double alpha) {
    Document& doc = painter.doc;
    // The pattern is anchored to the painter's base matrix, not the CTM, so later CTM changes in
    // the content don't shift it.
    const Matrix m = multiply(matrix_of(doc, get(pattern.dict, "Matrix")), painter.base);
    const Box bbox = rectangle_of(doc, get(pattern.dict, "BBox"));
    const auto step = [&](std::string_view key) {
        const Object* v = get(pattern.dict, key);
        const Object* value = v ? resolve_view(doc, *v) : nullptr;
        // The sign of a step is dropped, as the lattice of cells is the same either way. A missing
        // step becomes 0 and is rejected below.
        return value ? std::fabs(as_number(*value).value_or(0)) : 0.0;
    };
    const double xstep = step("XStep"), ystep = step("YStep");
    const auto inverse = inverse_of(m);
    if (!(xstep > 0 && ystep > 0) || !(bbox.x1 > bbox.x0 && bbox.y1 > bbox.y0) || !inverse) return;
    const PixelBox box = mask_bounds(painter.canvas, &area);
    if (box.x0 >= box.x1) return;
    // One cell rendered at device resolution, then repeated by lookup.
    double s = std::sqrt(std::max(m.a * m.a + m.b * m.b, m.c * m.c + m.d * m.d));
    // Starts from the longer of the two transformed axes so neither direction loses detail, then
    // limits the tile's side. At scale 2 with an xstep of 4096, s drops to 2048 / 4096 = 0.5.
    s = std::min({s, max_tile_side / xstep, max_tile_side / ystep});
    if (!(s > 0) || !std::isfinite(s)) return;
    const auto tw = std::uint32_t(std::max(1.0, std::ceil(xstep * s)));
    const auto th = std::uint32_t(std::max(1.0, std::ceil(ystep * s)));
    Canvas tile{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 4, 0)};
    // The tile has whole pixels, so the scale is recomputed to make it span exactly one step. An
    // xstep of 10.5 at s = 1 gives 11 pixels and sx = 11 / 10.5; keeping s here would leave a seam
    // at the repeats.
    const double sx = tw / xstep, sy = th / ystep;
    auto content = decode_stream(pattern.dict, pattern.data);
    if (!content) return;
    const Dictionary* own = dict_of(doc, get(pattern.dict, "Resources"));
    const Object* paint_type = get(pattern.dict, "PaintType");
    const bool uncoloured = paint_type && as_integer(*paint_type).value_or(1) == 2;
    // A BBox larger than the step overlaps neighbouring cells, so shifted copies are drawn as
    // well. With an xstep of 10 and a box 14 wide, the copy shifted by -10 puts its last 4 units
    // at the start of the tile.
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            GraphicsState state;
            // Puts the lower left of the BBox at the bottom left of the tile and flips y, since
            // tile rows run from the top. The lookup below uses the same flip, so the two must
            // change together.
            state.ctm = Matrix{sx, 0, 0, -sy, (i * xstep - bbox.x0) * sx, (ystep - (j * ystep - bbox.y0)) * sy};
            // An uncoloured cell defines shape alone and takes its colour from the painter that
            // uses it.
            if (uncoloured) state.fill = state.stroke = painter.state.fill;
            // The raised depth is what lets paint_pattern stop a pattern that refers to itself.
            // Without resources of its own, the cell uses the painter's.
            Painter cell{doc, tile, own ? own : painter.resources, state.ctm, state, painter.depth + 1, painter.walk};
            cell.clip_to(box_path(bbox), state.ctm, FillRule::nonzero);
            cell.run_stream(*content);
        }
    paint_pixels(painter.canvas, box, &area, alpha, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t* rgba) {
        for (std::uint32_t x = x0; x < x1; ++x, rgba += 4) {
            const Point p = transform(*inverse, Point{x + 0.5, y + 0.5});
            // fmod keeps the sign of its first argument, so points left of or below the box need
            // one step added: -3 with a step of 10 becomes 7.
            double u = std::fmod(p.x - bbox.x0, xstep), v = std::fmod(p.y - bbox.y0, ystep);
            if (u < 0) u += xstep;
            if (v < 0) v += ystep;
            // Converting a non-finite value to an integer is undefined, so such pixels are made
            // transparent instead.
            if (!std::isfinite(u) || !std::isfinite(v)) {
                rgba[3] = 0;
                continue;
            }
            // Clamping covers the upper edge: v = 0 gives ystep · sy = th, one row past the end,
            // and rounding can do the same to u.
            const auto tx = std::min<std::uint32_t>(std::uint32_t(u * sx), tw - 1);
            const auto ty = std::min<std::uint32_t>(std::uint32_t((ystep - v) * sy), th - 1);
            std::copy_n(&tile.rgba[(std::size_t(ty) * tw + tx) * 4], 4, rgba);
        }
    });
}

}  // namespace

// Entry point for both pattern kinds, with `area` as the shape to fill. Tiling patterns must be
// streams because their cell is content to run; shading patterns just refer to a shading. Unknown
// kinds paint nothing.
void paint_pattern(Painter& painter, const Object& pattern, const CoverageMask& area, double alpha) {
    // Tiling cells run content that can use patterns again, so this limit ends the recursion.
    if (painter.depth >= max_nesting) return;
    const Dictionary* dict = as_dict(pattern);
    if (dict == nullptr) return;
    const Object* type = get(*dict, "PatternType");
    const auto kind = type ? as_integer(*type).value_or(0) : 0;
    if (kind == 1) {
        if (const auto* stream = std::get_if<Stream>(&pattern)) paint_tiling(painter, *stream, area, alpha);
    } else if (kind == 2) {
        const Object* shading = get(*dict, "Shading");
        const Object* value = shading ? resolve_view(painter.doc, *shading) : nullptr;
        if (value == nullptr) return;
        // As with tilings, the base matrix is used in place of the CTM, so shapes filled with the
        // same pattern share one continuous gradient.
        const Matrix m = multiply(matrix_of(painter.doc, get(*dict, "Matrix")), painter.base);
        paint_shading(painter, *value, m, &area, alpha, true);
    }
}

}  // namespace zoror
