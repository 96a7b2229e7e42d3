/*
 * Turns PDF image dictionaries and their data into pixels ready for painting. `load_image` looks a
 * referenced picture up in the cache and otherwise hands its stream to `decode_image`, which
 * inline images reach directly. There the filters are undone, the samples go through lookup tables
 * built from the colour space and Decode, and then colour key, masks and matte change the alpha or
 * colours. Premultiplying comes last, because the matte step needs colours not yet scaled by
 * alpha. Masks are streams decoded by the same `decode_image`, with a depth count to stop the
 * recursion. In the cache, the entries, their age order and the byte total must change together.
 */
#include "graphics/image.hpp"

#include <algorithm>
#include <cmath>

#include "codecs/ccitt.hpp"
#include "graphics/colour.hpp"
#include "codecs/filters.hpp"
#include "codecs/jpeg.hpp"

namespace zoror {
namespace {

// ---- dictionary access with inline-image abbreviations ----

const Object* entry(Document& doc, const Dictionary& dict, std::string_view key,
                    std::string_view abbreviation = {}) {
    // The full key wins, and the abbreviation is tried only when the full key is absent.
    // References are followed here, so callers test the type of the value itself.
    const Object* o = get(dict, key);
    if (!o && !abbreviation.empty()) o = get(dict, abbreviation);
    return o ? resolve_view(doc, *o) : nullptr;
}

std::int64_t integer_entry(Document& doc, const Dictionary& dict, std::string_view key,
                           std::string_view abbreviation, std::int64_t fallback) {
    // A missing entry and one that is not an integer both give the fallback, so callers need only
    // check the range.
    const Object* o = entry(doc, dict, key, abbreviation);
    const auto v = o ? as_integer(*o) : std::nullopt;
    return v ? *v : fallback;
}

bool bool_entry(Document& doc, const Dictionary& dict, std::string_view key,
                std::string_view abbreviation) {
    // Anything but a real boolean true counts as false, including a missing entry.
    const Object* o = entry(doc, dict, key, abbreviation);
    const bool* b = o ? std::get_if<bool>(&o->value()) : nullptr;
    return b && *b;
}

std::vector<double> numbers(Document& doc, const Object* o) {
    std::vector<double> out;
    if (const auto* array = o ? std::get_if<Array>(&o->value()) : nullptr)
        for (const Object& e : *array) {
            // An element that is not a number becomes 0 instead of being dropped, so later values
            // keep their positions; Decode, Matte and colour key ranges are all read by index. A
            // null or non-array object gives an empty list.
            const Object* v = resolve_view(doc, e);
            out.push_back(v ? as_number(*v).value_or(0) : 0);
        }
    return out;
}

std::string_view full_filter_name(std::string_view name) {
    // `decode_data` compares only against full names, so abbreviations must pass through here
    // first. Other names are returned unchanged.
    if (name == "AHx") return "ASCIIHexDecode";
    if (name == "A85") return "ASCII85Decode";
    if (name == "LZW") return "LZWDecode";
    if (name == "Fl") return "FlateDecode";
    if (name == "RL") return "RunLengthDecode";
    if (name == "CCF") return "CCITTFaxDecode";
    if (name == "DCT") return "DCTDecode";
    return name;
}

// ---- colour spaces ----
// Spaces come from the colour unit; the samples of a whole image go through
// per-sample lookup tables built from it, so no space costs a call per pixel
// unless it mixes several components in a way a table cannot hold.

ColourSpace device_space(int components) {
    ColourSpace space;
    // Counts other than 3 and 4 fall back to one grey component, so the family and the component
    // count always agree.
    space.family = components == 4   ? ColourFamily::cmyk
                   : components == 3 ? ColourFamily::rgb
                                     : ColourFamily::gray;
    space.components = components == 4 || components == 3 ? std::size_t(components) : 1;
    return space;
}

ColourSpace image_space(Document& doc, const Object* spec, const Dictionary* resources) {
    // A picture without a colour space counts as grey for now; for a JPEG, `decode_image` later
    // replaces this when the component counts differ. A pattern space gives no colour for a sample
    // value, so it falls back to grey too.
    if (!spec) return device_space(1);
    ColourSpace space = parse_colour_space(doc, *spec, resources);
    if (space.family == ColourFamily::pattern) return device_space(1);
    return space;
}

std::uint8_t unit_byte(double v) {
    // NaN is replaced before the clamp, since clamping would let it through and converting it to
    // an integer is undefined. Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return std::uint8_t(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255.0 + 0.5);
}

void put_rgb(const Rgb& rgb, std::uint8_t* out) {
    out[0] = unit_byte(rgb.r), out[1] = unit_byte(rgb.g), out[2] = unit_byte(rgb.b);
}

// ---- samples ----

struct SampleLayout {
    std::uint32_t width = 0, height = 0;
    int components = 1;
    int bits = 8;
    // Rows are padded to whole bytes: 10 pixels of 3 one-bit components are 30 bits, and (30 + 7)
    // / 8 gives 4 bytes. Widening the width first keeps the product out of 32-bit arithmetic.
    std::size_t row_bytes() const { return (std::size_t(width) * components * bits + 7) / 8; }
};

std::uint32_t sample_at(const std::uint8_t* row, std::size_t index, int bits) {
    // Samples are packed from the high bit down, and 16-bit ones are big-endian. With 2 bits,
    // index 5 lies in byte 1 and is shifted down by 6 - 2 * 1 = 4.
    switch (bits) {
        case 8: return row[index];
        case 16: return std::uint32_t(row[index * 2] << 8 | row[index * 2 + 1]);
        case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
        case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
        case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
        default: return 0;
    }
}

// The first `count` samples of a packed row, one byte each (16-bit
// samples keep their top 8 bits).
template <int Bits>
void unpack_samples(const std::uint8_t* row, std::size_t count, std::uint8_t* out) {
    if constexpr (Bits == 8) {
        std::copy_n(row, count, out);
    } else if constexpr (Bits == 16) {
        for (std::size_t i = 0; i < count; ++i) out[i] = row[i * 2];
    } else {
        constexpr int per_byte = 8 / Bits, mask = (1 << Bits) - 1;
        std::size_t i = 0;
        // Only bytes whose samples are all wanted are handled here; the loop below takes the rest
        // one by one. With 2 bits and a count of 5, byte 0 gives four samples and the fifth comes
        // from `sample_at`, so nothing is written past `count`.
        for (; i + per_byte <= count; i += per_byte) {
            const int byte = row[i / per_byte];
            for (int k = 0; k < per_byte; ++k) out[i + k] = std::uint8_t(byte >> (8 - Bits * (k + 1)) & mask);
        }
        for (; i < count; ++i) out[i] = std::uint8_t(sample_at(row, i, Bits));
    }
}

void unpack_row(const std::uint8_t* row, std::size_t count, int bits, std::uint8_t* out) {
    switch (bits) {
        case 1: return unpack_samples<1>(row, count, out);
        case 2: return unpack_samples<2>(row, count, out);
        case 4: return unpack_samples<4>(row, count, out);
        case 16: return unpack_samples<16>(row, count, out);
        default: return unpack_samples<8>(row, count, out);
    }
}

// Per component, the Decode-mapped value of every possible raw sample
// (16-bit samples use their top 8 bits).
std::vector<std::vector<double>> decode_tables(const SampleLayout& layout, const std::vector<double>& decode,
                                               const ColourSpace& space) {
    // Each raw value gets its own slot, so 4-bit samples need 16 and `max` is 15. Callers admit
    // only depths from 1 to 16 bits, so `max` is at least 1 and the division below holds.
    const int levels = layout.bits == 16 ? 256 : 1 << layout.bits;
    const double max = levels - 1;
    const bool indexed = space.family == ColourFamily::indexed;
    const std::vector<double> fallback = default_decode(space, layout.bits);
    std::vector<std::vector<double>> tables(layout.components, std::vector<double>(levels));
    for (int c = 0; c < layout.components; ++c) {
        // Indexed samples are palette positions, so by default each value maps to itself rather
        // than to 0..1. A Decode array overrides the default component by component, as far as it
        // is long enough. For 4-bit grey, raw 5 gives 5 / 15 = 0.33, and with Decode [1 0] it
        // gives 0.67.
        double lo = 0, hi = indexed ? max : 1;
        if (!indexed && fallback.size() >= std::size_t(2 * c + 2)) lo = fallback[2 * c], hi = fallback[2 * c + 1];
        if (decode.size() >= std::size_t(2 * c + 2)) lo = decode[2 * c], hi = decode[2 * c + 1];
        for (int v = 0; v < levels; ++v) tables[c][v] = lo + v * (hi - lo) / max;
    }
    return tables;
}

// One row of unpacked samples (one byte per component) to RGBA.
struct RowConverter {
    // Held by reference, so the space must outlive the converter and must not be replaced while
    // the converter is in use.
    const ColourSpace& space;
    int n = 1;
    std::vector<std::vector<double>> tables;
    std::vector<std::uint8_t> single;         // one component: RGB per raw value
    std::vector<std::vector<std::uint8_t>> bytes;  // device RGB/CMYK: 0..255 per raw value
    std::vector<std::uint8_t> last_in;        // other spaces: the last colour converted
    std::uint8_t last_out[3] = {};

