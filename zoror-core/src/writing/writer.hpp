// The file writer used step by step: objects are appended in ascending
// number as they are produced, so a large output never needs a second copy
// of every object next to the file being built.
#pragma once

#include <map>
#include <string_view>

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

// A writer for compact files: non-stream objects are packed into
// Flate-compressed object streams and the cross-reference is a compressed
// stream too (PDF 1.5 and later). Objects may come in any order.
class PackedFileWriter {
public:
    // `first_spare` is above every object number the caller will add: the
    // writer numbers its object streams and the cross-reference stream from
    // there. `version` is the header's, as "1.5".
    PackedFileWriter(std::uint32_t first_spare, std::string_view version, std::size_t expected_size = 0);

    // A stream (or any object) written as an object of its own.
    void add_direct(std::uint32_t number, const Object& object);
    // A non-stream object, packed into the current object stream.
    void add_packed(std::uint32_t number, const Object& object);

    // `extra` entries (Info, ID) join Size and Root in the cross-reference
    // stream's dictionary; the writer is spent.
    Bytes finish(std::uint32_t root, const Dictionary& extra = {});

private:
    void flush_packed();

    struct Entry {
        std::uint8_t type = 0;  // 1 direct, 2 packed
        std::uint64_t field = 0;  // offset, or the object stream's number
        std::uint32_t index = 0;  // position inside the object stream
    };
    Bytes out_;
    std::map<std::uint32_t, Entry> entries_;
    std::uint32_t next_spare_;
    Bytes packed_header_, packed_body_;
    std::vector<std::uint32_t> packed_numbers_;
};

}  // namespace zoror
