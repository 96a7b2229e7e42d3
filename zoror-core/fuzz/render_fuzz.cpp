// libFuzzer target: open the input as a document, render every page (at most
// 20) at a small scale and collect its words and glyphs. Fonts the input does not embed
// are drawn with the stand-in faces of the Debian packages when installed.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "graphics/content.hpp"
#include "graphics/render.hpp"
#include "fonts/substitute.hpp"
#include "text/text.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zoror::substitute_fonts().loader = [](std::string_view name) -> std::optional<zoror::Bytes> {
        const std::string folder = name.starts_with("DejaVu") ? "dejavu" : "liberation2";
        std::ifstream in("/usr/share/fonts/truetype/" + folder + "/" + std::string(name), std::ios::binary);
        if (!in) return std::nullopt;
        return zoror::Bytes(std::istreambuf_iterator<char>(in), {});
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = zoror::open(zoror::Bytes(data, data + size));
    if (!doc) return 0;
    for (std::size_t i = 0; i < doc->pages.size() && i < 20; ++i) {
        // A small scale keeps canvases small; the last byte varies it a little.
        const double scale = 0.05 + 0.15 * (size ? data[size - 1] : 0) / 255.0;
        (void)zoror::render_page(*doc, i, scale);
        if (auto words = zoror::page_words(*doc, i)) (void)zoror::page_words_json(*words);
        (void)zoror::page_glyphs_json(zoror::collect_page_glyphs(*doc, i));
    }
    return 0;
}