    RowConverter(const ColourSpace& s, const SampleLayout& layout, const std::vector<double>& decode)
        : space(s), n(layout.components), tables(decode_tables(layout, decode, s)) {
        const std::size_t levels = tables[0].size();
        // With one component there are at most 256 possible colours, so each is converted once
        // here, whatever the family. Later code also takes a filled `single` as the sign of a
        // one-component image.
        if (n == 1) {
            single.resize(levels * 3);
            for (std::size_t v = 0; v < levels; ++v) put_rgb(to_rgb(space, {&tables[0][v], 1}), &single[v * 3]);
        } else if (space.family == ColourFamily::rgb || space.family == ColourFamily::cmyk) {
            for (const auto& t : tables) {
                bytes.emplace_back(levels);
                for (std::size_t v = 0; v < levels; ++v) bytes.back()[v] = unit_byte(t[v]);
            }
        }
    }

    // Every value of a one-component image maps to a grey.
    bool all_grey() const {
        // An empty table means several components, which are never reported as grey even if the
        // pixels happen to be. `convert` relies on this, because its one-channel path reads
        // `single`.
        if (single.empty()) return false;
        for (std::size_t i = 0; i < single.size(); i += 3)
            if (single[i] != single[i + 1] || single[i] != single[i + 2]) return false;
        return true;
    }

