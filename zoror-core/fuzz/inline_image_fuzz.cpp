// libFuzzer target: inline images read out of content bytes (BI … ID … EI)
// and decoded, as a content stream holding them would be.
#include <cstddef>
#include <cstdint>

#include "graphics/content.hpp"
#include "graphics/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zoror::ByteView bytes(data, size);
    const auto operations = zoror::parse_operations(bytes);
    zoror::Document doc;
    for (const auto& op : operations) {
        if (!op.inline_image) continue;
        const auto& dict = op.inline_image->dict;
        // Keep each decode small enough for the fuzzer's memory limit.
        auto dimension = [&](const char* key, const char* abbr) {
            const zoror::Object* o = zoror::get(dict, key);
            if (!o) o = zoror::get(dict, abbr);
            return o ? zoror::as_integer(*o).value_or(0) : 0;
        };
        const std::int64_t width = dimension("Width", "W"), height = dimension("Height", "H");
        if (width < 0 || height < 0 || (width > 0 && height > (1 << 20) / width)) continue;
        auto image = zoror::load_inline_image(doc, dict, op.inline_image->data, nullptr);
        if (!image) continue;
        zoror::Canvas canvas = zoror::make_canvas(64, 64);
        zoror::paint_image(canvas, *image, zoror::Matrix{50, 3, -2, -40, 5, 60}, {});
    }
    return 0;
}
