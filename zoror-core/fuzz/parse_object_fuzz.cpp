// Reads one object body (with stream data) from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "syntax/object.hpp"
#include "syntax/token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zoror::ByteView bytes(data, size);
    auto parsed = zoror::parse_object_body(bytes, 0);
    if (parsed) {
        // Reading on from where the object ended must stay inside the buffer.
        (void)zoror::parse_object(bytes, parsed->end);
        zoror::Object copy = parsed->object;
        if (!(copy == parsed->object)) __builtin_trap();
    }
    (void)zoror::utf8_lossy(bytes);
    return 0;
}