    // Bytes go out unchanged (8-bit grey or RGB with the usual Decode).
    bool identity() const {
        const auto same = [](const std::vector<std::uint8_t>& t, int stride) {
            for (std::size_t v = 0; v < 256; ++v)
                if (t.size() < 256 * std::size_t(stride) || t[v * stride] != v) return false;
            return true;
        };
        if (n == 1) return all_grey() && same(single, 3);
        return space.family == ColourFamily::rgb && bytes.size() == 3 &&
               same(bytes[0], 1) && same(bytes[1], 1) && same(bytes[2], 1);
    }

    void convert(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out, int channels) {
        // One output channel is valid only after `all_grey` returned true: the red byte then
        // stands for all three.
        if (channels == 1) {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = single[std::size_t(in[x]) * 3];
            return;
        }
        const bool alpha = channels == 4;
        if (!single.empty()) {
            for (std::uint32_t x = 0; x < width; ++x, out += channels) {
                std::copy_n(&single[std::size_t(in[x]) * 3], 3, out);
                if (alpha) out[3] = 255;
            }
        } else if (space.family == ColourFamily::rgb && !bytes.empty()) {
            for (std::uint32_t x = 0; x < width; ++x, in += n, out += channels) {
                out[0] = bytes[0][in[0]], out[1] = bytes[1][in[1]], out[2] = bytes[2][in[2]];
                if (alpha) out[3] = 255;
            }
        } else if (space.family == ColourFamily::cmyk && !bytes.empty()) {
            for (std::uint32_t x = 0; x < width; ++x, in += n, out += channels) {
                // Device CMYK is mixed in integers without calling `to_rgb`: each ink's remainder
                // is scaled by what black leaves, and 127 is added for rounding. Cyan 55 with
                // black 127 gives (200 * 128 + 127) / 255 = 100 for red.
                const int white = 255 - bytes[3][in[3]];
                for (int k = 0; k < 3; ++k) out[k] = std::uint8_t(((255 - bytes[k][in[k]]) * white + 127) / 255);
                if (alpha) out[3] = 255;
            }
        } else {
            for (std::uint32_t x = 0; x < width; ++x, in += n, out += channels) {
                // These spaces cost a `to_rgb` call per colour, so runs of equal pixels reuse the
                // last result, even across rows. The comparison uses raw samples, which is enough
                // because the tables do not change. The empty test guards the first pixel, when
                // there is nothing to compare with.
                if (last_in.empty() || !std::equal(in, in + n, last_in.begin())) {
                    last_in.assign(in, in + n);
                    double c[32] = {};
                    // The fixed buffer holds 32 components, the same limit `decode_image` puts on
                    // the layout.
                    for (int k = 0; k < n && k < 32; ++k) c[k] = tables[k][in[k]];
                    put_rgb(to_rgb(space, {c, std::size_t(std::min(n, 32))}), last_out);
                }
                std::copy_n(last_out, 3, out);
                if (alpha) out[3] = 255;
            }
        }
    }
};

// Colour samples to the most compact form that holds them: grey or RGB
// when opaque, else RGBA with rows missing from `data` left transparent
// (`with_alpha` asks for RGBA always, for masks to be applied after).
DecodedImage convert_samples(const SampleLayout& layout, ByteView data, const ColourSpace& space,
                             const std::vector<double>& decode, bool with_alpha) {
    RowConverter converter(space, layout, decode);
    const std::size_t row_bytes = layout.row_bytes();
    const std::size_t count = std::size_t(layout.width) * layout.components;
    // Only complete rows count: with 30 bytes a row, 2999 bytes give 99 rows, and a partial last
    // row is dropped. One missing row is enough to make the picture RGBA, since grey and RGB
    // output cannot express transparency.
    const std::uint32_t rows = std::uint32_t(std::min<std::size_t>(layout.height, row_bytes ? data.size() / row_bytes : 0));
    const bool opaque = !with_alpha && rows == layout.height;
    const int channels = !opaque ? 4 : converter.all_grey() ? 1 : 3;
    DecodedImage image{layout.width, layout.height, false, channels, {}};
    const std::size_t out_row = std::size_t(layout.width) * channels;
    if (channels == 4) image.samples.assign(out_row * layout.height, 0);
    else image.samples.resize(out_row * layout.height);
    std::vector<std::uint8_t> unpacked(count);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data.data() + y * row_bytes;
        const std::uint8_t* in = row;
        // 8-bit rows already have one byte per component and are read in place; other depths are
        // spread into a buffer reused for each row.
        if (layout.bits != 8) {
            unpack_row(row, count, layout.bits, unpacked.data());
            in = unpacked.data();
        }
        converter.convert(in, layout.width, &image.samples[y * out_row], channels);
    }
    return image;
}

// ---- filters ----

struct Raw {
    // Output of the filters applied so far. It is emptied when `jpeg` is set, so the two never
    // both hold the picture.
    Bytes bytes;
    std::optional<JpegImage> jpeg;  // when the last filter was DCTDecode
    int jpeg_reduction = 0;         // halvings it was decoded at
    bool placeholder = false;       // JBIG2 / JPX: not decoded here
};

// The largest JPEG reduction (0 to 3 halvings) that leaves at least as
// many samples as device pixels along each side.
int jpeg_reduction(ByteView data, DrawnSize drawn) {
    // An unknown drawn size means full resolution, as does a header that cannot be read.
    if (drawn.width <= 0 || drawn.height <= 0) return 0;
    const auto info = read_jpeg_info(data);
    if (!info) return 0;
    int shift = 0;
    for (; shift < 3; ++shift) {
        // Each round tests the next halving, with sizes rounded up. A 1000 by 800 picture drawn at
        // 240 by 190 passes at a half (500 by 400) and a quarter (250 by 200), but an eighth is
        // only 125 wide, so the result is 2.
        const std::uint32_t f = 2u << shift;
        if ((info->width + f - 1) / f < std::ceil(drawn.width) ||
            (info->height + f - 1) / f < std::ceil(drawn.height))
            break;
    }
    return shift;
}

std::expected<Raw, std::string> decode_data(Document& doc, const Dictionary& dict, ByteView data,
                                            const SampleLayout& declared, DrawnSize drawn) {
    // Normalise the filter list (inline abbreviations) and its parameters.
    std::vector<std::string_view> names;
    // Runs parallel to `names`, with null where a filter has no parameters.
    std::vector<const Object*> parms;
    const Object* filter = entry(doc, dict, "Filter", "F");
    const Object* dp = entry(doc, dict, "DecodeParms", "DP");
    if (filter) {
        if (auto name = as_name(*filter)) {
            names.push_back(full_filter_name(*name));
            parms.push_back(dp);
        } else if (const auto* a = std::get_if<Array>(&filter->value())) {
            const auto* pa = dp ? std::get_if<Array>(&dp->value()) : nullptr;
            for (std::size_t i = 0; i < a->size(); ++i) {
                if (auto name = as_name((*a)[i])) {
                    names.push_back(full_filter_name(*name));
                    // Parameters are looked up by the position in the Filter array, not by the
                    // length of `names`, so a skipped element does not shift those after it.
                    parms.push_back(pa && i < pa->size() ? resolve_view(doc, (*pa)[i]) : nullptr);
                }
            }
        }
    }
    Raw raw;
    // The stream data is only a view, so it is copied into a buffer that each filter can replace
    // with its own output.
    raw.bytes.assign(data.begin(), data.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        const Dictionary* p = parms[i] ? as_dict(*parms[i]) : nullptr;
        if (name == "JBIG2Decode" || name == "JPXDecode") {
            // Not decoded yet: the image shows as a light grey box.
            raw.placeholder = true;
            return raw;
        }
        if (name == "DCTDecode") {
            JpegOptions options;
            // `max_image_bytes` counts four bytes a pixel, so three quarters of it leaves three
            // samples for each pixel that would fit as RGBA.
            options.max_samples = max_image_bytes / 4 * 3;
            options.scale_shift = jpeg_reduction(raw.bytes, drawn);
            if (p)
                if (const Object* ct = entry(doc, *p, "ColorTransform"))
                    options.colour_transform = int(as_integer(*ct).value_or(1));
            auto jpeg = decode_jpeg(raw.bytes, options);
            if (!jpeg) return std::unexpected(jpeg.error());
            raw.jpeg_reduction = options.scale_shift;
            raw.jpeg = std::move(*jpeg);
            raw.bytes.clear();
            return raw;  // anything after DCTDecode is not meaningful for images
        }
        if (name == "CCITTFaxDecode") {
            FaxParams fp = fax_params(p);
            // Fax parameters without a row count take the height from the image dictionary, capped
            // so that it fits an int.
            if (fp.rows == 0) fp.rows = int(std::min<std::uint32_t>(declared.height, 1 << 30));
            auto fax = decode_ccitt(raw.bytes, fp, max_image_bytes / 4);
            if (!fax) return std::unexpected(fax.error());
            raw.bytes = std::move(fax->rows);
            continue;
        }
        // Each remaining filter runs alone through a one-entry dictionary. This keeps the order of
        // the list while the image filters above are handled here.
        Dictionary one;
        one["Filter"] = Object(Name{std::string(name)});
        if (p) one["DecodeParms"] = Object(*p);
        auto next = decode_stream(one, raw.bytes);
        if (!next) {
            // Keep what came out before the damage is not possible here: the
            // filter gives all or nothing.
            return std::unexpected(next.error());
        }
        raw.bytes = std::move(*next);
    }
    return raw;
}

DecodedImage placeholder_image() {
    // One light grey sample stretched over the image's area.
    return DecodedImage{1, 1, false, 4, {0xD8, 0xD8, 0xD8, 0xFF}};
}

// ---- masks ----

// Resamples an alpha plane to the image's size (nearest sample).
std::vector<std::uint8_t> fit_alpha(const std::vector<std::uint8_t>& alpha, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t to_w, std::uint32_t to_h) {
    // Equal sizes need no resampling. Otherwise each target position is scaled down to a source
    // index, with 64-bit products to avoid overflow: from 2 to 4 columns, x = 0, 1, 2, 3 reads
    // columns 0, 0, 1, 1.
    if (w == to_w && h == to_h) return alpha;
    std::vector<std::uint8_t> out(std::size_t(to_w) * to_h);
    for (std::uint32_t y = 0; y < to_h; ++y) {
        const std::uint32_t sy = std::uint32_t(std::uint64_t(y) * h / to_h);
        for (std::uint32_t x = 0; x < to_w; ++x)
            out[std::size_t(y) * to_w + x] = alpha[std::size_t(sy) * w + std::uint64_t(x) * w / to_w];
    }
    return out;
}

// Declared ahead because `mask_alpha` and `decode_image` call each other. The default drawn size
// belongs to this declaration, so masks are decoded at full resolution.
std::expected<DecodedImage, std::string> decode_image(Document& doc, const Dictionary& dict, ByteView data,
                                                      const Dictionary* resources, int depth,
                                                      DrawnSize drawn = {});

// The alpha plane of a soft mask or stencil Mask stream.
std::optional<std::vector<std::uint8_t>> mask_alpha(Document& doc, const Object& mask, const Dictionary* resources,
                                                    int depth, std::uint32_t& w, std::uint32_t& h) {
    const auto* stream = std::get_if<Stream>(&mask.value());
    // The depth limit ends chains of masks that have masks, including one that refers back to
    // itself. A picture at depth 0 may have a mask, and that mask one of its own, but the next is
    // refused.
    if (!stream || depth > 1) return std::nullopt;
    auto decoded = decode_image(doc, stream->dict, stream->data, resources, depth + 1);
    if (!decoded) return std::nullopt;
    w = decoded->width;
    h = decoded->height;
    std::vector<std::uint8_t> alpha(std::size_t(w) * h);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const auto p = sample_rgba(*decoded, i);
        // A stencil carries its coverage in alpha, while another mask picture carries it as a grey
        // level, read here from red.
        alpha[i] = decoded->stencil ? p[3] : p[0];
    }
    return alpha;
}

