// Properties read and written both ways from arbitrary documents (the
// information dictionary, an XMP packet, the file's tail): whatever is
// written must open again and read back the title it was given. (The page
// count may differ for a damaged file, whose unreadable kids the reader
// shows as blank pages while the rewrite copies them as they are.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "writing/properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto how = data[0] & 1 ? zoror::PropertiesSave::incremental : zoror::PropertiesSave::rewrite;
    auto doc = zoror::open(zoror::Bytes(data + 1, data + size));
    if (!doc) return 0;
    zoror::DocumentProperties properties = zoror::read_properties(*doc);
    (void)zoror::properties_json(*doc);
    properties.title = "T";
    auto written = zoror::write_properties(*doc, properties, how);
    if (!written) return 0;
    auto reopened = zoror::open(std::move(*written));
    if (!reopened || zoror::read_properties(*reopened).title != "T") std::abort();
    return 0;
}
