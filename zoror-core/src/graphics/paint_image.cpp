// Painting a decoded image through a matrix: an area-averaged copy when
// drawn smaller than its samples, then bilinear sampling at each device
// pixel's centre, composited source-over inside the clip.
#include <algorithm>
#include <cmath>

#include "graphics/image.hpp"

namespace zoror {
namespace {

// The image's samples (in its own channel layout) at a working size.
struct Samples {
    std::uint32_t width = 0, height = 0;
    const std::uint8_t* data = nullptr;
    std::vector<std::uint8_t> owned;
};

// Source spans covering each output cell [i·w/n, (i+1)·w/n) with weights
// that sum to 65536.
struct Spans {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<std::uint32_t>> weights;
};

Spans area_spans(std::uint32_t from, std::uint32_t to) {
    Spans s;
    s.first.resize(to);
    s.weights.resize(to);
    const double step = double(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double lo = i * step, hi = (i + 1) * step;
        const std::uint32_t a = std::uint32_t(lo);
        const std::uint32_t b = std::min(from, std::uint32_t(std::ceil(hi)));
        s.first[i] = a;
        std::uint32_t total = 0;
        for (std::uint32_t k = a; k < b; ++k) {
            const double cover = std::min(hi, k + 1.0) - std::max(lo, double(k));
            const auto w = std::uint32_t(cover / step * 65536 + 0.5);
            s.weights[i].push_back(w);
            total += w;
        }
        if (!s.weights[i].empty() && total != 65536)  // rounding goes to the largest share
            *std::max_element(s.weights[i].begin(), s.weights[i].end()) += 65536 - total;
    }
    return s;
}

// Each output sample is the coverage-weighted mean of the source samples
// under it: a scan shrunk to the screen keeps thin lines as grey, not gaps.
// Rows are summed first (weights below 2^16 summing to 2^16, so a 32-bit
// sum of bytes cannot overflow), then columns.
template <int Channels>
Samples area_average(const DecodedImage& image, std::uint32_t to_w, std::uint32_t to_h) {
    const Spans cols = area_spans(image.width, to_w), rows = area_spans(image.height, to_h);
    Samples out{to_w, to_h, nullptr, std::vector<std::uint8_t>(std::size_t(to_w) * to_h * Channels)};
    const std::size_t row_len = std::size_t(image.width) * Channels;
    std::vector<std::uint32_t> acc(row_len);
    for (std::uint32_t oy = 0; oy < to_h; ++oy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (std::size_t k = 0; k < rows.weights[oy].size(); ++k) {
            const std::uint8_t* src = &image.samples[std::size_t(rows.first[oy] + k) * row_len];
            const std::uint32_t w = rows.weights[oy][k];
            std::uint32_t* a = acc.data();
            for (std::size_t i = 0; i < row_len; ++i) a[i] += src[i] * w;
        }
        std::uint8_t* dst = &out.owned[std::size_t(oy) * to_w * Channels];
        for (std::uint32_t ox = 0; ox < to_w; ++ox) {
            std::uint64_t sum[Channels] = {};
            const std::uint32_t* a = &acc[std::size_t(cols.first[ox]) * Channels];
            for (const std::uint32_t w : cols.weights[ox]) {
                for (int c = 0; c < Channels; ++c) sum[c] += std::uint64_t(a[c]) * w;
                a += Channels;
            }
            for (int c = 0; c < Channels; ++c)
                dst[ox * Channels + c] = std::uint8_t((sum[c] + (1ull << 31)) >> 32);
        }
    }
    out.data = out.owned.data();
    return out;
}

// The same for a packed one-bit image: per source column, the weight of
// its set bits; each output is then the mix of the two levels.
Samples average_bits(const DecodedImage& image, std::uint32_t to_w, std::uint32_t to_h) {
    const Spans cols = area_spans(image.width, to_w), rows = area_spans(image.height, to_h);
    Samples out{to_w, to_h, nullptr, std::vector<std::uint8_t>(std::size_t(to_w) * to_h)};
    const std::size_t row_bytes = (std::size_t(image.width) + 7) / 8, full = image.width / 8;
    std::vector<std::uint32_t> acc(row_bytes * 8);
    const std::int64_t low = image.levels[0], span = std::int64_t(image.levels[1]) - low;
    for (std::uint32_t oy = 0; oy < to_h; ++oy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (std::size_t k = 0; k < rows.weights[oy].size(); ++k) {
            const std::uint8_t* src = &image.samples[std::size_t(rows.first[oy] + k) * row_bytes];
            const std::uint32_t w = rows.weights[oy][k];
            for (std::size_t b = 0; b < row_bytes; ++b) {
                const int byte = b < full ? src[b] : src[b] & (0xFF << (8 - image.width % 8));
                if (byte == 0) continue;
                std::uint32_t* a = &acc[b * 8];
                if (byte == 0xFF) {
                    for (int i = 0; i < 8; ++i) a[i] += w;
                } else {
                    for (int i = 0; i < 8; ++i) a[i] += w & (0u - std::uint32_t(byte >> (7 - i) & 1));
                }
            }
        }
        std::uint8_t* dst = &out.owned[std::size_t(oy) * to_w];
        for (std::uint32_t ox = 0; ox < to_w; ++ox) {
            std::uint64_t set = 0;  // share of set bits, 2^32 for all
            const std::uint32_t* a = &acc[cols.first[ox]];
            for (const std::uint32_t w : cols.weights[ox]) set += std::uint64_t(*a++) * w;
            dst[ox] = std::uint8_t(((low << 32) + span * std::int64_t(set) + (std::int64_t(1) << 31)) >> 32);
        }
    }
    out.data = out.owned.data();
    return out;
}

// A packed one-bit image as one byte a sample, for drawing it larger.
Samples unpack_bits(const DecodedImage& image) {
    Samples out{image.width, image.height, nullptr, std::vector<std::uint8_t>(std::size_t(image.width) * image.height)};
    const std::size_t row_bytes = (std::size_t(image.width) + 7) / 8;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            out.owned[std::size_t(y) * image.width + x] =
                image.levels[image.samples[y * row_bytes + x / 8] >> (7 - x % 8) & 1];
    out.data = out.owned.data();
    return out;
}

Samples shrink(const DecodedImage& image, std::uint32_t to_w, std::uint32_t to_h) {
    if (image.channels == 1) return area_average<1>(image, to_w, to_h);
    if (image.channels == 3) return area_average<3>(image, to_w, to_h);
    return area_average<4>(image, to_w, to_h);
}

// A bilinear blend of the four samples around a point as premultiplied
// RGBA (stencils in the fill colour).
struct Bilinear {
    const Samples& src;
    int channels;
    bool stencil;
    std::uint8_t fill[3];

