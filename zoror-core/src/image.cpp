/*
 * Turns an image dictionary and its encoded bytes into an RGBA raster. Both loaders go through
 * decode_image, which checks the size, runs the filters in decode_data, resolves the colour space
 * and expands the samples through decode_tables and to_rgb. A mask is itself an image, so
 * mask_alpha calls back into decode_image with a raised depth that ends the recursion. The last
 * steps depend on their order: colour key, mask alpha, matte removal, then premultiply. Only
 * load_image uses the ImageCache, which it fills through remember.
 */
#include "image.hpp"

#include <algorithm>
#include <cmath>

#include "ccitt.hpp"
#include "filters.hpp"
#include "jpeg.hpp"

namespace zoror {
namespace {

// ---- dictionary access with inline-image abbreviations ----

const Object* entry(Document& doc, const Dictionary& dict, std::string_view key,
                    std::string_view abbreviation = {}) {
    // The full key wins; the abbreviation is read only when the full key is absent, not when its
    // value fails to resolve.
    const Object* o = get(dict, key);
    if (!o && !abbreviation.empty()) o = get(dict, abbreviation);
    return o ? resolve_view(doc, *o) : nullptr;
}

std::int64_t integer_entry(Document& doc, const Dictionary& dict, std::string_view key,
                           std::string_view abbreviation, std::int64_t fallback) {
    const Object* o = entry(doc, dict, key, abbreviation);
    const auto v = o ? as_integer(*o) : std::nullopt;
    // An absent entry and one that is not an integer both give the fallback, so callers cannot
    // tell them apart.
    return v ? *v : fallback;
}

bool bool_entry(Document& doc, const Dictionary& dict, std::string_view key,
                std::string_view abbreviation) {
    const Object* o = entry(doc, dict, key, abbreviation);
    const bool* b = o ? std::get_if<bool>(&o->value()) : nullptr;
    return b && *b;
}

std::vector<double> numbers(Document& doc, const Object* o) {
    std::vector<double> out;
    if (const auto* array = o ? std::get_if<Array>(&o->value()) : nullptr)
        for (const Object& e : *array) {
            const Object* v = resolve_view(doc, e);
            // An element that is not a number becomes 0 instead of being dropped, so the pairs in
            // Decode and Mask arrays keep their positions.
            out.push_back(v ? as_number(*v).value_or(0) : 0);
        }
    return out;
}

// Brings both spellings to one, so decode_data compares full names only. A name outside the table,
// full names included, comes back unchanged.
std::string_view full_filter_name(std::string_view name) {
    if (name == "AHx") return "ASCIIHexDecode";
    if (name == "A85") return "ASCII85Decode";
    if (name == "LZW") return "LZWDecode";
    if (name == "Fl") return "FlateDecode";
    if (name == "RL") return "RunLengthDecode";
    if (name == "CCF") return "CCITTFaxDecode";
    if (name == "DCT") return "DCTDecode";
    return name;
}

// ---- colour spaces (device families; Indexed over them) ----
// Kept small and local: the samples of each family become RGB bytes.

enum class Family { gray, rgb, cmyk, indexed, lab };

struct Space {
    Family family = Family::gray;
    // Samples per pixel in the image data. It is 1 for Indexed, although each palette entry holds
    // three bytes.
    int components = 1;
    // Indexed: RGB bytes per entry.
    std::vector<std::uint8_t> palette;
    // The last valid index; the palette holds (high + 1) * 3 bytes, which the clamp in
    // samples_to_rgba relies on.
    int high = 0;
};

// Counts other than 3 and 4 become one-component grey.
Space device_space(int components) {
    if (components == 3) return {Family::rgb, 3, {}, 0};
    if (components == 4) return {Family::cmyk, 4, {}, 0};
    return {Family::gray, 1, {}, 0};
}

void to_rgb(Family family, const double* c, std::uint8_t* out);

Space parse_space(Document& doc, const Object* spec, const Dictionary* resources, int depth = 0);

// Device names are matched before the resources, so a ColorSpace resource of the same name cannot
// replace them. Other names are looked up in the ColorSpace resources and parsed one level deeper;
// the depth limit ends names that refer to each other. An unknown name falls back to grey.
Space named_space(Document& doc, std::string_view name, const Dictionary* resources, int depth) {
    if (name == "DeviceGray" || name == "G" || name == "CalGray") return device_space(1);
    if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return device_space(3);
    if (name == "DeviceCMYK" || name == "CMYK") return device_space(4);
    if (resources && depth < 4) {
        if (const Object* group = entry(doc, *resources, "ColorSpace")) {
            if (const Dictionary* d = as_dict(*group))
                if (const Object* named = entry(doc, *d, name))
                    return parse_space(doc, named, resources, depth + 1);
        }
    }
    return device_space(1);
}

// Converts the whole palette to RGB up front, so that painting an indexed pixel is a three-byte
// copy. The table may be a string or a stream; one that cannot be decoded leaves the table empty.
Space indexed_space(Document& doc, const Array& a, const Dictionary* resources, int depth) {
    Space base = a.size() > 1 ? parse_space(doc, resolve_view(doc, a[1]), resources, depth + 1)
                              : device_space(3);
    // to_rgb has no palette to look into, so an Indexed base is replaced by RGB.
    if (base.family == Family::indexed) base = device_space(3);
    const Object* hival = a.size() > 2 ? resolve_view(doc, a[2]) : nullptr;
    const int high = std::clamp<int>(int(hival ? as_integer(*hival).value_or(0) : 0), 0, 255);
    Bytes table;
    if (const Object* t = a.size() > 3 ? resolve_view(doc, a[3]) : nullptr) {
        if (const auto s = as_string(*t)) table.assign(s->begin(), s->end());
        else if (const auto* st = std::get_if<Stream>(&t->value()))
            if (auto decoded = decode_stream(st->dict, st->data)) table = std::move(*decoded);
    }
    Space space{Family::indexed, 1, {}, high};
    // Sized from high and not from the table's length, so a short table still leaves an entry for
    // every index up to high. With high 15 this is 48 bytes.
    space.palette.resize(std::size_t(high + 1) * 3);
    const int n = base.components;
    for (int i = 0; i <= high; ++i) {
        double c[4] = {};
        for (int k = 0; k < n; ++k) {
            const std::size_t at = std::size_t(i) * n + k;
            c[k] = at < table.size() ? table[at] / 255.0 : 0;
        }
        to_rgb(base.family, c, &space.palette[std::size_t(i) * 3]);
    }
    return space;
}

// Reads a colour space given as a name or as an array led by its family name. Each nested space is
// parsed with a larger depth, so a space that refers to itself ends as grey. A null or malformed
// spec is grey too.
Space parse_space(Document& doc, const Object* spec, const Dictionary* resources, int depth) {
    if (!spec || depth > 4) return device_space(1);
    if (const auto name = as_name(*spec)) return named_space(doc, *name, resources, depth);
    const auto* a = std::get_if<Array>(&spec->value());
    if (!a || a->empty()) return device_space(1);
    const auto family = as_name((*a)[0]).value_or("");
    if (family == "Indexed" || family == "I") return indexed_space(doc, *a, resources, depth);
    if (family == "ICCBased" && a->size() > 1) {
        const Object* stream = resolve_view(doc, (*a)[1]);
        const Dictionary* d = stream ? as_dict(*stream) : nullptr;
        // The ICC profile itself is not interpreted: the Alternate space stands for it, or else
        // the device family with N components, taken as 3 when N is missing.
        if (d && get(*d, "Alternate")) return parse_space(doc, entry(doc, *d, "Alternate"), resources, depth + 1);
        return device_space(int(d ? integer_entry(doc, *d, "N", "", 3) : 3));
    }
    if (family == "CalRGB") return device_space(3);
    if (family == "CalGray") return device_space(1);
    if (family == "Lab") return {Family::lab, 3, {}, 0};
    if (family == "Separation") return {Family::gray, 1, {}, 0};  // tint shown as grey
    if (family == "DeviceN" && a->size() > 1) {
        const Object* names = resolve_view(doc, (*a)[1]);
        const auto* list = names ? std::get_if<Array>(&names->value()) : nullptr;
        // The real component count is kept, even though the result is grey, because it sets how
        // far apart the pixels lie in the data. The cap of 32 matches the colour buffer in
        // samples_to_rgba.
        return {Family::gray, list ? int(std::clamp<std::size_t>(list->size(), 1, 32)) : 1, {}, 0};
    }
    // Handles arrays such as [/DeviceRGB]. The depth is passed on unchanged because named_space
    // raises it when it recurses.
    return named_space(doc, family, resources, depth);
}

// Clamps, then rounds to nearest: 0.5 gives 127.5 + 0.5, so 128.
std::uint8_t unit_byte(double v) {
    return std::uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
}

void to_rgb(Family family, const double* c, std::uint8_t* out) {
    switch (family) {
        case Family::rgb:
            out[0] = unit_byte(c[0]), out[1] = unit_byte(c[1]), out[2] = unit_byte(c[2]);
            return;
        case Family::cmyk: {
            // Black is clamped before the products because two negative factors would multiply to
            // a positive one: c and k both 2 would give (-1) * (-1) = 1, full brightness. The
            // other inks need no clamp of their own, since unit_byte limits each product once k is
            // in range.
            const double k = std::clamp(c[3], 0.0, 1.0);
            out[0] = unit_byte((1 - c[0]) * (1 - k));
            out[1] = unit_byte((1 - c[1]) * (1 - k));
            out[2] = unit_byte((1 - c[2]) * (1 - k));
            return;
        }
        case Family::lab:  // lightness only
            out[0] = out[1] = out[2] = unit_byte(c[0] / 100.0);
            return;
        default:
            out[0] = out[1] = out[2] = unit_byte(c[0]);
    }
}

// ---- samples ----

struct SampleLayout {
    std::uint32_t width = 0, height = 0;
    int components = 1;
    int bits = 8;
    // Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit are 30 bits, so (30 + 7)
    // / 8 = 4 bytes.
    std::size_t row_bytes() const { return (std::size_t(width) * components * bits + 7) / 8; }
};

// Reads one raw sample, counted from the row's start in components and not pixels. Samples are
// packed from the high bit down: at 2 bits, index 5 is in byte 1, shifted right by 6 - 2 * 1 = 4.
// 16-bit samples are big-endian. Callers keep the index inside the row.
std::uint32_t sample_at(const std::uint8_t* row, std::size_t index, int bits) {
    switch (bits) {
        case 8: return row[index];
        case 16: return std::uint32_t(row[index * 2] << 8 | row[index * 2 + 1]);
        case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
        case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
        case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
        default: return 0;
    }
}

// Per component, the Decode-mapped value of every possible raw sample
// (16-bit samples use their top 8 bits).
std::vector<std::vector<double>> decode_tables(const SampleLayout& layout, const std::vector<double>& decode,
                                               bool indexed) {
    // The shift needs a bit depth that decode_image has already accepted; JPEG samples arrive here
    // as 8 bits.
    const int levels = layout.bits == 16 ? 256 : 1 << layout.bits;
    const double max = levels - 1;
    std::vector<std::vector<double>> tables(layout.components, std::vector<double>(levels));
    for (int c = 0; c < layout.components; ++c) {
        // By default colour samples map to 0..1, while indexed samples keep their raw value as the
        // palette index: at 4 bits hi is 15, so sample 7 stays 7.
        double lo = indexed ? 0 : 0, hi = indexed ? max : 1;
        // A Decode array too short for this component leaves its default range in place.
        if (decode.size() >= std::size_t(2 * c + 2)) lo = decode[2 * c], hi = decode[2 * c + 1];
        // With 8 bits, sample 51 gives 51 / 255 = 0.2; under Decode [1 0] it gives 1 - 0.2 = 0.8.
        for (int v = 0; v < levels; ++v) tables[c][v] = lo + v * (hi - lo) / max;
    }
    return tables;
}

// Colour samples to opaque RGBA; rows missing from `data` stay transparent.
DecodedImage samples_to_rgba(const SampleLayout& layout, ByteView data, const Space& space,
                             const std::vector<double>& decode) {
    DecodedImage image{layout.width, layout.height, false, {}};
    image.rgba.assign(std::size_t(layout.width) * layout.height * 4, 0);
    const auto tables = decode_tables(layout, decode, space.family == Family::indexed);
    const std::size_t row_bytes = layout.row_bytes();
    // Counts complete rows only, so a row cut off at the end is not read: 10 bytes at 4 per row
    // give 2 rows. The zero test guards the division.
    const std::uint32_t rows = std::uint32_t(std::min<std::size_t>(layout.height, row_bytes ? data.size() / row_bytes : 0));
    const int n = layout.components;
    const int shift = layout.bits == 16 ? 8 : 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data.data() + y * row_bytes;
        std::uint8_t* out = &image.rgba[std::size_t(y) * layout.width * 4];
        for (std::uint32_t x = 0; x < layout.width; ++x, out += 4) {
            double c[32] = {};
            // The shift brings a 16-bit sample down to its table index, for example 0x1234 to
            // 0x12.
            for (int k = 0; k < n && k < 32; ++k)
                c[k] = tables[k][sample_at(row, std::size_t(x) * n + k, layout.bits) >> shift];
            if (space.family == Family::indexed) {
                // Decode can move an index off the palette, and raw samples can exceed it: with
                // high 15, sample 200 uses entry 15.
                const int i = std::clamp(int(std::lround(c[0])), 0, space.high);
                std::copy_n(&space.palette[std::size_t(i) * 3], 3, out);
            } else if (space.family == Family::gray && n > 1) {
                // DeviceN without its tint transform: the darkest ink as grey.
                double ink = 0;
                for (int k = 0; k < n; ++k) ink = std::max(ink, c[k]);
                out[0] = out[1] = out[2] = unit_byte(1 - ink);
            } else {
                to_rgb(space.family, c, out);
            }
            out[3] = 255;
        }
    }
    return image;
}

// ---- filters ----

struct Raw {
    Bytes bytes;
    std::optional<JpegImage> jpeg;  // when the last filter was DCTDecode
    bool placeholder = false;       // JBIG2 / JPX: not decoded here
};

std::expected<Raw, std::string> decode_data(Document& doc, const Dictionary& dict, ByteView data,
                                            const SampleLayout& declared) {
    // Normalise the filter list (inline abbreviations) and its parameters.
    std::vector<std::string_view> names;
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
                    // Indexes by the position in the Filter array, not by names.size(), so an
                    // entry skipped for not being a name does not shift the parameters of later
                    // filters.
                    parms.push_back(pa && i < pa->size() ? resolve_view(doc, (*pa)[i]) : nullptr);
                }
            }
        }
    }
    Raw raw;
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
            // Three samples of an RGB pixel become four RGBA bytes, so this is the sample count of
            // an RGB image that fills max_image_bytes.
            options.max_samples = max_image_bytes / 4 * 3;
            if (p)
                if (const Object* ct = entry(doc, *p, "ColorTransform"))
                    options.colour_transform = int(as_integer(*ct).value_or(1));
            auto jpeg = decode_jpeg(raw.bytes, options);
            if (!jpeg) return std::unexpected(jpeg.error());
            raw.jpeg = std::move(*jpeg);
            raw.bytes.clear();
            return raw;  // anything after DCTDecode is not meaningful for images
        }
        if (name == "CCITTFaxDecode") {
            FaxParams fp = fax_params(p);
            // When the parameters give no row count, the image's declared height is used instead;
            // the cap keeps the conversion to int in range.
            if (fp.rows == 0) fp.rows = int(std::min<std::uint32_t>(declared.height, 1 << 30));
            auto fax = decode_ccitt(raw.bytes, fp, max_image_bytes / 4);
            if (!fax) return std::unexpected(fax.error());
            raw.bytes = std::move(fax->rows);
            // Unlike DCTDecode, the fax output is plain bytes, so any further filters in the list
            // still run on it.
            continue;
        }
        Dictionary one;
        // Each remaining filter runs through decode_stream on its own, under a dictionary holding
        // just that filter and its parameters. This lets the image filters above take their turn
        // at any place in the chain.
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
    return DecodedImage{1, 1, false, {0xD8, 0xD8, 0xD8, 0xFF}};
}

