// Pages holding one scanned image, rendered whole: the command form that
// scripts/bench-image.sh times against mutool draw, and that the corpus
// image checker can call in place of the zoror tool (--zoror).
//   image_bench render FILE PAGE SCALE -o OUT.png   PAGE from 1
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "file/document.hpp"
#include "codecs/png.hpp"
#include "graphics/render.hpp"

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "render") == 0 && std::strcmp(argv[5], "-o") == 0) {
        auto doc = zoror::open_file(argv[2]);
        if (!doc) {
            std::fprintf(stderr, "%s\n", doc.error().c_str());
            return 1;
        }
        const long page = std::atol(argv[3]);
        if (page < 1 || std::size_t(page) > doc->pages.size()) return 1;
        const zoror::Bytes png =
            zoror::encode_png(zoror::render_page(*doc, std::size_t(page - 1), std::atof(argv[4])));
        std::ofstream(argv[6], std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        return 0;
    }
    std::fprintf(stderr, "usage: image_bench render FILE PAGE SCALE -o OUT.png\n");
    return 2;
}
