/*
 * Reads, maps and writes whole files, leaving the system calls to the platform functions and
 * keeping the rules about names, order and cleanup here. Paths travel as UTF-8 strings and become
 * std::filesystem::path only to be joined or taken apart. Writing goes through temporary files in
 * the target's own folder that are then renamed into place. For a set of files, names are checked
 * first, then all contents are written, then the renames are made; TempFile and Placement clean up
 * or roll back in their destructors when a step fails.
 */
#include "native_io/files.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <random>
#include <set>
#include <utility>

#include "native_io/platform.hpp"

namespace zoror::native_io {
namespace {

// A temporary file that is removed again unless released.
struct TempFile {
    std::string path;
    // Set once the file has been renamed into place and there is nothing left to remove.
    bool keep = false;
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!keep && !path.empty()) platform::remove_file(path);
    }
};

// Gives a new name on each call: the seed is fixed for the process, while the atomic counter
// separates calls, also between threads. For "out/a.pdf" with process 4242, seed 77 and counter 0
// the result is "out/.a.pdf.part-4242-77-0". Staying in the same folder lets the later rename work
// within one file system.
std::string temp_name_beside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const std::filesystem::path path = to_path(target);
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the chained form.
    std::string name = ".";
    name.append(to_utf8(path.filename()));
    name.append(".part-").append(std::to_string(platform::process_id()));
    name.append("-").append(std::to_string(seed));
    name.append("-").append(std::to_string(counter++));
    return to_utf8(path.parent_path() / to_path(name));
}

// Writes the bytes into a fresh file beside target, never opening an existing one.
std::expected<void, std::string> write_temp_beside(const std::string& target, std::span<const std::uint8_t> bytes,
                                                   const std::string* mode_of, TempFile& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name_beside(target);
        auto written = platform::write_new_file(name, bytes, mode_of);
        if (written) {
            // Set only after a successful write. After a name clash the file belongs to someone
            // else, and an empty path keeps the destructor from deleting it.
            temp.path = std::move(name);
            return {};
        }
        // Only a name clash is worth another attempt with the next counter value; other errors end
        // the loop at once.
        if (!written.error().already_exists) return std::unexpected(os_error_text(written.error().code));
    }
    return std::unexpected(os_error_text(platform::kAlreadyExists));
}

// The files a set has put in place so far, and what each replaced, so a
// failure midway can restore the folder.
class Placement {
public:
    // Rolling back is the default: unless commit has emptied the list, leaving the scope restores
    // the folder.
    ~Placement() { undo(); }

    std::expected<void, std::string> add_new(const std::string& temp, const std::string& target) {
        if (auto placed = platform::rename_keeping(temp, target); !placed) return placed;
        // Recorded only after the rename succeeded, so undo cannot delete a file that this set did
        // not place.
        placed_.push_back({target, {}});
        return {};
    }

    std::expected<void, std::string> add_replacing(const std::string& temp, const std::string& target) {
        std::string backup;
        // A folder is never moved aside: renaming over it fails below.
        if (platform::exists(target) && !platform::is_folder(target)) {
            backup = temp_name_beside(target);
            if (auto moved = platform::rename_keeping(target, backup); !moved) return moved;
        }
        if (auto placed = platform::rename_replacing(temp, target); !placed) {
            // This target is not in placed_ yet, so undo would not know of its backup; the old
            // file has to be put back here.
            if (!backup.empty()) (void)platform::rename_replacing(backup, target);
            return placed;
        }
        placed_.push_back({target, std::move(backup)});
        return {};
    }

    void undo() {
        // Goes backwards, so the latest change is undone first. Clearing the list afterwards makes
        // a second call, such as the destructor's, do nothing.
        for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
            if (it->backup.empty()) platform::remove_file(it->target);
            else (void)platform::rename_replacing(it->backup, it->target);
        }
        placed_.clear();
    }

    // Gives up the way back: the backups are deleted, and the emptied list leaves the destructor
    // nothing to undo.
    void commit() {
        for (const auto& file : placed_)
            if (!file.backup.empty()) platform::remove_file(file.backup);
        placed_.clear();
    }

