// Native file I/O shared by the desktop host and the `zoror` tool on Linux
// and Windows. Paths are UTF-8 text everywhere; on Windows they become
// UTF-16 only at the system call, with the long-path form where needed.
// Failures are the system's text for the error followed by
// " (os error {code})".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zoror::native_io {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// UTF-8 text <-> std::filesystem::path, never through a narrow code page.
std::filesystem::path to_path(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& path);
// folder + separator + name.
std::string join_path(std::string_view folder, std::string_view name);

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path);

// A file mapped read-only: its bytes are paged in as they are read instead of
// being copied. They stay valid while the mapping lives. A file that changes
// size meanwhile is the caller's risk, as with any mapping.
class MappedFile {
public:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // What cannot be mapped (a pipe, say) is held as read instead.
    explicit MappedFile(std::vector<std::uint8_t> copy)
        : data_(nullptr), size_(0), copy_(std::move(copy)) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> bytes() const { return data_ ? std::span(data_, size_) : std::span(copy_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::vector<std::uint8_t> copy_;
};
std::expected<std::shared_ptr<const MappedFile>, std::string> map_file(const std::string& path);

// Size of the file at path as the file system reports it.
std::expected<std::uint64_t, std::string> file_size_of(const std::string& path);

// True when anything (a file, a folder, even a dangling link) has the name.
bool entry_exists(const std::string& path);

// Creates the folder and any missing parents; an existing folder is fine.
std::expected<void, std::string> create_folders(const std::string& path);

// Writes into a fresh file beside path and renames it over path once every
// byte is on disk, so a failed write leaves no partial file and the old
// content intact. The folder must exist.
std::expected<void, std::string> replace_file(const std::string& path,
                                              std::span<const std::uint8_t> bytes);

// One file of a set written into a folder: a plain name, no path.
struct NamedBytes {
    std::string name;
    std::span<const std::uint8_t> bytes;
};

enum class Existing { refuse, replace };

// Writes every file into `folder` as one operation: each goes to a fresh
// temporary name there first, and only when all are on disk are they renamed
// into place. On any failure nothing new is left in the folder and replaced
// files are back as they were; the failure names the file it concerns.
// With Existing::refuse a name already taken fails the whole set.
std::expected<void, std::string> write_files_into(const std::string& folder,
                                                  std::span<const NamedBytes> files, Existing existing);

// Which names stay one plain file inside their folder. Both systems: not
// empty, no "/", "\\" or NUL, not "." or "..". Windows adds: no ":", "*",
// "?", "\"", "<", ">", "|" or control character, no trailing dot or space,
// and none of the device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or
// without an extension, in any letter case.
enum class NameRules { posix, windows };
#ifdef _WIN32
inline constexpr NameRules kNativeNameRules = NameRules::windows;
#else
inline constexpr NameRules kNativeNameRules = NameRules::posix;
#endif
bool is_plain_file_name(std::string_view name, NameRules rules = kNativeNameRules);

// Every name is plain (above) and none repeats:
// "文件名无效: {name}" / "文件名重复: {name}".
std::expected<void, std::string> check_file_names(std::span<const std::string> names,
                                                  NameRules rules = kNativeNameRules);

}  // namespace zoror::native_io
