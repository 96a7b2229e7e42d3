// libFuzzer target: open the input as a document, render every page (at most
// 20) at a small scale and extract its text.
#include <cstddef>
#include <cstdint>

#include "content.hpp"
#include "render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = zoror::open(zoror::Bytes(data, data + size));
    if (!doc) return 0;
    for (std::size_t i = 0; i < doc->pages.size() && i < 20; ++i) {
        // A small scale keeps canvases small; the last byte varies it a little.
        const double scale = 0.05 + 0.15 * (size ? data[size - 1] : 0) / 255.0;
        (void)zoror::render_page(*doc, i, scale);
        (void)zoror::page_text(*doc, i);
    }
    return 0;
}