// ---- masks ----

// A 1-bit stencil's alpha: samples equal to `paint_value` paint.
std::vector<std::uint8_t> stencil_alpha(const SampleLayout& layout, ByteView data, bool paint_value) {
    // Starts at 0, so rows missing from the data do not paint.
    std::vector<std::uint8_t> alpha(std::size_t(layout.width) * layout.height, 0);
    const std::size_t row_bytes = layout.row_bytes();
    const std::uint32_t rows =
        std::uint32_t(std::min<std::size_t>(layout.height, row_bytes ? data.size() / row_bytes : 0));
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < layout.width; ++x)
            alpha[std::size_t(y) * layout.width + x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) == paint_value ? 255 : 0;
    }
    return alpha;
}

// Resamples an alpha plane to the image's size (nearest sample).
std::vector<std::uint8_t> fit_alpha(const std::vector<std::uint8_t>& alpha, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t to_w, std::uint32_t to_h) {
    if (w == to_w && h == to_h) return alpha;
    std::vector<std::uint8_t> out(std::size_t(to_w) * to_h);
    for (std::uint32_t y = 0; y < to_h; ++y) {
        // Scales in 64 bits because the product can pass 32 bits at large sizes. Going from 2 rows
        // to 4, rows 0 and 1 read source row 0, and rows 2 and 3 read row 1.
        const std::uint32_t sy = std::uint32_t(std::uint64_t(y) * h / to_h);
        for (std::uint32_t x = 0; x < to_w; ++x)
            out[std::size_t(y) * to_w + x] = alpha[std::size_t(sy) * w + std::uint64_t(x) * w / to_w];
    }
    return out;
}

