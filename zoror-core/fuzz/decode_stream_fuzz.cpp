// libFuzzer target: decode_stream over fuzzer-chosen filters, parameters and data.
#include <cstddef>
#include <cstdint>

#include "decode_stream_input.hpp"
#include "codecs/filters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stream = zoror::fuzzing::fuzz_stream(zoror::ByteView(data, size));
    (void)zoror::decode_stream(stream.dict, stream.data);
    return 0;
}
