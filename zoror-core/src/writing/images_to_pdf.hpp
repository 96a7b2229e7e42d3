// Pictures to pages: JPEG files are placed as they are (their bytes become
// the image stream), PNG files as Flate images with their alpha as a soft
// mask.
#pragma once

#include <span>

#include "syntax/object.hpp"

namespace zoror {

// `picture`: each page the picture's own size at its resolution (72 dpi when
// the file names none); `a4` and `letter`: the picture fitted inside margins
// on a page turned to match it, never enlarged.
enum class PageSize { picture, a4, letter };

std::expected<Bytes, std::string> images_to_pdf(std::span<const ByteView> pictures, PageSize size);

// Orientation 1-8 from a JPEG's EXIF block (1 when there is none).
int jpeg_orientation(ByteView jpeg);

}  // namespace zoror
