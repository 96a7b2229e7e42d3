// Whole-file reading and all-or-nothing file replacement. Failures are the
// system's text for the error followed by " (os error {code})".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zoror::host {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path);

// Size of the file at path as the file system reports it.
std::expected<std::uint64_t, std::string> file_size_of(const std::string& path);

// Writes into a fresh file beside path and renames it over path once every
// byte is on disk, so a failed write leaves no partial file and the old
// content intact. The folder must exist.
std::expected<void, std::string> replace_file(const std::string& path,
                                              std::span<const std::uint8_t> bytes);

}  // namespace zoror::host
