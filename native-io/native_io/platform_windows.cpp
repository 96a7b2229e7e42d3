// The file operations' system calls on Windows: UTF-8 paths become UTF-16 at
// each call, in the long-path form ("\\?\") when they are too long for the
// plain one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

#include "native_io/platform.hpp"
#include "native_io/wide.hpp"

namespace zoror::native_io {

// Carries out file work through the wide-character Windows calls, converting UTF-8 names on the
// way in and text on the way out. Paths handed to the system go through `api_path`, which adds the
// long-path prefix when needed. Failures are read from GetLastError straight after the failing
// call and become text with the code at the end: "Access is denied.", for example, gains " (os
// error 5)" once its line end is trimmed. Writes and renames both ask for write-through, which is
// why syncing a folder has nothing left to do. The last functions supply UTF-8 arguments,
// environment and program folder, and set up the output streams.
std::string os_error_text(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : L"Unknown error";
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return utf8_of(message) + " (os error " + std::to_string(code) + ")";
}

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminator is counted, and empty input returns early
// because the system call treats a length of zero as an error.
std::wstring wide_of(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring api_path(std::string_view utf8) {
    std::wstring path = wide_of(utf8);
    // A path that already has the prefix is passed on untouched, so converting twice does not add
    // a second one.
    if (path.starts_with(L"\\\\?\\")) return path;
    // With no buffer the call returns the size including the terminator; with a large enough
    // buffer it returns the length without it. That is why a second result of `needed` or more
    // means that the path did not fit, and the input is returned instead.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    // Below this length every call takes the plain form, which also keeps
    // the system's own treatment of device names.
    if (full.size() < MAX_PATH - 12) return path;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace platform {
namespace {

// Owns one handle and closes it on scope exit. Both empty values are checked because CreateFileW
// reports failure with INVALID_HANDLE_VALUE and CreateFileMappingW with null.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
    }
    bool valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// Must be called before any other system call can overwrite the thread's error code. Used in a
// return statement, it runs before the guards close their handles.
std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(static_cast<int>(GetLastError()))); }

HANDLE open_for_reading(const std::string& path) {
    // Sharing read, write and delete lets others write, rename or delete the file while it is open
    // here.
    return CreateFileW(api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::expected<void, int> write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB; 2.5
        // GiB takes at least three calls. The span then moves on by what was really written.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(static_cast<int>(GetLastError()));
        bytes = bytes.subspan(written);
    }
    if (!FlushFileBuffers(file)) return std::unexpected(static_cast<int>(GetLastError()));
    return {};
}

std::expected<void, std::string> move_file(const std::string& from, const std::string& to, DWORD flags) {
    if (!MoveFileExW(api_path(from).c_str(), api_path(to).c_str(), flags | MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
}

}  // namespace

const int kAlreadyExists = ERROR_FILE_EXISTS;

// The third argument is ignored: permissions are not copied from an existing file on this system.
std::expected<void, Failure> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            const std::string*) {
    // CREATE_NEW fails if the name is taken, and the share mode of 0 keeps others from opening the
    // file until it is complete.
    Handle file{CreateFileW(api_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr)};
    if (!file.valid()) {
        const auto code = static_cast<int>(GetLastError());
        return std::unexpected(Failure{code, code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS});
    }
    auto written = write_all(file.value, bytes);
    // The handle has to be closed before the DeleteFileW below, since it was opened without delete
    // sharing. Exchanging in the invalid value keeps the guard from closing it twice.
    const bool closed = CloseHandle(std::exchange(file.value, INVALID_HANDLE_VALUE));
    if (written && !closed) written = std::unexpected(static_cast<int>(GetLastError()));
    if (!written) {
        DeleteFileW(api_path(path).c_str());
        return std::unexpected(Failure{written.error(), false});
    }
    return {};
}

std::expected<void, std::string> rename_replacing(const std::string& from, const std::string& to) {
    return move_file(from, to, MOVEFILE_REPLACE_EXISTING);
}

// With no replace flag, the move itself fails when the target exists, so no separate check is
// needed that another process could slip past.
std::expected<void, std::string> rename_keeping(const std::string& from, const std::string& to) {
    return move_file(from, to, 0);
}

void remove_file(const std::string& path) { DeleteFileW(api_path(path).c_str()); }

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(api_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) { return GetFileAttributesW(api_path(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Renames with write-through are on disk when they return.
void sync_folder(const std::string&) {}

unsigned process_id() { return static_cast<unsigned>(GetCurrentProcessId()); }

std::expected<std::vector<std::uint8_t>, std::string> read_all(const std::string& path) {
    Handle file{open_for_reading(path)};
    if (!file.valid()) return last_error();
    std::vector<std::uint8_t> bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.value, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.value, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe's writer has finished
            return last_error();
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return bytes;
}

std::expected<std::shared_ptr<const MappedFile>, std::string> map(const std::string& path) {
    Handle file{open_for_reading(path)};
    if (!file.valid()) return last_error();
    // Pipes and consoles cannot be mapped, so their bytes are read into memory instead.
    if (GetFileType(file.value) != FILE_TYPE_DISK) {
        auto bytes = read_all(path);
        if (!bytes) return std::unexpected(bytes.error());
        return std::make_shared<const MappedFile>(std::move(*bytes));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.value, &size)) return last_error();
    // CreateFileMappingW fails on an empty file, so that case gets an object without a view.
    if (size.QuadPart == 0) return std::make_shared<const MappedFile>(nullptr, 0);
    // The view keeps the mapping alive once both handles are closed.
    Handle mapping{CreateFileMappingW(file.value, nullptr, PAGE_READONLY, 0, 0, nullptr)};
    if (!mapping.valid()) return last_error();
    const void* view = MapViewOfFile(mapping.value, FILE_MAP_READ, 0, 0, 0);
    if (!view) return last_error();
    return std::make_shared<const MappedFile>(static_cast<const std::uint8_t*>(view),
                                              static_cast<std::size_t>(size.QuadPart));
}

void unmap(const std::uint8_t* data, std::size_t) { UnmapViewOfFile(data); }

std::expected<std::uint64_t, std::string> size_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &data)) return last_error();
    // The high half is widened before the shift, which would otherwise overflow 32 bits. High 1
    // and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::expected<void, std::string> create_folders(const std::string& path) {
    if (is_folder(path)) return {};
    const std::string parent = to_utf8(to_path(path).parent_path());
    // Parents are made first, by recursion. A root can be its own parent, and the comparison ends
    // the recursion there.
    if (!parent.empty() && parent != path)
        if (auto made = create_folders(parent); !made) return made;
    // Another process may create the folder between the check at the top and this call, which
    // still counts as success. A file of that name does not, hence the second `is_folder`.
    if (CreateDirectoryW(api_path(path).c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path)))
        return {};
    return last_error();
}

}  // namespace platform
}  // namespace zoror::native_io

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "native_io/process.hpp"

namespace zoror::native_io {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
    // The array and its strings are one block, so a single LocalFree releases them all.
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> environment_text(const char* name) {
    const wchar_t* value = _wgetenv(wide_of(name).c_str());
    if (!value) return std::nullopt;
    return utf8_of(value);
}

std::string executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return ".";
        // A result equal to the buffer size means that the path was cut off, so the buffer doubles
        // (260, 520, 1040) until there is room to spare.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return to_utf8(to_path(utf8_of(path)).parent_path());
}

void prepare_standard_streams() {
    // In text mode each "\n" would go out as "\r\n", which would damage binary output and change
    // its length.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace zoror::native_io