    void at(std::uint32_t sx, std::uint32_t sy, int wx, int wy, int* s) const {
        const std::uint32_t sx1 = std::min(sx + 1, src.width - 1), sy1 = std::min(sy + 1, src.height - 1);
        const std::size_t n = std::size_t(channels);
        const std::uint8_t* p00 = src.data + (std::size_t(sy) * src.width + sx) * n;
        const std::uint8_t* p01 = src.data + (std::size_t(sy) * src.width + sx1) * n;
        const std::uint8_t* p10 = src.data + (std::size_t(sy1) * src.width + sx) * n;
        const std::uint8_t* p11 = src.data + (std::size_t(sy1) * src.width + sx1) * n;
        int v[4];
        for (int c = 0; c < channels; ++c) {
            const int top = p00[c] * (256 - wx) + p01[c] * wx;
            const int bottom = p10[c] * (256 - wx) + p11[c] * wx;
            v[c] = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        }
        if (channels == 4) {
            std::copy_n(v, 4, s);
        } else if (channels == 3) {
            s[0] = v[0], s[1] = v[1], s[2] = v[2], s[3] = 255;
        } else if (stencil) {
            s[3] = v[0];
            for (int c = 0; c < 3; ++c) s[c] = fill[c] * v[0] / 255;
        } else {
            s[0] = s[1] = s[2] = v[0], s[3] = 255;
        }
    }
};

struct Inverse {
    double a, b, c, d, e, f;
};

std::optional<Inverse> invert(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
    return Inverse{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                   (m.b * m.e - m.a * m.f) / det};
}

}  // namespace

void paint_image(Canvas& canvas, const DecodedImage& image, const Matrix& unit_to_device,
                 const ImagePaint& paint) {
    if (image.width == 0 || image.height == 0 || paint.alpha <= 0 || canvas.width == 0) return;
    const auto inv = invert(unit_to_device);
    if (!inv) return;
    const Matrix& m = unit_to_device;
    // Device bounding box of the unit square.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
        const double x = m.a * u + m.c * v + m.e, y = m.b * u + m.d * v + m.f;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (!(x1 > 0 && y1 > 0 && x0 < canvas.width && y0 < canvas.height)) return;
    const auto ix0 = std::uint32_t(std::max(0.0, std::floor(x0)));
    const auto iy0 = std::uint32_t(std::max(0.0, std::floor(y0)));
    const auto ix1 = std::uint32_t(std::min<double>(canvas.width, std::ceil(x1)));
    const auto iy1 = std::uint32_t(std::min<double>(canvas.height, std::ceil(y1)));

    // Shrink first when the image's edges are shorter on the device than
    // its samples.
    const double edge_w = std::hypot(m.a, m.b), edge_h = std::hypot(m.c, m.d);
    const auto want_w = std::uint32_t(std::clamp(std::ceil(edge_w), 1.0, double(image.width)));
    const auto want_h = std::uint32_t(std::clamp(std::ceil(edge_h), 1.0, double(image.height)));
    Samples src{image.width, image.height, image.samples.data(), {}};
    const bool smaller = want_w < image.width || want_h < image.height;
    if (image.bits == 1) src = smaller ? average_bits(image, want_w, want_h) : unpack_bits(image);
    else if (smaller) src = shrink(image, want_w, want_h);

    const double sw = src.width, sh = src.height;
    const Bilinear sampler{src, image.channels, image.stencil,
                           {std::uint8_t(paint.fill), std::uint8_t(paint.fill >> 8), std::uint8_t(paint.fill >> 16)}};
    const int alpha = int(std::clamp(paint.alpha, 0.0, 1.0) * 256 + 0.5);
    // Slanted edges get the share of each pixel inside them (from the
    // distance of its centre to the edge), as fills do. Edges along the
    // pixel grid keep the centre rule, so strips of one scan placed side by
    // side do not show seams where both would paint half of a pixel.
    const double du = std::hypot(inv->a, inv->c), dv = std::hypot(inv->b, inv->d);
    const auto slanted = [](double p, double q) { return std::abs(p) > 1e-9 * std::abs(q) && std::abs(q) > 1e-9 * std::abs(p); };
    const bool smooth_u = slanted(m.c, m.d), smooth_v = slanted(m.a, m.b);
    // A centre on an edge belongs to one side only, whatever the rounding of
    // the inverse matrix.
    constexpr double edge_slack = 1e-9;
    const auto edge_share = [](double t, double step) {
        return std::clamp(t / step + 0.5, 0.0, 1.0) * std::clamp((1 - t) / step + 0.5, 0.0, 1.0);
    };
    for (std::uint32_t py = iy0; py < iy1; ++py) {
        const double dy = py + 0.5;
        std::uint8_t* row = &canvas.rgba[std::size_t(py) * canvas.width * 4];
        const std::uint8_t* clip_row = paint.clip ? box_row(*paint.clip, py) : nullptr;
        if (paint.clip && !clip_row) continue;
        for (std::uint32_t px = ix0; px < ix1; ++px) {
            const double dx = px + 0.5;
            const double u = inv->a * dx + inv->c * dy + inv->e;
            const double v = inv->b * dx + inv->d * dy + inv->f;
            double share = 1;
            if (smooth_u) share = edge_share(u, du);
            else if (u < -edge_slack || u >= 1 - edge_slack) continue;
            if (smooth_v) share *= edge_share(v, dv);
            else if (v <= edge_slack || v > 1 + edge_slack) continue;
            int coverage = share < 1 ? int(alpha * share + 0.5) : alpha;
            if (clip_row) coverage = coverage * coverage_at(*paint.clip, px, py) / 255;
            if (coverage == 0) continue;
            // Bilinear between sample centres; row 0 is the top (v = 1).
            const double fx = std::clamp(u * sw - 0.5, 0.0, sw - 1);
            const double fy = std::clamp((1 - v) * sh - 0.5, 0.0, sh - 1);
            const auto sx = std::uint32_t(fx), sy = std::uint32_t(fy);
            int s[4];
            sampler.at(sx, sy, int((fx - sx) * 256), int((fy - sy) * 256), s);
            const int a = s[3] * coverage / 256;  // 0..255
            if (a == 0) continue;
            std::uint8_t* d = row + std::size_t(px) * 4;
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * coverage / 256) + d[c] * (255 - a) / 255);
            d[3] = std::uint8_t(a + d[3] * (255 - a) / 255);
        }
    }
}

}  // namespace zoror
