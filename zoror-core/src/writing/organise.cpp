// Organising pages is built from the extraction, merge and rotation that
// split and merge use: documents whose pages are picked are merged (a
// document once more for every extra copy of one of its pages), the picked
// pages are extracted from the merged file in the order asked, and the
// angles are applied to the extracted file. Each step is the one that split
// and merge run, so whatever they keep or drop, this keeps or drops too.
#include "writing/organise.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace zoror {

namespace {

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> page_number_text(std::string_view text) {
    text = trim(text);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An extra copy brings its pages only: its catalog is read without
// Outlines, so a page written twice does not bring its bookmarks twice.
void forget_outline(Document& doc) {
    const Object* root_entry = get(doc.trailer, "Root");
    const auto* root = root_entry ? std::get_if<ObjectRef>(&root_entry->value()) : nullptr;
    const Object* catalog = root ? object_view(doc, root->number, root->generation) : nullptr;
    if (!catalog || !as_dict(*catalog)) return;
    Dictionary without = *as_dict(*catalog);
    without.erase("Outlines");
    doc.cache.insert_or_assign(*root, Object(std::move(without)));
}

// The page an explicit destination names, by object number (0: none).
std::uint32_t destination_page(Document& doc, const Object& annotation) {
    const Object* dest = get(annotation, "Dest");
    if (!dest) {
        const Object* action = get(annotation, "A");
        action = action ? resolve_view(doc, *action) : nullptr;
        const Object* kind = action ? get(*action, "S") : nullptr;
        if (kind && as_name(*kind) == "GoTo") dest = get(*action, "D");
    }
    dest = dest ? resolve_view(doc, *dest) : nullptr;
    const auto* array = dest ? std::get_if<Array>(&dest->value()) : nullptr;
    if (!array || array->empty()) return 0;
    const auto* page = std::get_if<ObjectRef>(&array->front().value());
    return page ? page->number : 0;
}

// Links on written pages that lead to pages not written are taken off
// their page (they would lead nowhere); the change stays in the document's
// page records and cache, which the extraction reads.
void drop_links_to(Document& doc, const std::vector<std::size_t>& written) {
    std::set<std::uint32_t> dropped;
    std::set<std::size_t> kept(written.begin(), written.end());
    for (std::size_t i = 0; i < doc.pages.size(); ++i)
        if (!kept.contains(i)) dropped.insert(page_number(doc, i));
    dropped.erase(0);
    if (dropped.empty()) return;
    for (std::size_t index : kept) {
        page_at(doc, index);
        Object& node = doc.pages[index].page->node;
        const Object* entry = get(node, "Annots");
        if (!entry) continue;
        Array* annots = nullptr;
        if (const auto* ref = std::get_if<ObjectRef>(&entry->value())) {
            if (!object_view(doc, ref->number, ref->generation)) continue;
            annots = std::get_if<Array>(&doc.cache.at(*ref).value());
        } else if (auto* dict = std::get_if<Dictionary>(&node.value())) {
            annots = std::get_if<Array>(&dict->at("Annots").value());
        }
        if (!annots) continue;
        std::erase_if(*annots, [&](const Object& item) {
            const Object* annotation = resolve_view(doc, item);
            const Object* subtype = annotation ? get(*annotation, "Subtype") : nullptr;
            if (!subtype || as_name(*subtype) != "Link") return false;
            return dropped.contains(destination_page(doc, *annotation));
        });
    }
}

std::expected<Bytes, std::string> extract_and_turn(Document& doc, const std::vector<std::size_t>& positions,
                                                   std::span<const PagePick> picks) {
    drop_links_to(doc, positions);
    std::vector<std::uint32_t> pages;
    for (std::size_t position : positions) pages.push_back(static_cast<std::uint32_t>(position + 1));
    auto extracted = extract_page_list(doc, pages);
    if (!extracted) return extracted;
    std::vector<PageRotation> turns;
    for (std::size_t i = 0; i < picks.size(); ++i)
        if (picks[i].angle % 360 != 0) turns.push_back({static_cast<std::uint32_t>(i + 1), picks[i].angle});
    if (turns.empty()) return extracted;
    auto reopened = open(std::move(*extracted));
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    return rotate_pages(*reopened, turns);
}

}  // namespace

std::expected<Bytes, std::string> organise_pages(std::span<Document> docs, std::span<const PagePick> picks) {
    if (picks.empty()) return std::unexpected("所选范围没有页面");
    // The how-manieth time each picked page occurs decides which copy it comes from.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> seen;
    std::vector<std::uint32_t> copy_of(picks.size());
    std::vector<std::uint32_t> copies(docs.size(), 0);
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const PagePick& pick = picks[i];
        if (pick.source >= docs.size()) return std::unexpected("没有文档");
        if (pick.page == 0 || pick.page > docs[pick.source].pages.size()) return std::unexpected("页码超出范围");
        if (pick.angle % 90 != 0) return std::unexpected("旋转角度必须是 90 的倍数");
        copy_of[i] = seen[{pick.source, pick.page}]++;
        copies[pick.source] = std::max(copies[pick.source], copy_of[i] + 1);
    }

