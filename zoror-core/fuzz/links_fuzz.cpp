// Link annotations and destinations from arbitrary bytes: every page's
// links are read with one resolver; each stays within the per-page bound,
// its rectangle is ordered and a GoTo names a page of the document.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "file/links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = zoror::open(zoror::Bytes(data, data + size));
    if (!doc) return 0;
    zoror::DestinationResolver destinations(*doc);
    const std::size_t pages = std::min<std::size_t>(doc->pages.size(), 64);
    for (std::size_t i = 0; i < pages; ++i) {
        const auto links = zoror::read_page_links(*doc, i, destinations);
        if (links.size() > zoror::kMaxLinksPerPage) std::abort();
        for (const zoror::Link& link : links) {
            if (link.rect.x0 > link.rect.x1 || link.rect.y0 > link.rect.y1) std::abort();
            if (link.kind == zoror::LinkKind::go_to) {
                if (!link.destination.page || *link.destination.page >= doc->pages.size()) std::abort();
                (void)zoror::parse_view(link.destination.view);
            }
        }
    }
    return 0;
}
