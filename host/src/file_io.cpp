#include "file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>

namespace zoror::host {
namespace {

// Closes the descriptor and, unless released, removes the file it was made for.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

std::string temp_name_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the chained form.
    std::string name = ".";
    name.append(target.filename().string());
    name.append(".part-").append(std::to_string(::getpid()));
    name.append("-").append(std::to_string(seed));
    name.append("-").append(std::to_string(counter++));
    return (target.parent_path() / name).string();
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
    TempFile guard{.path = {}, .fd = fd, .keep = true};
    std::vector<std::uint8_t> bytes;
    struct stat info {};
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
    if (!S_ISREG(info.st_mode)) {
        auto bytes = read_whole_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        return std::make_shared<const MappedFile>(std::move(*bytes));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return std::make_shared<const MappedFile>(nullptr, 0);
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
    for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
        std::string name = temp_name_beside(target);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.path = std::move(name);
            temp.fd = fd;
        } else if (errno != EEXIST) {
            return std::unexpected(os_error_text(errno));
        }
    }
    if (temp.fd < 0) return std::unexpected(os_error_text(EEXIST));

    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(temp.fd, old.st_mode & 07777);

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(temp.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd) != 0) return std::unexpected(os_error_text(errno));
    int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
    temp.keep = true;
    return {};
}

}  // namespace zoror::host