    const bool one_copy_of_one = std::ranges::count_if(copies, [](std::uint32_t n) { return n > 0; }) == 1 &&
                                 std::ranges::all_of(copies, [](std::uint32_t n) { return n <= 1; });
    if (one_copy_of_one) {
        std::vector<std::size_t> positions;
        for (const PagePick& pick : picks) positions.push_back(pick.page - 1);
        return extract_and_turn(docs[picks.front().source], positions, picks);
    }

    // Merge inputs in source order (so the first document's title is the
    // merged file's), each copy after the one before it.
    std::vector<Document> inputs;
    std::vector<std::vector<std::size_t>> first_position(docs.size());
    std::size_t pages_so_far = 0;
    for (std::size_t s = 0; s < docs.size(); ++s) {
        for (std::uint32_t c = 0; c < copies[s]; ++c) {
            inputs.push_back(uncached_copy(docs[s]));
            if (c > 0) forget_outline(inputs.back());
            first_position[s].push_back(pages_so_far);
            pages_so_far += docs[s].pages.size();
        }
    }
    auto merged = merge_documents(inputs);
    if (!merged) return std::unexpected(std::move(merged.error()));
    inputs.clear();
    auto whole = open(std::move(merged->bytes));
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (whole->pages.size() != pages_so_far) return std::unexpected("页码超出范围");
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < picks.size(); ++i)
        positions.push_back(first_position[picks[i].source][copy_of[i]] + picks[i].page - 1);
    return extract_and_turn(*whole, positions, picks);
}

std::expected<std::vector<std::uint32_t>, std::string> parse_page_list(std::string_view text,
                                                                        std::uint32_t page_count) {
    std::vector<std::uint32_t> pages;
    std::string_view rest = text;
    while (true) {
        // A comma, ASCII or full-width (U+FF0C), ends a piece.
        const std::size_t ascii = rest.find(','), wide = rest.find("\xEF\xBC\x8C");
        const std::size_t comma = std::min(ascii, wide);
        const std::size_t separator = comma == wide && wide != std::string_view::npos ? 3 : 1;
        const std::string_view piece = trim(rest.substr(0, comma));
        const std::size_t dash = piece.find('-', 1);
        const auto first = page_number_text(piece.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : page_number_text(piece.substr(dash + 1));
        if (!first || !last) return std::unexpected("页码列表无效：" + std::string(piece));
        for (std::uint32_t page : {*first, *last})
            if (page == 0 || page > page_count) return std::unexpected("页码超出范围");
        const std::uint64_t span = *first <= *last ? *last - *first + 1 : *first - *last + 1;
        if (pages.size() + span > kMaxPageList) return std::unexpected("页码列表过长");
        for (std::uint64_t k = 0; k < span; ++k)
            pages.push_back(static_cast<std::uint32_t>(*first <= *last ? *first + k : *first - k));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + separator);
    }
    return pages;
}

}  // namespace zoror
