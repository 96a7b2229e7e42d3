// Encrypted files: decryption speed of RC4 and AES, and the cost of parsing
// a 2,000-page AES-256 file against the same file unencrypted (same run).
#include <benchmark/benchmark.h>

#include <string>

#include <zlib.h>

#include "crypto/aes.hpp"
#include "text/text.hpp"
#include "graphics/content.hpp"
#include "file/document.hpp"
#include "writing/encrypt.hpp"
#include "crypto/rc4.hpp"

namespace {

using zoror::Bytes;

// A fixed pattern standing in for data, keys and random input: 7, 38, 69 and so on, modulo 256, so
// byte 9 is 286 - 256 = 30.
Bytes buffer(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

// Passes the raw 16-byte key on each call, so preparing the key is part of the time, spread over 1
// MiB of data.
void BM_Rc4(benchmark::State& state) {
    Bytes data = buffer(1 << 20);
    const Bytes key = buffer(16);
    for (auto _ : state) {
        zoror::rc4(key, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Rc4);

void BM_AesCbcDecrypt(benchmark::State& state) {
    Bytes data = buffer(1 << 20);
    // The argument is the key length in bits: 128 gives 16 bytes and 256 gives 32. The key is
    // prepared once, outside the timing, unlike in BM_Rc4.
    const auto key = zoror::aes_key(buffer(static_cast<std::size_t>(state.range(0)) / 8));
    for (auto _ : state) {
        zoror::aes_cbc_decrypt(*key, zoror::AesBlock{}, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesCbcDecrypt)->Arg(128)->Arg(256);

// The lookup-table form, which the WebAssembly build always takes.
void BM_AesCbcDecryptTables(benchmark::State& state) {
    // Same data, key and IV as in BM_AesCbcDecrypt, so rows with equal arguments compare the two
    // forms directly.
    Bytes data = buffer(1 << 20);
    const auto key = zoror::aes_key(buffer(static_cast<std::size_t>(state.range(0)) / 8));
    for (auto _ : state) {
        zoror::aes_cbc_decrypt_tables(*key, zoror::AesBlock{}, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesCbcDecryptTables)->Arg(128)->Arg(256);

// Pages of 60 text lines under nodes of 50 kids, as in the document
// benchmark, with Flate-compressed content as writers store it, or (the
// worst case for decryption's share) uncompressed.
Bytes text_pages(int pages, bool compressed) {
    // Objects refer to others not yet written, so their numbers are worked out ahead: 1 catalog, 2
    // root, 3 font, then the page nodes from 4, then a page and its content in turn. The calls to
    // object below must keep this order.
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    // An object's number is its position in at, that is, the count of calls so far. Its offset is
    // recorded before its header is appended.
    auto object = [&](const std::string& body) {
        at.push_back(out.size());
        out += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // Rounds up to whole groups. For 2000 pages there are 40 nodes, objects 4 to 43, and page p is
    // object 44 + 2p with its content at 45 + 2p.
    const int groups = (pages + 49) / 50, first_page = 4 + groups;
    std::string kids;
    for (int g = 0; g < groups; ++g) kids += std::to_string(4 + g) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    // /MediaBox and /Resources sit on the root, and the pages inherit them through their nodes.
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
           " /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int g = 0; g < groups; ++g) {
        std::string group;
        // The last node takes what remains: 120 pages split into 50, 50 and 20.
        const int count = std::min(50, pages - g * 50);
        for (int i = 0; i < count; ++i) group += std::to_string(first_page + 2 * (g * 50 + i)) + " 0 R ";
        object("<< /Type /Pages /Parent 2 0 R /Kids [" + group + "] /Count " + std::to_string(count) + " >>");
    }
    for (int p = 0; p < pages; ++p) {
        // Page index 73 belongs to node 4 + 73 / 50 = 5, the second one, which must agree with the
        // /Kids lists written above.
        object("<< /Type /Page /Parent " + std::to_string(4 + p / 50) + " 0 R /Contents " +
               std::to_string(first_page + 2 * p + 1) + " 0 R >>");
        std::string text = "BT /F1 10 Tf 12 TL 56 790 Td (Page " + std::to_string(p + 1) + ") Tj T*\n";
        // Lines that differ from page to page, so the content does not shrink to nothing.
        for (int line = 0; line < 60; ++line)
            text += "(line " + std::to_string(line * 7919 + p * 104729) + " lorem ipsum dolor sit amet consectetur "
                    "adipiscing elit " + std::to_string(p ^ (line * 31)) + ") Tj T*\n";
        text += "ET";
        if (!compressed) {
            object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
            continue;
        }
        std::string packed(compressBound(text.size()), '\0');
        // In: the capacity of packed. Out: the compressed length, which the resize and /Length
        // depend on.
        uLongf packed_size = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                  text.size(), 6);
        packed.resize(packed_size);
        object("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
               "\nendstream");
    }
    const std::size_t xref = out.size();
    // The extra one is object 0, the free-list head; 2000 pages make 4043 objects and a count of
    // 4044.
    out += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : at) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

// What the parse summary does: open, then every page's text.
void parse(const Bytes& pdf, std::string_view password, benchmark::State& state) {
    // Opening is inside the loop, so the work done there for the password is timed together with
    // the text of the pages. The summed sizes give DoNotOptimize a result that depends on every
    // page.
    for (auto _ : state) {
        auto doc = zoror::open(pdf, password);
        std::size_t total = 0;
        for (std::size_t i = 0; i < doc->pages.size(); ++i) total += zoror::page_text(*doc, i)->size();
        benchmark::DoNotOptimize(total);
    }
}

// Arguments: pages, then 1 for Flate content or 0 for uncompressed content.
Bytes pages_of(const benchmark::State& state) {
    // Callers run this before their timed loop, so building the file isn't measured.
    return text_pages(static_cast<int>(state.range(0)), state.range(1) != 0);
}

void BM_ParsePlain(benchmark::State& state) { parse(pages_of(state), "", state); }
BENCHMARK(BM_ParsePlain)->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond);

// Encrypts the pages that BM_ParsePlain reads, once and before timing. Both take the same
// arguments, so the difference between matching rows is the cost of encryption when parsing.
void BM_ParseAes256(benchmark::State& state) {
    auto plain = zoror::open(pages_of(state));
    const Bytes random = buffer(32);
    // The first value, "secret", has to match the password given to parse below.
    const Bytes pdf = *zoror::encrypt_document(*plain, {"secret", "", true, true, true, random});
    parse(pdf, "secret", state);
}
BENCHMARK(BM_ParseAes256)->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
