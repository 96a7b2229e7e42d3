/*
 * Reads, maps and writes files through POSIX calls, reporting failures as text. Writing goes
 * through a temporary file in the target's own folder, which is filled, synced and closed before a
 * rename gives it the final name, so a failure while writing leaves the old file untouched.
 * write_files_into does this for a whole set: it first writes all temporaries, then places them
 * one by one through Placement, which can take back what it has placed until commit is called.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <list>
#include <random>
#include <set>
#include <utility>

namespace zoror::host {
namespace {

// Closes the descriptor and, unless released, removes the file it was made for.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    // Every early return relies on this cleanup. Code that has renamed the file away sets keep,
    // and code that has closed the descriptor sets fd back to -1.
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

std::string temp_name_beside(const std::filesystem::path& target) {
    // The process id and seed tell processes apart, and the atomic counter tells calls and threads
    // within one process apart.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the chained form.
    std::string name = ".";
    name.append(target.filename().string());
    name.append(".part-").append(std::to_string(::getpid()));
    name.append("-").append(std::to_string(seed));
    name.append("-").append(std::to_string(counter++));
    // The name stays in the target's folder because rename cannot cross file systems. For
    // "/out/a.pdf" the result looks like "/out/.a.pdf.part-4711-99-0".
    return (target.parent_path() / name).string();
}

// Creates a fresh file beside target, never opening an existing one.
std::expected<void, std::string> open_temp_beside(const std::filesystem::path& target, TempFile& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name_beside(target);
        // O_EXCL makes the open fail with EEXIST if the name is taken, even by a link; the loop
        // then tries the next counter value. The umask narrows 0666.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.path = std::move(name);
            temp.fd = fd;
            return {};
        }
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

// Writes every byte, syncs them to disk and closes the descriptor.
std::expected<void, std::string> write_and_close(TempFile& temp, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
        // remaining 6 from offset 4.
        ssize_t n = ::write(temp.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd) != 0) return std::unexpected(os_error_text(errno));
    // The descriptor is given up before close, so the destructor does not close the same number
    // again, even when close reports an error.
    int fd = std::exchange(temp.fd, -1);
    if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

// Renames from to to unless to exists (in any form, even a dangling link).
std::expected<void, std::string> rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These three codes mean that the flag is not supported here. Any other, such as EEXIST for a
    // taken name, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(os_error_text(errno));
    // File systems that cannot rename so: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    ::unlink(from.c_str());
    return {};
}

// The files a set has put in place so far, and what each replaced, so a
// failure midway can restore the folder.
class Placement {
public:
    // Leaving the scope without commit rolls the set back; after commit or undo the list is empty
    // and this does nothing.
    ~Placement() { undo(); }

    std::expected<void, std::string> add_new(const std::string& temp, const std::string& target) {
        if (auto placed = rename_without_replacing(temp, target); !placed) return placed;
        placed_.push_back({target, {}});
        return {};
    }

    std::expected<void, std::string> add_replacing(const std::string& temp, const std::string& target) {
        struct stat old {};
        std::string backup;
        // A folder is never moved aside: renaming over it fails below.
        if (::lstat(target.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) {
            // The old entry is moved aside, not deleted, so that undo can bring it back. The move
            // refuses to overwrite, so a backup cannot destroy another file.
            backup = temp_name_beside(std::filesystem::path(target));
            if (auto moved = rename_without_replacing(target, backup); !moved) return moved;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            // errno is saved first because the rename that restores the backup may change it.
            const int error = errno;
            if (!backup.empty()) ::rename(backup.c_str(), target.c_str());
            return std::unexpected(os_error_text(error));
        }
        placed_.push_back({target, std::move(backup)});
        return {};
    }

    void undo() {
        for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
            // Without a backup the name was free before, so removing the file restores that state;
            // otherwise the rename puts the old entry back over the new one.
            if (it->backup.empty()) ::unlink(it->target.c_str());
            else ::rename(it->backup.c_str(), it->target.c_str());
        }
        placed_.clear();
    }

    void commit() {
        // From here on the old contents are gone, so this runs only once the whole set is in
        // place.
        for (const auto& file : placed_)
            if (!file.backup.empty()) ::unlink(file.backup.c_str());
        placed_.clear();
    }

private:
    struct Placed {
        std::string target;
        std::string backup;  // empty when nothing was there
    };
    std::vector<Placed> placed_;
};

// The new names survive a crash once the folder itself is on disk.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string os_error_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // With an empty path and keep set, the guard only closes the descriptor on each way out.
    TempFile guard{.path = {}, .fd = fd, .keep = true};
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    // The size is only a hint to avoid regrowth. The loop reads until read returns 0, so a file
    // that grows, or reports size 0, is still read to its end.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

MappedFile::~MappedFile() {
    if (data_ && size_ != 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<std::shared_ptr<const MappedFile>, std::string> map_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    TempFile guard{.path = {}, .fd = fd, .keep = true};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
    // Pipes and devices have no dependable size to map, so their bytes are read into memory
    // instead.
    if (!S_ISREG(info.st_mode)) {
        auto bytes = read_whole_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        return std::make_shared<const MappedFile>(std::move(*bytes));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file becomes an empty object without a mapping.
    if (size == 0) return std::make_shared<const MappedFile>(nullptr, 0);
    // The mapping outlives the descriptor, which the guard closes on return.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(os_error_text(errno));
    return std::make_shared<const MappedFile>(static_cast<const std::uint8_t*>(map), size);
}

std::expected<std::uint64_t, std::string> file_size_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::string> replace_file(const std::string& path,
                                              std::span<const std::uint8_t> bytes) {
    const std::filesystem::path target(path);
    TempFile temp;
    if (auto opened = open_temp_beside(target, temp); !opened) return opened;
    // A replaced file keeps its permissions.
    struct stat old {};
    // This comes before the contents are written, so the new file already has the old mode when it
    // takes the name.
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(temp.fd, old.st_mode & 07777);
    if (auto written = write_and_close(temp, bytes); !written) return written;
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
    temp.keep = true;
    return {};
}

std::expected<void, std::string> check_file_names(std::span<const std::string> names) {
    std::set<std::string_view> seen;
    for (const auto& name : names) {
        // The length 3 is given explicitly so that the zero byte belongs to the searched set; a
        // plain literal would end before it.
        const bool plain = !name.empty() && name != "." && name != ".." &&
                           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
        if (!plain) return std::unexpected("文件名无效: " + name);
        // Names are compared byte for byte. Two equal ones would make the second file collide with
        // the first within the same set.
        if (!seen.insert(name).second) return std::unexpected("文件名重复: " + name);
    }
    return {};
}

std::expected<void, std::string> write_files_into(const std::string& folder,
                                                  std::span<const NamedBytes> files, Existing existing) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    if (auto checked = check_file_names(names); !checked) return checked;
    const std::filesystem::path base(folder);
    // Every file is on disk under a temporary name before any is put in place.
    std::list<TempFile> temps;
    for (const auto& file : files) {
        // A list never moves its elements. A growing vector would copy them, and destroying the
        // old copies would close the descriptors and unlink the files.
        TempFile& temp = temps.emplace_back();
        auto written = open_temp_beside(base / file.name, temp);
        if (written) written = write_and_close(temp, file.bytes);
        if (!written) return std::unexpected(file.name + ": " + written.error());
    }
    Placement placement;
    auto temp = temps.begin();
    for (const auto& file : files) {
        const std::string target = (base / file.name).string();
        auto placed = existing == Existing::refuse ? placement.add_new(temp->path, target)
                                                   : placement.add_replacing(temp->path, target);
        // If the second of three files fails, undo takes back the first, and the second and third
        // temporaries are removed by their own destructors.
        if (!placed) {
            placement.undo();
            return std::unexpected(file.name + ": " + placed.error());
        }
        // The temporary name is gone after the rename, so there is nothing left to unlink.
        temp->keep = true;
        ++temp;
    }
    placement.commit();
    sync_folder(folder);
    return {};
}

}  // namespace zoror::host
