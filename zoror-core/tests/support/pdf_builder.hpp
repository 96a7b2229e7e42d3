// Builds small PDF files for tests: numbered object bodies written with a
// classic cross-reference table whose offsets are exact.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zoror::testing {

struct PdfSpec {
    std::map<std::uint32_t, std::string> objects;  // number -> body between "obj" and "endobj"
    std::string trailer = "<< /Root 1 0 R >>";     // Size is added when absent
};

// The whole file: header, objects, xref table, trailer, startxref.
std::string build_pdf(const PdfSpec& spec);

// A file whose cross-reference is a stream (W [1 4 2]): `direct` objects are
// written as ordinary objects, `compressed` ones inside object stream
// `container` (unfiltered), in order. `container_entries` are added to the
// container's dictionary (an Extends, a wrong N or First...).
struct ObjectStreamSpec {
    std::map<std::uint32_t, std::string> direct;
    std::map<std::uint32_t, std::string> compressed;
    std::uint32_t container = 50;
    std::string container_entries;
    std::string trailer_entries = "/Root 1 0 R";
};
std::string build_object_stream_pdf(const ObjectStreamSpec& spec);

// A document of `page_count` pages, each with a content stream that shows
// "Page N" in Helvetica; catalog 1, page tree 2, font 3, pages from 4.
std::string simple_pdf(int page_count, const std::string& title = "");

std::vector<std::uint8_t> to_bytes(const std::string& text);

}  // namespace zoror::testing
