// The page-list parser on arbitrary text: the first byte chooses the page
// count. Every page it answers must lie in range, and the list stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "writing/organise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t count = data[0] == 0xFF ? 0xFFFFFFFFu : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto pages = zoror::parse_page_list(text, count);
    if (!pages) return 0;
    if (pages->empty() || pages->size() > zoror::kMaxPageList) std::abort();
    for (std::uint32_t page : *pages)
        if (page == 0 || page > count) std::abort();
    return 0;
}
