// The file operations' system calls on Linux.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "native_io/platform.hpp"

namespace zoror::native_io {

// Carries out file work through Linux system calls and turns a failed call's errno into text that
// ends in the code, such as "No such file or directory (os error 2)". A small guard owns the
// descriptors opened here, so an early return still closes them. A new file is created
// exclusively, written in full and synced before success is reported; a later rename is only sure
// to outlast a crash after its folder is synced too. Mapping returns a view of a regular file but
// a copy of what a pipe or device delivers. The last functions supply a program's arguments,
// environment and own folder.
std::string os_error_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

namespace platform {
namespace {

// Closes the descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may accept fewer bytes than offered, so the loop resumes at `done` until nothing is
// left; a call interrupted by a signal is simply repeated. Empty input skips the loop but is still
// synced.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Without this, success would only mean that the bytes reached the page cache, and a late disk
    // error would go unseen.
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

const int kAlreadyExists = EEXIST;

std::expected<void, Failure> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            const std::string* mode_of) {
    // O_EXCL makes the existence check and the creation one step, so two processes cannot both
    // create the name.
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) return std::unexpected(Failure{errno, errno == EEXIST});
    struct stat old {};
    // The mode given to open is cut down by the umask, which fchmod ignores, so the old file's
    // bits are copied exactly. A read-only mode does no harm to the writes below, because the
    // descriptor is already open.
    if (mode_of && ::stat(mode_of->c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(file.fd, old.st_mode & 07777);
    auto written = write_all(file.fd, bytes);
    // Exchanging in -1 stops the guard from closing the same number again, which by then could
    // belong to another open file.
    const int closed = ::close(std::exchange(file.fd, -1));
    // A failed close counts as a failed write, but an earlier write error keeps its own code.
    if (written && closed != 0) written = std::unexpected(errno);
    if (!written) {
        ::unlink(path.c_str());
        return std::unexpected(Failure{written.error(), false});
    }
    return {};
}

std::expected<void, std::string> rename_replacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> rename_keeping(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These three codes mean that the flag is not supported, and only they lead to the fallback.
    // Others, EEXIST among them, are the real answer and are returned. The fallback cannot move
    // folders, since they take no hard links, and both names exist for a moment between link and
    // unlink.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(os_error_text(errno));
    // File systems that cannot rename so: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    ::unlink(from.c_str());
    return {};
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Because lstat looks at the link itself, a link whose target is gone still counts as an existing
// entry, while `size_of`, which follows links, fails on it.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void sync_folder(const std::string& folder) {
    Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

unsigned process_id() { return static_cast<unsigned>(::getpid()); }

std::expected<std::vector<std::uint8_t>, std::string> read_all(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(os_error_text(errno));
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    // The size is only a hint that saves reallocations. Pipes and many /proc files report 0, so
    // the loop below reads until the end whatever was reported.
    if (::fstat(file.fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

std::expected<std::shared_ptr<const MappedFile>, std::string> map(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error_text(errno));
    // Opening a folder for reading succeeds on Linux, so it has to be refused here by hand.
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) {
        auto bytes = read_all(path);
        if (!bytes) return std::unexpected(bytes.error());
        return std::make_shared<const MappedFile>(std::move(*bytes));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap rejects a length of zero, so an empty file becomes an empty object with no mapping
    // behind it.
    if (size == 0) return std::make_shared<const MappedFile>(nullptr, 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(os_error_text(errno));
    // The mapping outlives the descriptor, which the guard closes on return.
    return std::make_shared<const MappedFile>(static_cast<const std::uint8_t*>(mapped), size);
}

void unmap(const std::uint8_t* data, std::size_t size) { ::munmap(const_cast<std::uint8_t*>(data), size); }

std::expected<std::uint64_t, std::string> size_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::string> create_folders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(os_error_text(error));
    return {};
}

}  // namespace platform
}  // namespace zoror::native_io

#include <climits>
#include <cstdlib>

#include "native_io/process.hpp"

namespace zoror::native_io {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// An unset variable gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Follows the kernel's link to the running program, so the result does not depend on the working
// directory or on argv[0]; if the link cannot be read, the current folder stands in.
std::string executable_folder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

void prepare_standard_streams() {}

}  // namespace zoror::native_io
