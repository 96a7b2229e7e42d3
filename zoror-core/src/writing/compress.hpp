// Rewriting a document smaller without changing what it shows: only the
// objects the catalog and information dictionary reach, identical streams
// once, streams recompressed with DEFLATE where that is smaller, non-stream
// objects in object streams and a compressed cross-reference stream; on
// request, pictures re-encoded as JPEG at a resolution ceiling.
#pragma once

#include <optional>

#include "file/document.hpp"

namespace zoror {

struct ImageRecompression {
    int quality = 75;  // JPEG quality, 1..100
    int dpi = 150;     // samples per inch at the largest size a picture is drawn, 36..2400
};

struct CompressOptions {
    std::optional<ImageRecompression> images;  // none: lossless only
};

// The rewritten file (never encrypted). It may come out no smaller than the
// source; callers decide what to keep. "缺少 Root" when the trailer names no
// catalog, "图像压缩参数无效" for settings out of range.
std::expected<Bytes, std::string> compress_document(Document& doc, const CompressOptions& options = {});

}  // namespace zoror
