// CCITT fax decoding (CCITTFaxDecode): Group 3 one- and two-dimensional
// coding and Group 4, as a filter producing packed 1-bit rows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "syntax/object.hpp"

namespace zoror {

// The filter's DecodeParms, with their PDF defaults.
struct FaxParams {
    int k = 0;                  // < 0 Group 4, 0 Group 3 1-D, > 0 Group 3 mixed 1-D/2-D
    bool encoded_byte_align = false;
    int columns = 1728;
    int rows = 0;               // 0: as many as the data holds
    bool end_of_block = true;   // stop at the end-of-block (or RTC) code
    bool black_is_1 = false;    // false: black pixels are 0 bits
};

struct FaxResult {
    Bytes rows;             // (columns + 7) / 8 bytes per row, MSB first
    int row_count = 0;
    bool complete = true;   // false when the data ended early or was damaged
};

// Refuses (with "图像过大") output beyond `max_bytes`. Data that ends early
// or goes bad keeps the rows decoded before; with `rows` given, the rest
// are filled white.
std::expected<FaxResult, std::string> decode_ccitt(ByteView data, const FaxParams& params,
                                                   std::uint64_t max_bytes = std::uint64_t(256) << 20);

// FaxParams from a DecodeParms dictionary (missing entries keep defaults).
FaxParams fax_params(const Dictionary* parms);

// CCITTFaxDecode as a stream filter: packed rows (see FaxParams).
std::expected<Bytes, std::string> ccitt_filter(ByteView data, const Dictionary* params);

}  // namespace zoror
