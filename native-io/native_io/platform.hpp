// The few system calls the file operations are built from; one source file
// per system implements them (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "native_io/files.hpp"

namespace zoror::native_io::platform {

// The system's code for a name that is taken.
extern const int kAlreadyExists;

struct Failure {
    int code = 0;
    bool already_exists = false;  // the name was taken
};

// Creates `path` only if no entry has that name, writes every byte, puts them
// on disk and closes it. On a failure after creating it, removes it again.
// With `mode_of` naming an existing file, the new one takes its permissions.
std::expected<void, Failure> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            const std::string* mode_of);

// Renames over `to` (a file is replaced, a folder is not).
std::expected<void, std::string> rename_replacing(const std::string& from, const std::string& to);
// Renames unless `to` exists in any form.
std::expected<void, std::string> rename_keeping(const std::string& from, const std::string& to);
void remove_file(const std::string& path);
bool is_folder(const std::string& path);  // not following a link
// The new names survive a crash once the folder itself is on disk.
void sync_folder(const std::string& folder);
unsigned process_id();

std::expected<std::vector<std::uint8_t>, std::string> read_all(const std::string& path);
std::expected<std::shared_ptr<const MappedFile>, std::string> map(const std::string& path);
void unmap(const std::uint8_t* data, std::size_t size);
std::expected<std::uint64_t, std::string> size_of(const std::string& path);
bool exists(const std::string& path);
std::expected<void, std::string> create_folders(const std::string& path);

}  // namespace zoror::native_io::platform