private:
    struct Placed {
        std::string target;
        std::string backup;  // empty when nothing was there
    };
    std::vector<Placed> placed_;
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with a superscript digit), alone
// or before an extension.
bool is_device_name(std::string_view name) {
    // Only the part before the first dot counts, without trailing spaces: "com1 .tar.gz" gives
    // "COM1" and is refused, while "COM10" passes because two digits remain after "COM".
    std::string stem;
    for (char c : name.substr(0, name.find('.'))) stem += ascii_upper(c);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
    const std::string_view digit = std::string_view(stem).substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows compares names without regard to letter case.
std::string comparison_key(std::string_view name, NameRules rules) {
    std::string key(name);
    if (rules == NameRules::windows) std::ranges::transform(key, key.begin(), ascii_upper);
    return key;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
#ifdef _WIN32
    if (error.category() == std::system_category()) return os_error_text(error.value());
#endif
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::filesystem::path to_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string join_path(std::string_view folder, std::string_view name) {
    return to_utf8(to_path(folder) / to_path(name));
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
    return platform::read_all(path);
}

MappedFile::~MappedFile() {
    // A file held as a copy has a null data_, so there is nothing to unmap.
    if (data_ && size_ != 0) platform::unmap(data_, size_);
}

std::expected<std::shared_ptr<const MappedFile>, std::string> map_file(const std::string& path) {
    return platform::map(path);
}

std::expected<std::uint64_t, std::string> file_size_of(const std::string& path) { return platform::size_of(path); }

bool entry_exists(const std::string& path) { return platform::exists(path); }

std::expected<void, std::string> create_folders(const std::string& path) { return platform::create_folders(path); }

std::expected<void, std::string> replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    TempFile temp;
    // A replaced file keeps its permissions.
    if (auto written = write_temp_beside(path, bytes, &path, temp); !written) return written;
    if (auto placed = platform::rename_replacing(temp.path, path); !placed) return placed;
    temp.keep = true;
    return {};
}

bool is_plain_file_name(std::string_view name, NameRules rules) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 makes the NUL part of the searched set; without it the text would end
    // before it.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    if (rules == NameRules::posix) return true;
    const bool forbidden = std::ranges::any_of(name, [](char c) {
        // Without the cast, bytes of non-ASCII UTF-8 text could be negative as char and be taken
        // for control characters.
        return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos;
    });
    return !forbidden && name.back() != '.' && name.back() != ' ' && !is_device_name(name);
}

std::expected<void, std::string> check_file_names(std::span<const std::string> names, NameRules rules) {
    std::set<std::string> seen;
    for (const auto& name : names) {
        if (!is_plain_file_name(name, rules)) return std::unexpected("文件名无效: " + name);
        if (!seen.insert(comparison_key(name, rules)).second) return std::unexpected("文件名重复: " + name);
    }
    return {};
}

std::expected<void, std::string> write_files_into(const std::string& folder,
                                                  std::span<const NamedBytes> files, Existing existing) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    if (auto checked = check_file_names(names); !checked) return checked;
    // Every file is on disk under a temporary name before any is put in place.
    std::list<TempFile> temps;
    for (const auto& file : files) {
        // A list, because TempFile can be neither copied nor moved, which a growing vector would
        // require.
        TempFile& temp = temps.emplace_back();
        if (auto written = write_temp_beside(join_path(folder, file.name), file.bytes, nullptr, temp); !written)
            return std::unexpected(file.name + ": " + written.error());
    }
    // Declared after temps and so destroyed before them: any rollback runs ahead of the removal of
    // unused temporary files.
    Placement placement;
    auto temp = temps.begin();
    for (const auto& file : files) {
        const std::string target = join_path(folder, file.name);
        auto placed = existing == Existing::refuse ? placement.add_new(temp->path, target)
                                                   : placement.add_replacing(temp->path, target);
        if (!placed) {
            placement.undo();
            return std::unexpected(file.name + ": " + placed.error());
        }
        temp->keep = true;
        ++temp;
    }
    // Reached only when every file is in place; until then the backups are still needed.
    placement.commit();
    platform::sync_folder(folder);
    return {};
}

}  // namespace zoror::native_io