void premultiply(DecodedImage& image) {
    for (std::size_t i = 0; i < image.samples.size(); i += 4) {
        const int a = image.samples[i + 3];
        if (a == 255) continue;
        // Rounds to nearest: a colour of 100 at alpha 51 becomes (5100 + 127) / 255 = 20. Alpha 0
        // clears the colour, which also wipes the pixels a colour key has hidden.
        for (int k = 0; k < 3; ++k) image.samples[i + k] = std::uint8_t((image.samples[i + k] * a + 127) / 255);
    }
}

// Colour key: samples whose every component lies in its range are not painted.
void apply_colour_key(DecodedImage& image, const SampleLayout& layout, ByteView data,
                      const std::vector<double>& ranges) {
    const int n = layout.components;
    // The key needs a low and a high bound per component; a shorter list leaves the picture
    // unchanged.
    if (ranges.size() < std::size_t(2 * n)) return;
    const std::size_t row_bytes = layout.row_bytes();
    const std::uint32_t rows =
        std::uint32_t(std::min<std::size_t>(layout.height, row_bytes ? data.size() / row_bytes : 0));
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < layout.width; ++x) {
            bool inside = true;
            for (int k = 0; k < n && inside; ++k) {
                // The ranges apply to raw samples, before Decode and the colour space, and 16-bit
                // samples are compared in full. With one 8-bit component and ranges [3 5], raw
                // values 3, 4 and 5 disappear. The image must be RGBA, because its alpha byte is
                // written directly.
                const double v = sample_at(row, std::size_t(x) * n + k, layout.bits);
                inside = v >= ranges[2 * k] && v <= ranges[2 * k + 1];
            }
            if (inside) image.samples[(std::size_t(y) * layout.width + x) * 4 + 3] = 0;
        }
    }
}

