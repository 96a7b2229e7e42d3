// Writing a whole document again under its own object numbers.
#pragma once

#include <functional>

#include "file/document.hpp"
#include "writing/writer.hpp"

namespace zoror {

// Adds every object the document holds, decrypted, under its own number and
// in ascending order. Containers of cross-reference and object streams and
// the document's own Encrypt dictionary are left out: the objects they hold
// are written one by one and the copy is not encrypted. `change` sees each
// copy before it is written. Returns the highest number written (0: none).
using ObjectChange = std::function<void(std::uint32_t number, Object& copy)>;
std::uint32_t copy_every_object(Document& doc, FileWriter& writer, const ObjectChange& change);

// The object number a trailer or dictionary entry refers to, if it is a reference.
std::optional<std::uint32_t> reference_number(const Object* entry);

}  // namespace zoror
