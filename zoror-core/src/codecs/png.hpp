// PNG encoding of a canvas: 8-bit RGBA, unfiltered rows, one IDAT chunk
// holding a zlib stream of stored (uncompressed) DEFLATE blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/canvas.hpp"
#include "syntax/object.hpp"

namespace zoror {

// The complete PNG file. Never fails; allocates the output once at its final
// size.
Bytes encode_png(const Canvas& canvas);

// The checksums the encoder writes, exposed for tests and benchmarks. Each
// continues a finished checksum over more bytes: start CRC-32 from 0 and
// Adler-32 from 1.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

}  // namespace zoror
