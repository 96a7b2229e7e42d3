#include "writing/rewrite.hpp"

namespace zoror {

namespace {

bool is_container(const Object& object) {
    const Object* type = get(object, "Type");
    const auto name = type ? as_name(*type) : std::nullopt;
    return std::holds_alternative<Stream>(object.value()) && (name == "XRef" || name == "ObjStm");
}

}  // namespace

std::optional<std::uint32_t> reference_number(const Object* entry) {
    const auto* ref = entry ? std::get_if<ObjectRef>(&entry->value()) : nullptr;
    return ref ? std::optional(ref->number) : std::nullopt;
}

std::uint32_t copy_every_object(Document& doc, FileWriter& writer, const ObjectChange& change) {
    // Object 0 is never in use, so 0 stands for "no Encrypt dictionary".
    const std::uint32_t old_encrypt =
        doc.security && doc.security->dictionary ? doc.security->dictionary->number : 0;
    // Taken before fetching: a fetch may rebuild a damaged file's table.
    std::vector<std::uint32_t> numbers;
    numbers.reserve(doc.xref.size());
    for (const auto& entry : doc.xref) numbers.push_back(entry.first);
    std::uint32_t last = 0;
    for (const std::uint32_t number : numbers) {
        if (number == old_encrypt && number != 0) continue;
        const Object* source = object_view(doc, number, 0);
        if (!source || is_container(*source)) continue;
        Object copy = *source;
        doc.cache.erase(ObjectRef{number, 0});  // keeps one copy of the file in memory, not two
        change(number, copy);
        writer.add(number, copy);
        last = number;
    }
    return last;
}

}  // namespace zoror