void apply_matte(DecodedImage& image, const std::vector<double>& matte) {
    if (matte.size() < 3) return;
    std::uint8_t m[3];
    put_rgb(to_rgb(device_space(int(matte.size())), matte), m);
    for (std::size_t i = 0; i < image.samples.size(); i += 4) {
        const int a = image.samples[i + 3];
        // At alpha 255 the formula changes nothing, and at 0 it would divide by zero. With a black
        // matte, a stored 64 at alpha 128 becomes 64 * 255 / 128 = 127.5, cut to 127.
        if (a == 0 || a == 255) continue;
        // Colours were pre-blended with the matte: c = m + (c' − m) / a.
        for (int k = 0; k < 3; ++k) {
            const double v = m[k] + (image.samples[i + k] - m[k]) * 255.0 / a;
            image.samples[i + k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
}

std::expected<DecodedImage, std::string> decode_image(Document& doc, const Dictionary& dict, ByteView data,
                                                      const Dictionary* resources, int depth,
                                                      DrawnSize drawn) {
    const std::int64_t width = integer_entry(doc, dict, "Width", "W", 0);
    const std::int64_t height = integer_entry(doc, dict, "Height", "H", 0);
    // Capping each side at 2^24 keeps width * height * 4 within 2^50, so the size check below
    // cannot overflow.
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24))
        return std::unexpected("图像尺寸无效");
    if (std::uint64_t(width) * std::uint64_t(height) * 4 > max_image_bytes)
        return std::unexpected("图像过大");
    const bool image_mask = bool_entry(doc, dict, "ImageMask", "IM");
    SampleLayout layout{std::uint32_t(width), std::uint32_t(height), 1,
                        image_mask ? 1 : int(integer_entry(doc, dict, "BitsPerComponent", "BPC", 8))};
    // Masks keep their own sizes: only a plain picture is decoded reduced.
    if (image_mask || entry(doc, dict, "SMask") || entry(doc, dict, "Mask")) drawn = {};
    auto raw = decode_data(doc, dict, data, layout, drawn);
    if (!raw) return std::unexpected(raw.error());
    if (raw->placeholder) return placeholder_image();
    const std::vector<double> decode = numbers(doc, entry(doc, dict, "Decode", "D"));

    if (image_mask) {
        // With the default Decode, bit 0 paints; with [1 0], bit 1 does. The padding uses the bit
        // that does not paint, and `levels` gives the alpha for bits 0 and 1, so {255, 0} is the
        // default case.
        const bool inverted = decode.size() >= 2 && decode[0] > decode[1];
        // Kept packed; rows missing from short data do not paint.
        const bool paints = inverted;
        raw->bytes.resize(layout.row_bytes() * layout.height, paints ? 0x00 : 0xFF);
        return DecodedImage{layout.width, layout.height, true, 1, std::move(raw->bytes), 1,
                            {std::uint8_t(paints ? 0 : 255), std::uint8_t(paints ? 255 : 0)}};
    }

    ColourSpace space = image_space(doc, entry(doc, dict, "ColorSpace", "CS"), resources);
    const bool none = space.paints_nothing ||
                      (space.family == ColourFamily::indexed && space.base && space.base->paints_nothing);
    if (none) return DecodedImage{1, 1, false, 4, {0, 0, 0, 0}};  // colorant /None
    const Object* smask = entry(doc, dict, "SMask");
    const Object* mask = entry(doc, dict, "Mask");
    const bool soft_mask = smask && std::holds_alternative<Stream>(smask->value());
    // A soft mask takes precedence over a stencil Mask. Either one, like a colour key, forces RGBA
    // output, because the steps below write to every fourth byte.
    const bool stencil_mask = !soft_mask && mask && std::holds_alternative<Stream>(mask->value());
    const bool colour_key = mask && std::holds_alternative<Array>(mask->value());
    const bool with_alpha = soft_mask || stencil_mask || colour_key;
    DecodedImage image;
    if (raw->jpeg) {
        // The JPEG's own size and components win over the dictionary's.
        const JpegImage& j = *raw->jpeg;
        layout = SampleLayout{j.width, j.height, j.components, 8};
        // When the counts disagree, the device space for the JPEG's own components is used: a
        // three-component JPEG declared as DeviceCMYK is read as RGB. Indexed spaces are kept.
        if (int(component_count(space)) != j.components && space.family != ColourFamily::indexed)
            space = device_space(j.components);
        RowConverter converter(space, layout, decode);
        // When the tables would change nothing, the decoded samples are moved out whole instead of
        // being converted pixel by pixel.
        if (!with_alpha && converter.identity()) {
            image = DecodedImage{j.width, j.height, false, j.components, std::move(raw->jpeg->samples)};
        } else {
            image = convert_samples(layout, j.samples, space, decode, with_alpha);
        }
        // Recorded so that `load_image` can tell whether a cached copy is sharp enough for a
        // larger drawing.
        image.reduced = raw->jpeg_reduction;
    } else {
        if (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8 && layout.bits != 16)
            return std::unexpected("不支持的图像位数");
        // The component count comes from the space and must be set before the converter or
        // `row_bytes` uses the layout.
        layout.components = int(std::clamp<std::size_t>(component_count(space), 1, 32));
        RowConverter converter(space, layout, decode);
        if (layout.bits == 1 && layout.components == 1 && !with_alpha && converter.all_grey() &&
            raw->bytes.size() >= layout.row_bytes() * layout.height) {
            // One-bit grey (fax scans): kept packed, two levels.
            raw->bytes.resize(layout.row_bytes() * layout.height);
            image = DecodedImage{layout.width, layout.height, false, 1, std::move(raw->bytes), 1,
                                 {converter.single[0], converter.single[3]}};
        } else {
            image = convert_samples(layout, raw->bytes, space, decode, with_alpha);
        }
        if (colour_key) apply_colour_key(image, layout, raw->bytes, numbers(doc, mask));
    }

    std::uint32_t mw = 0, mh = 0;
    if (soft_mask) {
        // A mask that cannot be decoded is ignored, and the picture keeps the alpha it has.
        if (auto alpha = mask_alpha(doc, *smask, resources, depth, mw, mh)) {
            const auto fitted = fit_alpha(*alpha, mw, mh, image.width, image.height);
            // Multiplying, rather than overwriting, keeps rows missing from the data and keyed-out
            // pixels transparent. The matte is undone only afterwards, since it divides by the
            // final alpha.
            for (std::size_t i = 0; i < fitted.size(); ++i)
                image.samples[i * 4 + 3] = std::uint8_t(image.samples[i * 4 + 3] * fitted[i] / 255);
            apply_matte(image, numbers(doc, entry(doc, std::get<Stream>(smask->value()).dict, "Matte")));
        }
    } else if (stencil_mask) {
        if (auto alpha = mask_alpha(doc, *mask, resources, depth, mw, mh)) {
            const auto fitted = fit_alpha(*alpha, mw, mh, image.width, image.height);
            for (std::size_t i = 0; i < fitted.size(); ++i)
                image.samples[i * 4 + 3] = std::uint8_t(image.samples[i * 4 + 3] * fitted[i] / 255);
        }
    }
    if (image.channels == 4) premultiply(image);
    return image;
}

std::uint64_t image_bytes(const DecodedImage& image) {
    // The same sum is added on insertion and subtracted on removal, and cached images are const,
    // so `used` stays exact.
    return image.samples.size() + sizeof(DecodedImage);
}

void forget(ImageCache& cache, ObjectRef ref) {
    if (auto it = cache.entries.find(ref); it != cache.entries.end()) {
        // The size must be taken off before the entry is erased. Callers that still hold the
        // shared pointer keep their image.
        cache.used -= image_bytes(*it->second);
        cache.entries.erase(it);
        std::erase(cache.order, ref);
    }
}

void remember(ImageCache& cache, ObjectRef ref, std::shared_ptr<const DecodedImage> image) {
    const std::uint64_t size = image_bytes(*image);
    // An image larger than the whole budget is not cached, so it does not push everything else out
    // in vain.
    if (size > cache.budget) return;
    // Eviction follows insertion order, and a cache hit does not renew an entry. With a budget of
    // 100, 90 in use and 30 to add, dropping an oldest entry of 20 leaves 70, and 70 + 30 just
    // fits.
    while (cache.used + size > cache.budget && !cache.order.empty()) {
        const auto oldest = cache.order.front();
        cache.order.erase(cache.order.begin());
        if (auto it = cache.entries.find(oldest); it != cache.entries.end()) {
            cache.used -= image_bytes(*it->second);
            cache.entries.erase(it);
        }
    }
    // The key must not be in the cache already, or its size would be counted twice. `load_image`
    // ensures this by storing only after a miss or after `forget`.
    cache.entries[ref] = std::move(image);
    cache.order.push_back(ref);
    cache.used += size;
}

}  // namespace

