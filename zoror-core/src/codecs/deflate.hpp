// DEFLATE compression (LZ77 with lazy matching, dynamic Huffman blocks) for
// FlateDecode streams written by the engine.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

// A raw DEFLATE stream (no zlib header) of `data`.
Bytes deflate_raw(ByteView data);

// The same in a zlib wrapper (header and Adler-32), as FlateDecode stores it.
Bytes zlib_compress(ByteView data);

}  // namespace zoror
