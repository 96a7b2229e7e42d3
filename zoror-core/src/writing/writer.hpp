// The file writer used step by step: objects are appended in ascending
// number as they are produced, so a large output never needs a second copy
// of every object next to the file being built.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

class FileWriter {
public:
    // `expected_size` only sizes the buffer up front.
    explicit FileWriter(std::size_t expected_size = 0);

    // Numbers must be added in ascending order, each at most once.
    void add(std::uint32_t number, const Object& object);

    // Cross-reference table, trailer and startxref; the writer is spent.
    // `extra` entries (Encrypt, ID, Info) join Size and Root in the trailer.
    Bytes finish(std::uint32_t root, const Dictionary& extra = {});

private:
    Bytes out_;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets_;  // ascending
};

}  // namespace zoror