std::array<std::uint8_t, 4> sample_rgba(const DecodedImage& image, std::size_t index) {
    if (image.bits == 1) {
        // Packed rows end on byte boundaries, so the pixel index is first split into row and
        // column. At width 10 a row takes 2 bytes, and index 13 is row 1, column 3: byte 2,
        // shifted down by 4.
        const std::size_t x = index % image.width, y = index / image.width;
        const int bit = image.samples[y * ((image.width + 7) / 8) + x / 8] >> (7 - x % 8) & 1;
        const std::uint8_t level = image.levels[bit];
        if (image.stencil) return {0, 0, 0, level};
        return {level, level, level, 255};
    }
    const std::uint8_t* p = &image.samples[index * std::size_t(image.channels)];
    if (image.channels == 4) return {p[0], p[1], p[2], p[3]};
    if (image.channels == 3) return {p[0], p[1], p[2], 255};
    if (image.stencil) return {0, 0, 0, p[0]};
    return {p[0], p[0], p[0], 255};
}

DrawnSize drawn_size(const Matrix& m) {
    // An image fills the unit square, so the lengths of the transformed unit vectors are its sides
    // in device pixels, whatever the rotation. With a = 30 and b = 40 the width is 50.
    return {std::hypot(m.a, m.b), std::hypot(m.c, m.d)};
}

