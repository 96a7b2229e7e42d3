// `zoror`: the engine operations from the command line, on files.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "operations.hpp"

namespace {

using zoror::Bytes;
using zoror::ByteView;

constexpr std::string_view version = "0.1.0";

constexpr std::string_view usage =
    "用法:\n"
    "  zoror parse FILE                       打印解析摘要 (JSON)\n"
    "  zoror render FILE PAGE SCALE -o OUT    将第 PAGE 页 (从 1 起) 按 SCALE 倍渲染为 PNG\n"
    "  zoror split FILE START END -o OUT      取第 START 到 END 页 (从 1 起, 含两端) 为新 PDF\n"
    "  zoror merge A.pdf B.pdf ... -o OUT     按顺序合并为一个 PDF\n"
    "  zoror --help | --version\n";

std::string os_error(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

std::expected<Bytes, std::string> read_file(const std::string& path) {
    auto fail = [] { return std::unexpected("无法读取文件: " + os_error({errno, std::generic_category()})); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    Bytes bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            auto error = fail();
            ::close(fd);
            return error;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return bytes;
}

// Written next to the target under a temporary name and renamed over it, so
// the target is either the whole output or untouched.
std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path temp = target;
    temp.replace_filename("." + target.filename().string() + ".tmp" + std::to_string(getpid()));
    auto fail = [&](std::error_code code) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected("无法写入文件: " + os_error(code));
    };
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return fail({errno, std::generic_category()});
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
                         std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    const int write_errno = errno;
    if (std::fclose(out) != 0 || !written) return fail({written ? errno : write_errno, std::generic_category()});
    std::error_code code;
    fs::rename(temp, target, code);
    if (code) return fail(code);
    return {};
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

struct Arguments {
    std::vector<std::string> operands;
    std::string output;  // after -o
};

std::optional<Arguments> split_arguments(int argc, char** argv) {
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-o") {
            if (i + 1 >= argc || !args.output.empty()) return std::nullopt;
            args.output = argv[++i];
        } else {
            args.operands.emplace_back(arg);
        }
    }
    return args;
}

int usage_error() {
    std::cerr << usage;
    return 2;
}

int report(const std::string& message) {
    std::cerr << message << '\n';
    return 1;
}

// Runs `operation` and writes its output to `output` (stdout when empty).
template <typename Operation>
int run(const std::string& output, Operation&& operation) {
    const std::expected<Bytes, std::string> outcome = operation();
    if (!outcome) return report(outcome.error());
    if (output.empty()) {
        std::cout.write(reinterpret_cast<const char*>(outcome->data()),
                        static_cast<std::streamsize>(outcome->size()));
        std::cout << '\n';
        return std::cout.flush() ? 0 : 1;
    }
    if (auto written = write_file(output, *outcome); !written) return report(written.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error();
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << usage;
        return 0;
    }
    if (command == "--version") {
        std::cout << version << '\n';
        return 0;
    }
    const auto args = split_arguments(argc, argv);
    if (!args) return usage_error();
    const auto& ops = args->operands;

    if (command == "parse" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::parse_summary(*file);
        });
    }
    if (command == "render" && ops.size() == 3 && !args->output.empty()) {
        std::uint32_t page = 0;
        double scale = 0;
        if (!parse_number(ops[1], page) || !parse_number(ops[2], scale)) return usage_error();
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            // Page 0 becomes index 4294967295, which is out of range like any other.
            return zoror::render_page_png(*file, page - 1, scale);
        });
    }
    if (command == "split" && ops.size() == 3 && !args->output.empty()) {
        std::uint32_t start = 0, end = 0;
        if (!parse_number(ops[1], start) || !parse_number(ops[2], end)) return usage_error();
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::split_file(*file, start, end);
        });
    }
    if (command == "merge" && !args->output.empty()) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            std::vector<Bytes> files;
            for (const auto& path : ops) {
                auto file = read_file(path);
                if (!file) return std::unexpected(std::move(file.error()));
                files.push_back(std::move(*file));
            }
            const std::vector<ByteView> views(files.begin(), files.end());
            return zoror::merge_files(views);
        });
    }
    return usage_error();
}
