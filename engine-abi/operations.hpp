// The four engine operations offered on whole files held in memory: the
// parse summary, a page rendered to PNG, merge and split. The WebAssembly
// exports and the `zoror` command-line tool both call these.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "document.hpp"

namespace zoror {

// {"pages":N,"title":"…","page_list":[{"w":W,"h":H,"rotate":R,"text":"…"},…]}
std::expected<Bytes, std::string> parse_summary(ByteView file);

// Page `page_index` (0-based) at `scale` pixels per PDF unit, as PNG.
std::expected<Bytes, std::string> render_page_png(ByteView file, std::uint32_t page_index,
                                                  double scale);

// The files' pages in order, as one new PDF.
std::expected<Bytes, std::string> merge_files(std::span<const ByteView> files);

// Pages start..end (1-based, inclusive) as a new PDF.
std::expected<Bytes, std::string> split_file(ByteView file, std::uint32_t start,
                                             std::uint32_t end);

}  // namespace zoror