std::expected<std::shared_ptr<const DecodedImage>, std::string> load_image(
    Document& doc, const Object& xobject, const Dictionary* resources, ImageCache* cache,
    DrawnSize drawn) {
    // The reference is the cache key, so it is taken before resolving; a direct object has none
    // and is decoded on each call.
    const ObjectRef* ref = std::get_if<ObjectRef>(&xobject.value());
    if (ref && cache)
        if (auto it = cache->entries.find(*ref); it != cache->entries.end()) {
            const DecodedImage& cached = *it->second;
            const bool known = drawn.width > 0 && drawn.height > 0;
            // A full-size copy serves every request, a reduced one only a known size it still
            // covers. A copy reduced to 250 pixels wide fails for a drawing 300 wide, so it is
            // dropped and decoded again.
            const bool enough = cached.reduced == 0 || (known && cached.width >= std::ceil(drawn.width) &&
                                                        cached.height >= std::ceil(drawn.height));
            if (enough) return it->second;
            forget(*cache, *ref);
        }
    const Object* resolved = resolve_view(doc, xobject);
    const auto* stream = resolved ? std::get_if<Stream>(&resolved->value()) : nullptr;
    if (!stream) return std::unexpected("图像不是流");
    auto image = decode_image(doc, stream->dict, stream->data, resources, 0, drawn);
    // Failures return before the cache is touched, so a broken image is tried again on the next
    // call.
    if (!image) return std::unexpected(image.error());
    auto shared = std::make_shared<const DecodedImage>(std::move(*image));
    if (ref && cache) remember(*cache, *ref, shared);
    return shared;
}

std::expected<DecodedImage, std::string> load_inline_image(Document& doc, const Dictionary& dict,
                                                           ByteView data,
                                                           const Dictionary* resources) {
    // Inline images have no reference to cache under, and without a drawn size they are decoded at
    // full resolution.
    return decode_image(doc, dict, data, resources, 0);
}

}  // namespace zoror
