// JPEG decoding against libjpeg-turbo (djpeg's library, default settings:
// accurate integer IDCT, smooth chroma upsampling, RGB out) on the same
// files, in one run. Files come from ZOROR_JPEG_BENCH (colon-separated
// paths; scripts/bench-jpeg.sh makes them). `jpeg_bench decode FILE`
// decodes one file once and writes it to stdout as PPM/PGM row by row, the
// way djpeg does, for whole-command timing next to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jpeg.hpp"

#ifdef ZOROR_HAVE_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

// Opening at the end makes tellg give the file size. A file that can't be opened gives -1, which
// the clamp turns into an empty result.
zoror::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    zoror::Bytes bytes(std::size_t(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Times whole decodes, including the creation and release of the image. A decoding error marks the
// benchmark as failed and leaves before the counter is set.
void zoror_decode(benchmark::State& state, const zoror::Bytes& data) {
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        auto image = zoror::decode_jpeg(data);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        // Widened before multiplying, so the product is computed in 64 bits.
        pixels += std::uint64_t(image->width) * image->height;
        benchmark::DoNotOptimize(image->samples.data());
    }
    // kIsRate divides by the elapsed time, so pixels has to be the sum over all iterations.
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

#ifdef ZOROR_HAVE_LIBJPEG
// Runs the full life of a libjpeg decompressor in each iteration, output buffer included, to match
// what zoror_decode times.
void libjpeg_decode(benchmark::State& state, const zoror::Bytes& data) {
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress, which reports its
        // errors through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), data.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output dimensions are valid only after jpeg_start_decompress. An RGB image 1000
        // pixels wide gives rows of 3000 bytes.
        const std::size_t row = std::size_t(cinfo.output_width) * cinfo.output_components;
        std::vector<unsigned char> out(row * cinfo.output_height);
        // jpeg_read_scanlines advances output_scanline, which thus serves as both loop counter and
        // row position.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {out.data() + row * cinfo.output_scanline};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        pixels += std::uint64_t(cinfo.output_width) * cinfo.output_height;
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        const zoror::Bytes data = read_file(argv[2]);
        // The header is read first because the PNM header, with its size, must reach stdout before
        // the first row does.
        const auto info = zoror::read_jpeg_info(data);
        if (!info) {
            std::fprintf(stderr, "%s\n", info.error().c_str());
            return 1;
        }
        const int n = info->components;
        // P5 is for one component; anything else is written as P6, with four components cut down
        // to three by the sink below.
        std::printf("P%d\n%u %u\n255\n", n == 1 ? 5 : 6, info->width, info->height);
        zoror::JpegOptions options;
        std::vector<unsigned char> rgb(n == 4 ? std::size_t(info->width) * 3 : 0);
        // Called by decode_jpeg with finished rows, which go out in the order they arrive since
        // the row number is ignored. It captures by reference, so info, n and rgb must outlive the
        // decode.
        options.row_sink = [&](std::uint32_t, const std::uint8_t* row) {
            if (n != 4) {
                std::fwrite(row, 1, std::size_t(info->width) * n, stdout);
                return;
            }
            // Pixel 2, for example, moves from bytes 8..10 of the row to bytes 6..8 of rgb.
            for (std::size_t x = 0; x < info->width; ++x)  // CMYK shown as its first three
                std::memcpy(&rgb[x * 3], row + x * 4, 3);
            std::fwrite(rgb.data(), 1, rgb.size(), stdout);
        };
        const auto image = zoror::decode_jpeg(data, options);
        // Rows written before a failure stay in stdout; the exit status is what tells the caller.
        if (!image) std::fprintf(stderr, "%s\n", image.error().c_str());
        return image ? 0 : 1;
    }
    static std::vector<std::pair<std::string, zoror::Bytes>> files;
    if (const char* list = std::getenv("ZOROR_JPEG_BENCH")) {
        std::string rest = list;
        // Takes one path per pass and names it by its last component: "a/x.jpg:y.jpg" gives x.jpg
        // and y.jpg. Without a further colon, rest becomes empty and the loop ends.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            const auto slash = path.find_last_of('/');
            files.emplace_back(path.substr(slash == std::string::npos ? 0 : slash + 1), read_file(path));
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        }
    }
    // Registration depends on the files at hand, so it happens at run time and must come before
    // RunSpecifiedBenchmarks. With the variable unset, nothing is registered.
    for (const auto& [name, data] : files) {
        benchmark::RegisterBenchmark(("zoror/" + name).c_str(), zoror_decode, data)
            ->Unit(benchmark::kMillisecond);
#ifdef ZOROR_HAVE_LIBJPEG
        benchmark::RegisterBenchmark(("libjpeg/" + name).c_str(), libjpeg_decode, data)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
