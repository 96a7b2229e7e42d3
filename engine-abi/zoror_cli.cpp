// `zoror`: the engine operations from the command line, on files.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "operations.hpp"

namespace {

using zoror::Bytes;
using zoror::ByteView;

constexpr std::string_view version = "0.1.0";

constexpr std::string_view usage =
    "用法:\n"
    "  zoror parse FILE                       打印解析摘要 (JSON)\n"
    "  zoror info FILE                        打印文档摘要 (JSON, 不含页面文本)\n"
    "  zoror text FILE PAGE                   打印第 PAGE 页 (从 1 起) 的文本\n"
    "  zoror render FILE PAGE SCALE -o OUT    将第 PAGE 页 (从 1 起) 按 SCALE 倍渲染为 PNG\n"
    "  zoror split FILE START END -o OUT      取第 START 到 END 页 (从 1 起, 含两端) 为新 PDF\n"
    "  zoror merge A.pdf B.pdf ... -o OUT     按顺序合并为一个 PDF\n"
    "  zoror --help | --version\n";

// The desktop host's file helpers: the same whole-file read and the same
// all-or-nothing replacement (temporary file beside the target, renamed over
// it only once every byte is on disk).
std::expected<Bytes, std::string> read_file(const std::string& path) {
    auto bytes = zoror::host::read_whole_file(path);
    if (!bytes) return std::unexpected("无法读取文件: " + bytes.error());
    return std::move(*bytes);
}

std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes) {
    auto written = zoror::host::replace_file(path, bytes);
    if (!written) return std::unexpected("无法写入文件: " + written.error());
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
    // A document opened once and asked page by page, as the page's reader does.
    if (command == "info" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document(*file);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return zoror::document_summary(*doc);
        });
    }
    if (command == "text" && ops.size() == 2 && args->output.empty()) {
        std::uint32_t page = 0;
        if (!parse_number(ops[1], page)) return usage_error();
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document(*file);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return zoror::page_text_bytes(*doc, page - 1);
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
