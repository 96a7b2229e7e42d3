// Turns fuzzer bytes into a stream dictionary and its data, shared by the
// fuzz target and the test that replays saved inputs. The first five bytes
// choose the filter list and the predictor parameters; the rest is data.
#pragma once

#include <array>
#include <string>

#include "syntax/object.hpp"

namespace zoror::fuzzing {

struct FuzzStream {
    Dictionary dict;
    ByteView data;
};

inline FuzzStream fuzz_stream(ByteView input) {
    std::array<std::uint8_t, 5> head{};
    for (std::size_t i = 0; i < head.size() && i < input.size(); ++i) head[i] = input[i];
    const ByteView data = input.size() > head.size() ? input.subspan(head.size()) : ByteView{};

    static constexpr const char* names[] = {"FlateDecode",    "LZWDecode",       "ASCII85Decode", "ASCIIHexDecode",
                                            "RunLengthDecode", "DCTDecode",      "FlateDecode",   "FlateDecode"};
    static constexpr std::int64_t predictors[] = {1, 2, 10, 12, 13, 14, 15, 16};
    static constexpr std::int64_t colors[] = {1, 3, 4, 0};
    static constexpr std::int64_t bits[] = {8, 1, 16, 4};

    const unsigned filter_count = head[0] & 3;
    const unsigned choices = head[1] | head[2] << 8;
    Array filters;
    for (unsigned i = 0; i < filter_count; ++i) filters.push_back(Object(Name{names[(choices >> (3 * i)) & 7]}));

    Dictionary parms;
    parms["Predictor"] = Object(predictors[head[3] & 7]);
    parms["Colors"] = Object(colors[(head[3] >> 3) & 3]);
    parms["BitsPerComponent"] = Object(bits[(head[3] >> 5) & 3]);
    parms["Columns"] = Object(std::int64_t{head[4]});

    FuzzStream stream{{}, data};
    if (filter_count == 1 && (head[0] & 4)) stream.dict["Filter"] = filters.front();
    else stream.dict["Filter"] = Object(std::move(filters));
    if (head[0] & 8) stream.dict["DecodeParms"] = Object(Array{Object(std::move(parms))});
    else stream.dict["DecodeParms"] = Object(std::move(parms));
    return stream;
}

}  // namespace zoror::fuzzing
