// Pictures to pages from arbitrary bytes (JPEG markers, EXIF and JFIF
// blocks, PNG chunks): the first byte chooses the page size. Every file
// written must open again with one page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "file/document.hpp"
#include "writing/images_to_pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const zoror::PageSize sizes[] = {zoror::PageSize::picture, zoror::PageSize::a4, zoror::PageSize::letter};
    const zoror::ByteView picture(data + 1, size - 1);
    const zoror::ByteView pictures[] = {picture};
    auto pdf = zoror::images_to_pdf(pictures, sizes[data[0] % 3]);
    if (!pdf) return 0;
    auto reopened = zoror::open(std::move(*pdf));
    if (!reopened || reopened->pages.size() != 1) std::abort();
    return 0;
}
