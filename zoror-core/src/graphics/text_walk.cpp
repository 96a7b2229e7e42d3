// The walk for text, and what every walk shares: its budget, its decoded
// streams, marked content. Kept apart from the painter's operators, which
// run per pixel and per glyph.
#include <algorithm>

#include "codecs/filters.hpp"
#include "graphics/paint.hpp"
#include "graphics/render.hpp"
#include "syntax/text_string.hpp"

namespace zoror {

// Takes one unit from the budget shared by the whole walk, nested glyph streams included. With
// budget 1 the first call returns true and the second returns false. The stopped flag keeps the
// warning from being added again on later calls.
bool spend(ContentWalk& walk) {
    if (walk.budget > 0) {
        --walk.budget;
        return true;
    }
    if (!walk.stopped) walk.warnings.push_back("页面内容过于复杂，已停止绘制");
    walk.stopped = true;
    return false;
}

// Decodes a stream once per walk, keyed by its address, so a glyph procedure shown many times
// costs one decode. A failure leaves a null entry, so later calls return null without a new
// attempt. The bytes belong to walk.decoded; callers must not free them.
const Bytes* decoded_content(ContentWalk& walk, const Stream& stream) {
    auto [it, inserted] = walk.decoded.try_emplace(&stream);
    if (inserted) {
        auto bytes = decode_stream(stream.dict, stream.data);
        if (bytes) it->second = std::make_shared<const Bytes>(std::move(*bytes));
        else add_warning(walk.warnings, "内容流无法解码: " + bytes.error());
    }
    return it->second.get();
}

void Painter::begin_marked(const Operation& op) {
    if (walk.text == nullptr || glyph_depth > 0) return;
    const Dictionary* properties = &op.properties;
    if (!op.properties_name.empty()) properties = dict_of(doc, find_resource(doc, resources, "Properties", op.properties_name));
    const Object* actual = properties ? get(*properties, "ActualText") : nullptr;
    const Object* value = actual ? resolve_view(doc, *actual) : nullptr;
    const auto bytes = value ? as_string(*value) : std::nullopt;
    std::optional<std::u32string> text;
    // No ActualText leaves text unset, while a string that fails UTF-8 decoding becomes an empty
    // text. The mark is begun in both cases.
    if (bytes) text = decode_utf8(decode_text_string(ByteView(bytes->data(), bytes->size()))).value_or(U"");
    begin_marked_text(*walk.text, std::move(text));
}

std::vector<std::string> document_warnings(const Document& doc) {
    std::vector<std::string> out;
    if (doc.repaired) out.push_back("文件的交叉引用表已损坏，已按对象重建");
    if (doc.security && !doc.security->perms_match) out.push_back("加密字典的权限记录（Perms）与权限值（P）不符");
    return out;
}

// Runs the page's content with painting off and an empty canvas, so the glyphs gathered in
// collector are the result. A page index past the end returns just the document's warnings.
PageGlyphs collect_page_glyphs(Document& doc, std::size_t page_index) {
    PageGlyphs out;
    out.warnings = document_warnings(doc);
    if (page_index >= doc.pages.size()) return out;
    const Page& page = page_at(doc, page_index);
    const PageGeometry geometry = page_geometry(page, 1);
    out.width = geometry.width, out.height = geometry.height;
    Canvas none;
    GraphicsState state;
    state.ctm = geometry.to_device;
    TextCollector collector;
    collector.page = Box{0, 0, out.width, out.height};
    ContentWalk walk;
    walk.paint = false;
    walk.text = &collector;
    Painter painter{doc, none, dict_of(doc, &page.resources), geometry.to_device, state, 0, walk};
    run_page_content(doc, page, painter);
    out.glyphs = std::move(collector.glyphs);
    for (std::string& w : walk.warnings) add_warning(out.warnings, std::move(w));
    return out;
}

}  // namespace zoror