std::expected<DecodedImage, std::string> decode_image(Document& doc, const Dictionary& dict, ByteView data,
                                                      const Dictionary* resources, int depth);

// The alpha plane of a soft mask or stencil Mask stream.
std::optional<std::vector<std::uint8_t>> mask_alpha(Document& doc, const Object& mask, const Dictionary* resources,
                                                    int depth, std::uint32_t& w, std::uint32_t& h) {
    const auto* stream = std::get_if<Stream>(&mask.value());
    // The image is decoded at depth 0, its mask at 1 and that mask's own mask at 2, where this
    // test stops. A mask that names itself therefore ends here, and its caller goes on unmasked.
    if (!stream || depth > 1) return std::nullopt;
    auto decoded = decode_image(doc, stream->dict, stream->data, resources, depth + 1);
    if (!decoded) return std::nullopt;
    w = decoded->width;
    h = decoded->height;
    std::vector<std::uint8_t> alpha(std::size_t(w) * h);
    // A stencil carries its shape in the alpha byte, while a soft mask's grey level is the same in
    // red, green and blue, so red is enough.
    for (std::size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = decoded->stencil ? decoded->rgba[i * 4 + 3] : decoded->rgba[i * 4];
    return alpha;
}

// Scales the colours by alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
// 100. It must run once and last, since the matte step works on colours that are not yet scaled.
void premultiply(DecodedImage& image) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const int a = image.rgba[i + 3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) image.rgba[i + k] = std::uint8_t((image.rgba[i + k] * a + 127) / 255);
    }
}

