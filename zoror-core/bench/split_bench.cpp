// Merge and page extraction on large files.
//
//   split_bench merge OUT IN...      one merge, file to file (timed by scripts/bench-split.sh)
//   split_bench extract OUT IN PAGE  one page out of IN, file to file
//   split_bench [benchmark flags]    in-memory benchmarks over the files named by
//                                    ZOROR_BENCH_MERGE_A, ZOROR_BENCH_MERGE_B and
//                                    ZOROR_BENCH_EXTRACT (made by make_large_pdf.py)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "writing/split.hpp"

namespace {

// The whole file mapped read-only and borrowed by the document, as the
// zoror tool and the desktop host do it.
std::shared_ptr<const zoror::ByteView> map_file(const char* path) {
    // Returns null if the file can't be opened, examined or mapped, and a view otherwise.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat info {};
    std::shared_ptr<const zoror::ByteView> mapped;
    if (::fstat(fd, &info) == 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file gets an empty view, which callers can
        // tell apart from the null of a failure.
        if (size == 0) {
            mapped = std::make_shared<const zoror::ByteView>();
        } else if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); map != MAP_FAILED) {
            // The view is just a pointer and a length; the deleter ties the mapping to it, so the
            // pages stay mapped until the last shared_ptr is gone.
            mapped = std::shared_ptr<const zoror::ByteView>(
                new zoror::ByteView(static_cast<const std::uint8_t*>(map), size),
                [map, size](const zoror::ByteView* view) {
                    ::munmap(map, size);
                    delete view;
                });
        }
    }
    ::close(fd);
    // A mapping survives the closing of its descriptor, so the view remains valid here.
    return mapped;
}

// The whole file, copied (for the in-memory benchmarks).
std::optional<zoror::Bytes> read_file(const char* path) {
    const auto mapped = map_file(path);
    if (!mapped) return std::nullopt;
    // Copied while mapped still holds the file; the mapping ends when this function returns.
    return zoror::Bytes(mapped->begin(), mapped->end());
}

std::expected<zoror::Document, std::string> open_path(const char* path) {
    auto mapped = map_file(path);
    if (!mapped) return std::unexpected("cannot read the file");
    // The view is copied out first, because the order in which arguments are evaluated is
    // unspecified and mapped may be moved from before *mapped is read. The second argument hands
    // the mapping's ownership to the document.
    const zoror::ByteView view = *mapped;
    return zoror::open(view, std::move(mapped));
}

bool write_file(const char* path, const zoror::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// main lets only merge and extract through, with at least four arguments, so argv[2] and argv[3]
// exist. Returns 0 on success, 1 on a failed operation and 2 on wrong usage.
int run_command(int argc, char** argv) {
    const std::string job = argv[1];
    const char* out = argv[2];
    if (job == "merge") {
        std::vector<zoror::Document> docs;
        // Inputs are opened in command-line order, and the first one that fails ends the job
        // before any output is written.
        for (int i = 3; i < argc; ++i) {
            auto doc = open_path(argv[i]);
            // The comma operator prints the message and then yields 1 as the return value.
            if (!doc) return std::cerr << argv[i] << ": " << doc.error() << "\n", 1;
            docs.push_back(std::move(*doc));
        }
        auto merged = zoror::merge_documents(docs);
        if (!merged) return std::cerr << merged.error() << "\n", 1;
        return write_file(out, merged->bytes) ? 0 : 1;
    }
    if (argc != 5) return std::cerr << "extract OUT IN PAGE\n", 2;
    auto doc = open_path(argv[3]);
    if (!doc) return std::cerr << argv[3] << ": " << doc.error() << "\n", 1;
    const auto page = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    // The same number as first and last page selects a single page.
    auto extracted = zoror::extract_pages(*doc, page, page);
    if (!extracted) return std::cerr << extracted.error() << "\n", 1;
    return write_file(out, *extracted) ? 0 : 1;
}

// An unset variable, an unreadable file and an empty file all give empty bytes, which the
// benchmarks below take as a reason to skip.
zoror::Bytes input(const char* variable) {
    const char* path = std::getenv(variable);
    return path ? read_file(path).value_or(zoror::Bytes{}) : zoror::Bytes{};
}

// Reads the files before timing; each iteration then opens both from memory and merges them. a and
// b stay alive for as long as the documents built on them. The rate counts the bytes of both
// inputs.
void BM_Merge(benchmark::State& state) {
    const zoror::Bytes a = input("ZOROR_BENCH_MERGE_A"), b = input("ZOROR_BENCH_MERGE_B");
    if (a.empty() || b.empty()) return state.SkipWithError("set ZOROR_BENCH_MERGE_A and _B");
    for (auto _ : state) {
        std::vector<zoror::Document> docs;
        docs.push_back(*zoror::open(a));
        docs.push_back(*zoror::open(b));
        auto merged = zoror::merge_documents(docs);
        benchmark::DoNotOptimize(merged->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (a.size() + b.size())));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

void BM_ExtractOnePage(benchmark::State& state) {
    const zoror::Bytes bytes = input("ZOROR_BENCH_EXTRACT");
    if (bytes.empty()) return state.SkipWithError("set ZOROR_BENCH_EXTRACT");
    for (auto _ : state) {
        auto doc = zoror::open(bytes);
        // Pages count from 1 here: a file of 10 pages gives page 6, and a file of one page gives
        // page 1.
        const auto middle = static_cast<std::uint32_t>(doc->pages.size() / 2 + 1);
        auto extracted = zoror::extract_pages(*doc, middle, middle);
        benchmark::DoNotOptimize(extracted->data());
    }
}
BENCHMARK(BM_ExtractOnePage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Anything else, including these two words with too few arguments, goes on to the benchmark
    // library as flags.
    if (argc >= 4 && (std::strcmp(argv[1], "merge") == 0 || std::strcmp(argv[1], "extract") == 0))
        return run_command(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
