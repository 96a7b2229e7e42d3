/*
 * Reads a PDF colour space object into a ColourSpace and converts component values of that space
 * to RGB. Parsing is recursive: parse_at_depth resolves names and references and hands arrays to
 * parse_array, which calls back for base, alternate and underlying spaces, one depth level further
 * down each time. to_rgb then walks the chain of `base` pointers that parsing built, until it
 * reaches a space it can compute directly. It relies without checking on what parsing sets up:
 * Indexed and tinted spaces have a base, and the Indexed lookup table has its full size.
 */
#include "graphics/colour.hpp"

#include <algorithm>
#include <cmath>

#include "codecs/filters.hpp"

namespace zoror {

namespace {

// Spaces can refer to each other in a loop, so nesting must be bounded. Depths 0 to 8 are parsed
// and anything deeper reads as DeviceGray; a step through a resource name uses up a level too.
constexpr int max_space_depth = 8;

// NaN needs its own test because std::clamp would pass it through, and pack would then convert it
// to an integer, which is undefined.
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Families other than rgb and cmyk get one component, so the Lab branch, which starts from a gray
// space, must set its own count of 3.
ColourSpace device(ColourFamily family) {
    ColourSpace space;
    space.family = family;
    space.components = family == ColourFamily::rgb ? 3 : family == ColourFamily::cmyk ? 4 : 1;
    return space;
}

ColourSpace device_for(std::size_t components) {
    return device(components == 3 ? ColourFamily::rgb : components == 4 ? ColourFamily::cmyk : ColourFamily::gray);
}

// An empty result tells parse_at_depth to try the resources next, so these names win over a
// resource entry of the same name. The Cal spaces count as their device counterparts. Pattern has
// 0 components, which makes its initial colour and its decode list empty.
std::optional<ColourSpace> named_device(std::string_view name) {
    if (name == "DeviceGray" || name == "G" || name == "CalGray") return device(ColourFamily::gray);
    if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return device(ColourFamily::rgb);
    if (name == "DeviceCMYK" || name == "CMYK") return device(ColourFamily::cmyk);
    if (name == "Pattern") {
        ColourSpace pattern;
        pattern.family = ColourFamily::pattern;
        pattern.components = 0;
        return pattern;
    }
    return std::nullopt;
}

ColourSpace parse_at_depth(Document& doc, const Object& spec, const Dictionary* resources, int depth);

// The first element names the family and the rest are its parameters. An empty array, or one that
// does not begin with a name, gives DeviceGray.
ColourSpace parse_array(Document& doc, const Array& array, const Dictionary* resources, int depth) {
    const Object* head = array.empty() ? nullptr : resolve_view(doc, array[0]);
    const auto family = head ? as_name(*head) : std::nullopt;
    if (!family) return device(ColourFamily::gray);
    // Follows a reference and yields null for an element the array lacks, so each family below can
    // treat short arrays as missing parameters.
    const auto item = [&](std::size_t i) -> const Object* {
        return i < array.size() ? resolve_view(doc, array[i]) : nullptr;
    };
    // Takes arrays such as [/DeviceRGB] or [/CalRGB dict], whose dictionary is not read. Pattern
    // is held back because its array form may carry an underlying space, handled at the end.
    if (auto plain = named_device(*family); plain && *family != "Pattern") return *plain;
    if (*family == "ICCBased") {
        const Object* profile = item(1);
        const Dictionary* dict = profile ? as_dict(*profile) : nullptr;
        const Object* n = dict ? get(*dict, "N") : nullptr;
        // The profile data itself is not interpreted; N picks the device space. N 4 gives CMYK
        // even when an Alternate is present, while an N of 2 or none falls to the Alternate, and
        // to RGB without one.
        const auto count = n ? as_integer(*n).value_or(0) : 0;
        if (count == 1 || count == 3 || count == 4) return device_for(std::size_t(count));
        if (const Object* alternate = dict ? get(*dict, "Alternate") : nullptr)
            return parse_at_depth(doc, *alternate, resources, depth + 1);
        return device(ColourFamily::rgb);
    }
    if (*family == "Lab") {
        ColourSpace lab = device(ColourFamily::gray);
        lab.family = ColourFamily::lab;
        lab.components = 3;
        const Object* params = item(1);
        if (const Dictionary* dict = params ? as_dict(*params) : nullptr) {
            // Overwrites the defaults only when the array has at least n elements; within it, an
            // element that is not a number keeps its default.
            const auto read = [&](std::string_view key, double* into, std::size_t n) {
                const Object* entry = get(*dict, key);
                const Object* value = entry ? resolve_view(doc, *entry) : nullptr;
                const auto* values = value ? std::get_if<Array>(value) : nullptr;
                if (values == nullptr || values->size() < n) return;
                for (std::size_t i = 0; i < n; ++i) into[i] = as_number((*values)[i]).value_or(into[i]);
            };
            read("WhitePoint", lab.white, 3);
            read("Range", lab.range, 4);
        }
        return lab;
    }
    if (*family == "Indexed" || *family == "I") {
        ColourSpace indexed;
        indexed.family = ColourFamily::indexed;
        indexed.components = 1;
        const Object* base = item(1);
        auto base_space = base ? parse_at_depth(doc, *base, resources, depth + 1) : device(ColourFamily::gray);
        // A pattern base has no components to look up, and a nested Indexed base would take an
        // index instead of a colour, so both become DeviceGray.
        if (base_space.family == ColourFamily::pattern || base_space.family == ColourFamily::indexed)
            base_space = device(ColourFamily::gray);
        const Object* high = item(2);
        indexed.high = std::size_t(std::clamp<std::int64_t>(high ? as_integer(*high).value_or(0) : 0, 0, 255));
        if (const Object* table = item(3)) {
            if (auto bytes = as_string(*table)) {
                indexed.lookup.assign(bytes->begin(), bytes->end());
            } else if (const auto* stream = std::get_if<Stream>(table)) {
                if (auto decoded = decode_stream(stream->dict, stream->data)) indexed.lookup = std::move(*decoded);
            }
        }
        // Pads a short table with zeros and cuts a long one, so to_rgb can index any entry up to
        // `high` without a bounds check. With high 255 over RGB that is 256 × 3 = 768 bytes.
        indexed.lookup.resize((indexed.high + 1) * component_count(base_space), 0);
        indexed.base = std::make_shared<ColourSpace>(std::move(base_space));
        return indexed;
    }
    if (*family == "Separation" || *family == "DeviceN") {
        ColourSpace tinted;
        tinted.family = ColourFamily::tinted;
        const Object* names = item(1);
        if (*family == "Separation") {
            tinted.components = 1;
            tinted.paints_nothing = names && as_name(*names) == "None";
        } else {
            const auto* list = names ? std::get_if<Array>(names) : nullptr;
            tinted.components = list ? std::clamp<std::size_t>(list->size(), 1, 32) : 1;
            if (list) {
                // Starts false for an empty list, so a DeviceN space without names is not taken
                // for one that paints nothing.
                bool all_none = !list->empty();
                for (const Object& n : *list) all_none &= as_name(n) == "None";
                tinted.paints_nothing = all_none;
            }
        }
        const Object* alternate = item(2);
        auto base_space = alternate ? parse_at_depth(doc, *alternate, resources, depth + 1) : device(ColourFamily::gray);
        if (base_space.family == ColourFamily::pattern) base_space = device(ColourFamily::gray);
        if (const Object* function = item(3)) {
            // The number must match the position of Array in Object: std::get<Array> throws when
            // another alternative is held.
            if (function->index() == 6) {  // an array of one-output functions
                for (const Object& f : std::get<Array>(*function))
                    if (auto parsed = parse_function(doc, f)) tinted.tint.push_back(std::move(*parsed));
            } else if (auto parsed = parse_function(doc, *function)) {
                tinted.tint.push_back(std::move(*parsed));
            }
        }
        tinted.base = std::make_shared<ColourSpace>(std::move(base_space));
        return tinted;
    }
    if (*family == "Pattern") {
        ColourSpace pattern = *named_device("Pattern");
        if (const Object* under = item(1))
            pattern.base = std::make_shared<ColourSpace>(parse_at_depth(doc, *under, resources, depth + 1));
        return pattern;
    }
    return device(ColourFamily::gray);
}

// Anything unresolvable or of an unexpected type ends as DeviceGray, so callers always get a
// usable space.
ColourSpace parse_at_depth(Document& doc, const Object& spec, const Dictionary* resources, int depth) {
    if (depth > max_space_depth) return device(ColourFamily::gray);
    const Object* value = resolve_view(doc, spec);
    if (value == nullptr) return device(ColourFamily::gray);
    if (auto name = as_name(*value)) {
        if (auto plain = named_device(*name)) return *plain;
        const Object* spaces = resources ? get(*resources, "ColorSpace") : nullptr;
        const Object* dict = spaces ? resolve_view(doc, *spaces) : nullptr;
        const Object* entry = dict && as_dict(*dict) ? get(*as_dict(*dict), *name) : nullptr;
        // Passing null resources means a resource name that leads to another resource name, or to
        // itself, is not looked up again and ends as DeviceGray.
        if (entry != nullptr) return parse_at_depth(doc, *entry, nullptr, depth + 1);
        return device(ColourFamily::gray);
    }
    if (const auto* array = std::get_if<Array>(value)) return parse_array(doc, *array, resources, depth);
    return device(ColourFamily::gray);
}

// The cube and the straight line meet at t = 6/29, where both give 216/24389. For L* 0, t is
// 16/116 = 4/29 and the result is 0.
double lab_inverse(double t) {
    return t > 6.0 / 29 ? t * t * t : 108.0 / 841 * (t - 4.0 / 29);
}

// Goes from L*a*b* to XYZ scaled by the white point, then to linear sRGB, then through the sRGB
// transfer curve. L* 100 with a* and b* 0 makes fx, fy and fz all 1, so XYZ equals the white
// point; with the default white each channel comes out at about 1, which is white.
Rgb lab_to_rgb(const ColourSpace& space, double l, double a, double b) {
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const double x = space.white[0] * lab_inverse(fx), y = space.white[1] * lab_inverse(fy),
                 z = space.white[2] * lab_inverse(fz);
    const auto gamma = [](double c) {
        // The matrix can give values outside 0 to 1 for colours sRGB cannot show; they are clipped
        // before the curve, as pow of a negative base would give NaN.
        c = unit(c);
        return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    };
    return Rgb{gamma(3.2406 * x - 1.5372 * y - 0.4986 * z), gamma(-0.9689 * x + 1.8758 * y + 0.0415 * z),
               gamma(0.0557 * x - 0.2040 * y + 1.0570 * z)};
}

}  // namespace

ColourSpace parse_colour_space(Document& doc, const Object& spec, const Dictionary* resources) {
    return parse_at_depth(doc, spec, resources, 0);
}

std::size_t component_count(const ColourSpace& space) { return space.components; }

Rgb to_rgb(const ColourSpace& space, std::span<const double> c) {
    const auto at = [&](std::size_t i) { return i < c.size() ? c[i] : 0.0; };
    switch (space.family) {
        case ColourFamily::gray:
            return Rgb{unit(at(0)), unit(at(0)), unit(at(0))};
        case ColourFamily::rgb:
            return Rgb{unit(at(0)), unit(at(1)), unit(at(2))};
        case ColourFamily::cmyk: {
            const double k = unit(at(3));
            // Each ink removes its share of light and black scales the rest: 0 1 1 0 gives pure
            // red, and with black at 0.5 the red drops to 0.5.
            return Rgb{(1 - unit(at(0))) * (1 - k), (1 - unit(at(1))) * (1 - k), (1 - unit(at(2))) * (1 - k)};
        }
        case ColourFamily::lab:
            return lab_to_rgb(space, std::clamp(at(0), 0.0, 100.0), std::clamp(at(1), space.range[0], space.range[1]),
                              std::clamp(at(2), space.range[2], space.range[3]));
        case ColourFamily::indexed: {
            // Rounds and clamps before the conversion to an integer: 2.6 picks entry 3, a negative
            // index entry 0, one past the end entry `high`.
            const double index = std::isnan(at(0)) ? 0 : std::clamp(std::round(at(0)), 0.0, double(space.high));
            const std::size_t n = component_count(*space.base);
            double values[4] = {};
            for (std::size_t i = 0; i < n && i < 4; ++i)
                values[i] = space.lookup[std::size_t(index) * n + i] / 255.0;
            // Table bytes were scaled to 0..1, but Lab needs its own ranges. A byte of 128 over
            // -100 to 100 becomes about 0.39, close to neutral.
            if (space.base->family == ColourFamily::lab) {
                const double* r = space.base->range;
                values[0] *= 100;
                values[1] = r[0] + values[1] * (r[1] - r[0]);
                values[2] = r[2] + values[2] * (r[3] - r[2]);
            }
            return to_rgb(*space.base, std::span<const double>(values, std::min<std::size_t>(n, 4)));
        }
        case ColourFamily::tinted: {
            // With no usable tint function the strongest colorant sets a gray level: a tint of 0.3
            // gives 0.7, and full tint gives black.
            if (space.tint.empty()) {
                double tint = 0;
                for (std::size_t i = 0; i < space.components; ++i) tint = std::max(tint, unit(at(i)));
                return Rgb{1 - tint, 1 - tint, 1 - tint};
            }
            std::vector<double> in(c.begin(), c.end()), out, all;
            in.resize(space.components, 0);
            for (const Function& f : space.tint) {
                // Outputs are joined in function order, so one function with several outputs and
                // an array of one-output functions both yield the base's component list.
                evaluate(f, in, out);
                all.insert(all.end(), out.begin(), out.end());
            }
            return to_rgb(*space.base, all);
        }
        case ColourFamily::pattern:
            return Rgb{};
    }
    return Rgb{};
}

// CMYK needs its black component at 1 to start as black, since all zeros would be white there. A
// pattern space gets an empty list.
std::vector<double> initial_colour(const ColourSpace& space) {
    switch (space.family) {
        case ColourFamily::cmyk:
            return {0, 0, 0, 1};
        case ColourFamily::tinted:
            return std::vector<double>(space.components, 1.0);
        default:
            return std::vector<double>(space.components, 0.0);
    }
}

std::vector<double> default_decode(const ColourSpace& space, int bits) {
    std::vector<double> decode;
    // For 8 bits this is 0 to 255, so a sample decodes to itself and serves directly as the index.
    if (space.family == ColourFamily::indexed) return {0, std::ldexp(1.0, std::clamp(bits, 1, 16)) - 1};
    if (space.family == ColourFamily::lab) return {0, 100, space.range[0], space.range[1], space.range[2], space.range[3]};
    for (std::size_t i = 0; i < space.components; ++i) decode.push_back(0), decode.push_back(1);
    return decode;
}

Colour pack(const Rgb& rgb) {
    // Adding 0.5 rounds to the nearest byte, since the conversion truncates: 0.5 gives 128, and
    // 1.0 gives 255.5, which is cut to 255.
    const auto byte = [](double v) { return Colour(unit(v) * 255 + 0.5); };
    return byte(rgb.r) | byte(rgb.g) << 8 | byte(rgb.b) << 16 | 0xFF000000u;
}

}  // namespace zoror