// Colour key: samples whose every component lies in its range are not painted.
void apply_colour_key(DecodedImage& image, const SampleLayout& layout, ByteView data,
                      const std::vector<double>& ranges) {
    const int n = layout.components;
    // Without a low and high bound for each component no key is applied, and the pixels stay as
    // they are.
    if (ranges.size() < std::size_t(2 * n)) return;
    const std::size_t row_bytes = layout.row_bytes();
    const std::uint32_t rows =
        std::uint32_t(std::min<std::size_t>(layout.height, row_bytes ? data.size() / row_bytes : 0));
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = data.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < layout.width; ++x) {
            bool inside = true;
            for (int k = 0; k < n && inside; ++k) {
                // Compares the raw sample, before Decode and at full 16-bit width, which is why
                // this function needs the data and not just the RGBA result.
                const double v = sample_at(row, std::size_t(x) * n + k, layout.bits);
                inside = v >= ranges[2 * k] && v <= ranges[2 * k + 1];
            }
            // Clears alpha only; premultiply later brings the colour bytes to 0.
            if (inside) image.rgba[(std::size_t(y) * layout.width + x) * 4 + 3] = 0;
        }
    }
}

void apply_matte(DecodedImage& image, const std::vector<double>& matte) {
    if (matte.size() < 3) return;
    std::uint8_t m[3];
    double c[4] = {matte[0], matte[1], matte[2], matte.size() > 3 ? matte[3] : 0};
    to_rgb(matte.size() == 1 ? Family::gray : matte.size() == 4 ? Family::cmyk : Family::rgb, c, m);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const int a = image.rgba[i + 3];
        // Alpha 0 would divide by zero, and at 255 the formula returns the colour unchanged.
        if (a == 0 || a == 255) continue;
        // Colours were pre-blended with the matte: c = m + (c' − m) / a.
        for (int k = 0; k < 3; ++k) {
            // With matte 255, stored colour 200 and alpha 128 this is 255 - 55 * 255 / 128, about
            // 145.4, stored as 145. The clamp catches results that land outside a byte.
            const double v = m[k] + (image.rgba[i + k] - m[k]) * 255.0 / a;
            image.rgba[i + k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
}

// Decodes one image, or one mask at a raised depth. The result is premultiplied, except that a
// stencil holds just alpha over zero colour bytes and is marked by its stencil flag.
std::expected<DecodedImage, std::string> decode_image(Document& doc, const Dictionary& dict, ByteView data,
                                                      const Dictionary* resources, int depth) {
    const std::int64_t width = integer_entry(doc, dict, "Width", "W", 0);
    const std::int64_t height = integer_entry(doc, dict, "Height", "H", 0);
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24))
        return std::unexpected("图像尺寸无效");
    // Checked before any filter runs. The limits above keep the product at or below 2^50, so it
    // cannot overflow 64 bits.
    if (std::uint64_t(width) * std::uint64_t(height) * 4 > max_image_bytes)
        return std::unexpected("图像过大");
    const bool image_mask = bool_entry(doc, dict, "ImageMask", "IM");
    // A stencil is 1 bit per sample whatever BitsPerComponent says.
    SampleLayout layout{std::uint32_t(width), std::uint32_t(height), 1,
                        image_mask ? 1 : int(integer_entry(doc, dict, "BitsPerComponent", "BPC", 8))};
    auto raw = decode_data(doc, dict, data, layout);
    if (!raw) return std::unexpected(raw.error());
    // Returns ahead of Decode, colour space and mask handling, so an undecoded image shows as one
    // opaque grey sample even when it has a mask.
    if (raw->placeholder) return placeholder_image();
    const std::vector<double> decode = numbers(doc, entry(doc, dict, "Decode", "D"));

    if (image_mask) {
        // Samples of 0 paint by default; Decode [1 0] turns this round, so that samples of 1
        // paint.
        const bool inverted = decode.size() >= 2 && decode[0] > decode[1];
        DecodedImage image{layout.width, layout.height, true, {}};
        const auto alpha = stencil_alpha(layout, raw->bytes, inverted);
        image.rgba.assign(alpha.size() * 4, 0);
        for (std::size_t i = 0; i < alpha.size(); ++i) image.rgba[i * 4 + 3] = alpha[i];
        return image;
    }

    Space space = parse_space(doc, entry(doc, dict, "ColorSpace", "CS"), resources);
    DecodedImage image;
    if (raw->jpeg) {
        // The JPEG's own size and components win over the dictionary's.
        const JpegImage& j = *raw->jpeg;
        layout = SampleLayout{j.width, j.height, j.components, 8};
        // A colour space that disagrees with the JPEG's component count would misread its samples,
        // so the device family for that count replaces it. Indexed is kept because its palette is
        // needed to give the samples meaning.
        if (space.components != j.components && space.family != Family::indexed) space = device_space(j.components);
        image = samples_to_rgba(layout, j.samples, space, decode);
    } else {
        // Tested only here, since stencils force 1 bit and JPEG data sets 8. It has to come before
        // samples_to_rgba, whose tables are sized from the bit depth.
        if (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8 && layout.bits != 16)
            return std::unexpected("不支持的图像位数");
        // The layout was built with one component; the count is known only once the colour space
        // is parsed, and row_bytes depends on it.
        layout.components = space.components;
        image = samples_to_rgba(layout, raw->bytes, space, decode);
        // An array Mask is a colour key, a stream Mask is a stencil handled below. The key needs
        // raw samples, so it is applied in this branch and not to JPEG data.
        if (const Object* mask = entry(doc, dict, "Mask"); mask && std::holds_alternative<Array>(mask->value()))
            apply_colour_key(image, layout, raw->bytes, numbers(doc, mask));
    }

    const Object* smask = entry(doc, dict, "SMask");
    const Object* mask = entry(doc, dict, "Mask");
    std::uint32_t mw = 0, mh = 0;
    // A soft mask takes precedence: when SMask is a stream, a stream Mask is not consulted, even
    // if the soft mask fails to decode.
    if (smask && std::holds_alternative<Stream>(smask->value())) {
        if (auto alpha = mask_alpha(doc, *smask, resources, depth, mw, mh)) {
            const auto fitted = fit_alpha(*alpha, mw, mh, image.width, image.height);
            // Multiplies instead of assigning, so pixels already transparent from the colour key
            // or from missing rows stay so.
            for (std::size_t i = 0; i < fitted.size(); ++i)
                image.rgba[i * 4 + 3] = std::uint8_t(image.rgba[i * 4 + 3] * fitted[i] / 255);
            // Needs the mask's alpha in place, because it divides by it, and colours that are not
            // yet premultiplied.
            apply_matte(image, numbers(doc, entry(doc, std::get<Stream>(smask->value()).dict, "Matte")));
        }
    } else if (mask && std::holds_alternative<Stream>(mask->value())) {
        if (auto alpha = mask_alpha(doc, *mask, resources, depth, mw, mh)) {
            const auto fitted = fit_alpha(*alpha, mw, mh, image.width, image.height);
            for (std::size_t i = 0; i < fitted.size(); ++i)
                image.rgba[i * 4 + 3] = std::uint8_t(image.rgba[i * 4 + 3] * fitted[i] / 255);
        }
    }
    premultiply(image);
    return image;
}

