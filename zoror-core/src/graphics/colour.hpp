// Colour spaces: reading a space from its PDF description and turning its
// components into RGB for painting.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "file/document.hpp"
#include "graphics/function.hpp"
#include "graphics/canvas.hpp"

namespace zoror {

enum class ColourFamily {
    gray,     // DeviceGray, CalGray, ICCBased with N 1
    rgb,      // DeviceRGB, CalRGB, ICCBased with N 3
    cmyk,     // DeviceCMYK, ICCBased with N 4
    lab,      // Lab (D50-ish white point from the dictionary)
    indexed,  // a lookup table into `base`
    tinted,   // Separation and DeviceN: `tint` maps into `base`
    pattern,  // Pattern; `base` is the underlying space of an uncoloured pattern
};

struct ColourSpace {
    ColourFamily family = ColourFamily::gray;
    std::size_t components = 1;
    std::shared_ptr<const ColourSpace> base;
    // indexed
    std::size_t high = 0;  // largest index
    Bytes lookup;          // (high + 1) × component_count(*base) bytes
    // tinted
    std::vector<Function> tint;  // one function with as many outputs as base has components
    bool paints_nothing = false;  // Separation /None
    // lab
    double white[3] = {0.9505, 1.0, 1.089};
    double range[4] = {-100, 100, -100, 100};
};

// The colour space `spec` names or describes: a name (Device*, Pattern, or a
// key of the resources' ColorSpace dictionary) or an array. Anything not
// understood falls back to a device space with the same component count
// where that is known, else DeviceGray.
ColourSpace parse_colour_space(Document& doc, const Object& spec, const Dictionary* resources);

std::size_t component_count(const ColourSpace& space);

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

// `components` (missing ones read as 0) in RGB. Indexed takes the index,
// not a 0..1 value; a pattern space gives black.
Rgb to_rgb(const ColourSpace& space, std::span<const double> components);

// The colour `cs`/`CS` select: black for the device spaces, index 0, tint 1.
std::vector<double> initial_colour(const ColourSpace& space);

// The Decode ranges of an image in `space` with `bits` per component:
// [0, 2^bits − 1] for Indexed, the a*/b* range for Lab, otherwise [0, 1].
std::vector<double> default_decode(const ColourSpace& space, int bits);

// An opaque packed colour.
Colour pack(const Rgb& rgb);

}  // namespace zoror
