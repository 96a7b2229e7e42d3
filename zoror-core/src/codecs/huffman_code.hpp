// Code lengths for prefix codes with a length limit, shared by the DEFLATE
// and JPEG encoders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zoror {

// One length per symbol (0 for a symbol of frequency 0), none longer than
// `max_length`, the code complete when two or more symbols occur. A single
// used symbol gets length 1.
std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> frequencies, int max_length);

// Canonical codes for `lengths`, shortest first, symbols of one length in
// ascending order.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

}  // namespace zoror
