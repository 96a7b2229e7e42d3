// PNG encoding of a Letter page at 150 % (918 × 1188), and the two checksums
// alone, beside zlib's as a peer. Bytes processed are the canvas bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "codecs/png.hpp"

namespace {

// Fills the canvas with a fixed pattern that repeats after 256 bytes: 0, 37, 74 and so on, with
// byte 7 wrapping from 259 to 3. The benchmarks here build it before their timed loops.
zoror::Canvas page_canvas() {
    zoror::Canvas canvas = zoror::make_canvas(918, 1188);
    for (std::size_t i = 0; i < canvas.rgba.size(); ++i) canvas.rgba[i] = std::uint8_t(i * 37);
    return canvas;
}

// The encoded buffer is allocated and freed inside the timing. Throughput counts the canvas bytes
// going in, not the size of the PNG.
void BM_EncodePng(benchmark::State& state) {
    const zoror::Canvas canvas = page_canvas();
    for (auto _ : state) {
        zoror::Bytes png = zoror::encode_png(canvas);
        benchmark::DoNotOptimize(png.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(canvas.rgba.size()));
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

// Starts from 0, as BM_ZlibCrc32 does, over the same bytes, so the two rates compare directly.
void BM_Crc32(benchmark::State& state) {
    const zoror::Canvas canvas = page_canvas();
    for (auto _ : state)
        benchmark::DoNotOptimize(zoror::crc32_update(0, canvas.rgba.data(), canvas.rgba.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(canvas.rgba.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

// An Adler-32 sum starts from 1, not 0; BM_ZlibAdler32 uses the same start.
void BM_Adler32(benchmark::State& state) {
    const zoror::Canvas canvas = page_canvas();
    for (auto _ : state)
        benchmark::DoNotOptimize(zoror::adler32_update(1, canvas.rgba.data(), canvas.rgba.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(canvas.rgba.size()));
}
BENCHMARK(BM_Adler32)->Unit(benchmark::kMillisecond);

// The leading :: names zlib's global function, and its length parameter is a uInt, hence the cast.
void BM_ZlibCrc32(benchmark::State& state) {
    const zoror::Canvas canvas = page_canvas();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, canvas.rgba.data(), uInt(canvas.rgba.size())));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(canvas.rgba.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

void BM_ZlibAdler32(benchmark::State& state) {
    const zoror::Canvas canvas = page_canvas();
    for (auto _ : state)
        benchmark::DoNotOptimize(::adler32(1, canvas.rgba.data(), uInt(canvas.rgba.size())));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(canvas.rgba.size()));
}
BENCHMARK(BM_ZlibAdler32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