std::uint64_t image_bytes(const DecodedImage& image) {
    return image.rgba.size() + sizeof(DecodedImage);
}

// Stores an image under its reference and evicts the earliest stored ones until it fits. A lookup
// does not change the order, so this is first in, first out. Expects a reference that is not yet
// cached; load_image has checked that.
void remember(ImageCache& cache, ObjectRef ref, std::shared_ptr<const DecodedImage> image) {
    const std::uint64_t size = image_bytes(*image);
    // An image larger than the whole budget is not kept, since making room for it would empty the
    // cache in vain.
    if (size > cache.budget) return;
    while (cache.used + size > cache.budget && !cache.order.empty()) {
        const auto oldest = cache.order.front();
        cache.order.erase(cache.order.begin());
        if (auto it = cache.entries.find(oldest); it != cache.entries.end()) {
            // The size is subtracted before the erase because it is read from the entry. An
            // evicted image lives on while a caller still holds its pointer.
            cache.used -= image_bytes(*it->second);
            cache.entries.erase(it);
        }
    }
    cache.entries[ref] = std::move(image);
    cache.order.push_back(ref);
    cache.used += size;
}

}  // namespace

std::expected<std::shared_ptr<const DecodedImage>, std::string> load_image(
    Document& doc, const Object& xobject, const Dictionary* resources, ImageCache* cache) {
    const ObjectRef* ref = std::get_if<ObjectRef>(&xobject.value());
    // Only an image given by reference has a key for the cache; a direct object is decoded on
    // every call.
    if (ref && cache)
        if (auto it = cache->entries.find(*ref); it != cache->entries.end()) return it->second;
    const Object* resolved = resolve_view(doc, xobject);
    const auto* stream = resolved ? std::get_if<Stream>(&resolved->value()) : nullptr;
    if (!stream) return std::unexpected("图像不是流");
    auto image = decode_image(doc, stream->dict, stream->data, resources, 0);
    // Failures are not cached, so the next request for the same image tries again.
    if (!image) return std::unexpected(image.error());
    auto shared = std::make_shared<const DecodedImage>(std::move(*image));
    if (ref && cache) remember(*cache, *ref, shared);
    return shared;
}

// Takes the same path as load_image but bypasses the cache, as inline data has no reference to
// serve as a key. The resources are still needed for named colour spaces.
std::expected<DecodedImage, std::string> load_inline_image(Document& doc, const Dictionary& dict,
                                                           ByteView data,
                                                           const Dictionary* resources) {
    return decode_image(doc, dict, data, resources, 0);
}

}  // namespace zoror
