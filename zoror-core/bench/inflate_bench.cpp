// FlateDecode throughput against zlib on the same streams, in one run.
//
// 24 MiB of mixed data (content-stream-like text, image-like rows, table-like
// records and incompressible bytes) cut into 1 MiB streams, compressed by zlib
// at levels 1, 6 and 9. Both decoders inflate every stream of a level per
// iteration; the figure to compare is bytes_per_second (uncompressed bytes).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "codecs/filters.hpp"

namespace {

using zoror::Bytes;

// Chunk size and also the size of the output buffer in BM_ZlibUncompress, so a chunk larger than
// this would no longer fit there.
constexpr std::size_t kChunk = 1 << 20;

// Whole words are appended until the target is passed, then the tail is cut, so exactly size bytes
// are added and the last word may be split.
void append_text(Bytes& out, std::size_t size, std::mt19937& rng) {
    static const char* words[] = {"BT", "ET", "Tf", "Tj", "TJ", "Td", "cm", "re", "f", "S", "q", "Q", "/F1", "/F2",
                                  "0", "1", "12", "0.5", "72.0", "612", "792", "(The)", "(quick)", "(brown)",
                                  "(fox)", "(jumps)", "(over)", "[(lazy)-250(dog)]", "rg", "RG", "w", "m", "l", "h"};
    const std::size_t target = out.size() + size;
    std::geometric_distribution<int> pick(0.12);
    while (out.size() < target) {
        // The geometric draw favours the front of the table and has no upper bound, so larger
        // draws are clamped to the last word, "h".
        const char* w = words[std::min<std::size_t>(pick(rng), std::size(words) - 1)];
        while (*w) out.push_back(static_cast<std::uint8_t>(*w++));
        out.push_back(rng() % 5 == 0 ? '\n' : ' ');
        if (rng() % 50 == 0) {  // numbers vary
            char number[16];
            const int n = std::snprintf(number, sizeof number, "%.2f ", (rng() % 100000) / 100.0);
            // The largest number, "999.99 ", takes 7 characters. n leaves out the terminating NUL,
            // which therefore stays out of the stream.
            out.insert(out.end(), number, number + n);
        }
    }
    out.resize(target);
}

// Mixes blocks of 3000, 2500 or 1500 bytes in random order until the target is reached; the final
// resize cuts the last block to fit.
void append_binary(Bytes& out, std::size_t size, std::mt19937& rng) {
    const std::size_t target = out.size() + size;
    while (out.size() < target) {
        switch (rng() % 3) {
            case 0: {  // image-like rows: smooth gradients with noise
                int value = rng() % 256;
                for (int i = 0; i < 3000; ++i) {
                    // Steps run from -3 to +3. value may leave 0..255, and the cast then wraps it:
                    // 258 is stored as 2.
                    value += static_cast<int>(rng() % 7) - 3;
                    out.push_back(static_cast<std::uint8_t>(value));
                }
                break;
            }
            case 1: {  // table-like records: offsets growing slowly
                std::uint32_t offset = rng() % 100000;
                for (int i = 0; i < 500; ++i) {
                    // At most 99999 + 500 * 399 = 299499, so three big-endian bytes hold the
                    // offset: 100000 becomes 01 86 A0.
                    offset += rng() % 400;
                    out.insert(out.end(), {1, static_cast<std::uint8_t>(offset >> 16),
                                           static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0});
                }
                break;
            }
            default:  // already-compressed content
                for (int i = 0; i < 1500; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    out.resize(target);
}

struct Corpus {
    std::vector<Bytes> plain;
    std::size_t total = 0;
};

// Built once, on first use, from a fixed seed, so both decoders and all levels work on the same
// bytes. Even chunks are text and odd ones binary, 12 of each.
const Corpus& corpus() {
    static const Corpus data = [] {
        Corpus c;
        std::mt19937 rng(7);
        for (int i = 0; i < 24; ++i) {
            Bytes chunk;
            if (i % 2 == 0) append_text(chunk, kChunk, rng);
            else append_binary(chunk, kChunk, rng);
            c.total += chunk.size();
            c.plain.push_back(std::move(chunk));
        }
        return c;
    }();
    return data;
}

// Results are cached per level, with an empty vector meaning not yet compressed; level must be 0
// to 9 to index the array. Stream i belongs to corpus().plain[i], which the check in
// BM_FlateDecode relies on.
const std::vector<Bytes>& compressed(int level) {
    static std::vector<Bytes> by_level[10];
    auto& streams = by_level[level];
    if (streams.empty()) {
        for (const Bytes& chunk : corpus().plain) {
            // size goes in as the buffer's capacity and comes back as the compressed length, hence
            // the resize below.
            uLongf size = compressBound(chunk.size());
            Bytes out(size);
            if (compress2(out.data(), &size, chunk.data(), chunk.size(), level) != Z_OK) std::abort();
            out.resize(size);
            streams.push_back(std::move(out));
        }
    }
    return streams;
}

void BM_FlateDecode(benchmark::State& state) {
    const auto& streams = compressed(static_cast<int>(state.range(0)));
    zoror::Dictionary dict;
    dict["Filter"] = zoror::Object(zoror::Name{"FlateDecode"});
    // Checked once, outside the timing.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto decoded = zoror::decode_stream(dict, streams[i]);
        if (!decoded || *decoded != corpus().plain[i]) state.SkipWithError("wrong output");
    }
    for (auto _ : state) {
        for (const Bytes& stream : streams) {
            // The decoded result is created and destroyed inside the timing.
            auto decoded = zoror::decode_stream(dict, stream);
            benchmark::DoNotOptimize(decoded);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().total));
}

// zlib gets its output buffer sized in advance, outside the timing.
void BM_ZlibUncompress(benchmark::State& state) {
    const auto& streams = compressed(static_cast<int>(state.range(0)));
    Bytes out(kChunk);
    for (auto _ : state) {
        for (const Bytes& stream : streams) {
            // Reset for each stream, because uncompress overwrites it with the length it produced.
            uLongf size = out.size();
            if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) state.SkipWithError("zlib");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().total));
}

BENCHMARK(BM_FlateDecode)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
