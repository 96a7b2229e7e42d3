// Outlines and rotation from arbitrary bytes: the first byte picks a page,
// the second a number of quarter turns, the rest is the document. The
// rotated copy must open again with the same pages, that page turned, and
// no more bookmarks than the source had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "file/outline.hpp"
#include "writing/split.hpp"

namespace {
std::size_t count(const std::vector<zoror::OutlineEntry>& entries) {
    std::size_t n = entries.size();
    for (const auto& e : entries) n += count(e.children);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto doc = zoror::open(zoror::Bytes(data + 2, data + size));
    if (!doc || doc->pages.empty()) return 0;
    const std::size_t bookmarks = count(zoror::read_outline(*doc));
    if (bookmarks > zoror::kMaxOutlineEntries) std::abort();
    const std::uint32_t page = data[0] % doc->pages.size() + 1;
    const std::int32_t angle = (data[1] % 8 - 4) * 90;
    const std::int32_t expected = ((zoror::page_at(*doc, page - 1).rotate + angle) % 360 + 360) % 360;
    const zoror::PageRotation turn[] = {{page, angle}};
    auto written = zoror::rotate_pages(*doc, turn);
    if (!written) std::abort();
    auto reopened = zoror::open(std::move(*written));
    if (!reopened || reopened->pages.size() != doc->pages.size()) std::abort();
    // A page object listed twice in the tree is one page: it turns once.
    std::size_t copies = 0;
    const std::uint32_t turned = zoror::page_at(*doc, page - 1).number;
    for (std::size_t i = 0; i < doc->pages.size(); ++i) copies += turned != 0 && zoror::page_number(*doc, i) == turned;
    if (copies <= 1 && zoror::page_at(*reopened, page - 1).rotate != expected) std::abort();
    if (count(zoror::read_outline(*reopened)) > bookmarks) std::abort();
    return 0;
}
