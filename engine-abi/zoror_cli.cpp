// `zoror`: the engine operations from the command line, on files.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "operations.hpp"
#include "fonts/substitute.hpp"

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
    "  zoror merge A.pdf B.pdf ... -o OUT [--file-bookmarks]\n"
    "                                         按顺序合并为一个 PDF (保留书签; --file-bookmarks: 每个文件一个顶层书签)\n"
    "  zoror rotate FILE PAGE:ANGLE ... -o OUT 将所列页面顺时针旋转 ANGLE 度 (90 的倍数) 另存\n"
    "  zoror outline FILE                     打印书签 (JSON)\n"
    "  zoror encrypt FILE -o OUT --user-password PW [--owner-password PW]\n"
    "        [--no-print] [--no-copy] [--no-modify]\n"
    "                                         另存为 AES-256 加密的 PDF\n"
    "  zoror compress FILE -o OUT [--images QUALITY/DPI]\n"
    "                                         另存为更小的 PDF (无损; --images: 图片按 QUALITY (1-100) 重新编码为 JPEG,\n"
    "                                         分辨率不超过显示尺寸下的 DPI); 结果不更小时不写入\n"
    "  zoror --help | --version\n"
    "\n"
    "  --password PW   打开加密文件所用的密码 (用户或所有者密码)\n"
    "\n"
    "  未嵌入的字体用替代字体绘制, 从 ZOROR_FONT_DIR 目录读取 (默认为构建时的 web/fonts)\n";

// The desktop host's file helpers: the same read-only mapping (the engine
// borrows the mapped bytes and reads only what it needs) and the same
// all-or-nothing replacement (temporary file beside the target, renamed over
// it only once every byte is on disk).
using Mapped = std::shared_ptr<const zoror::host::MappedFile>;
std::expected<Mapped, std::string> read_file(const std::string& path) {
    auto file = zoror::host::map_file(path);
    if (!file) return std::unexpected("无法读取文件: " + file.error());
    return std::move(*file);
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
    std::string output;          // after -o
    std::string password;        // after --password: opens encrypted inputs
    std::optional<std::string> user_password, owner_password;  // encrypt
    bool print = true, copy = true, modify = true;               // encrypt
    bool file_bookmarks = false;                                 // merge
    std::optional<std::string> images;                           // compress: QUALITY/DPI
};

std::optional<Arguments> split_arguments(int argc, char** argv) {
    Arguments args;
    std::optional<std::string> password;
    const std::pair<std::string_view, std::optional<std::string>*> valued[] = {
        {"--password", &password}, {"--user-password", &args.user_password}, {"--owner-password", &args.owner_password},
        {"--images", &args.images}};
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto option = std::ranges::find_if(valued, [&](const auto& v) { return v.first == arg; });
        if (arg == "-o") {
            if (i + 1 >= argc || !args.output.empty()) return std::nullopt;
            args.output = argv[++i];
        } else if (option != std::end(valued)) {
            if (i + 1 >= argc || option->second->has_value()) return std::nullopt;
            *option->second = argv[++i];
        } else if (arg == "--file-bookmarks") {
            args.file_bookmarks = true;
        } else if (arg == "--no-print" || arg == "--no-copy" || arg == "--no-modify") {
            (arg == "--no-print" ? args.print : arg == "--no-copy" ? args.copy : args.modify) = false;
        } else {
            args.operands.emplace_back(arg);
        }
    }
    args.password = password.value_or("");
    return args;
}

// The tool's share of randomness for encryption: the system's generator.
Bytes random_bytes(std::size_t count) {
    std::random_device device;
    Bytes out(count);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(device());
    return out;
}

// "3:90" -> page 3, 90 degrees.
std::optional<zoror::PageRotation> parse_rotation(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    zoror::PageRotation rotation;
    if (!parse_number(text.substr(0, colon), rotation.page) || !parse_number(text.substr(colon + 1), rotation.angle))
        return std::nullopt;
    return rotation;
}

// "75/150" -> quality 75 at 150 dpi.
std::optional<zoror::ImageRecompression> parse_images(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    zoror::ImageRecompression settings;
    if (!parse_number(text.substr(0, slash), settings.quality) || !parse_number(text.substr(slash + 1), settings.dpi))
        return std::nullopt;
    return settings;
}

// A file's name without its folder and without ".pdf".
std::string bookmark_name(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (name.size() > 4 && name.ends_with(".pdf")) name.resize(name.size() - 4);
    return name;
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

// Stand-in faces for fonts a document does not embed, read from the data
// folder when a page first needs one (the names come from the engine's own list).
void read_fonts_from_data_folder() {
    const char* folder = std::getenv("ZOROR_FONT_DIR");
    std::string dir = folder && *folder ? folder : ZOROR_FONT_DIR;
    zoror::substitute_fonts().loader = [dir](std::string_view name) -> std::optional<Bytes> {
        auto file = zoror::host::map_file(dir + "/" + std::string(name));
        if (!file) return std::nullopt;
        const ByteView bytes = (*file)->bytes();
        return Bytes(bytes.begin(), bytes.end());
    };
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
    read_fonts_from_data_folder();
    const auto& ops = args->operands;

    if (command == "parse" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::parse_summary((*file)->bytes(), args->password);
        });
    }
    // A document opened once and asked page by page, as the page's reader does.
    if (command == "info" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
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
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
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
            return zoror::render_page_png((*file)->bytes(), page - 1, scale, args->password);
        });
    }
    if (command == "split" && ops.size() == 3 && !args->output.empty()) {
        std::uint32_t start = 0, end = 0;
        if (!parse_number(ops[1], start) || !parse_number(ops[2], end)) return usage_error();
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::split_file((*file)->bytes(), start, end, args->password);
        });
    }
    if (command == "merge" && !args->output.empty()) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            std::vector<Mapped> files;
            std::vector<ByteView> views;
            for (const auto& path : ops) {
                auto file = read_file(path);
                if (!file) return std::unexpected(std::move(file.error()));
                views.push_back((*file)->bytes());
                files.push_back(std::move(*file));
            }
            const std::vector<std::string_view> passwords(views.size(), args->password);
            zoror::MergeOptions options;
            if (args->file_bookmarks)
                for (const auto& path : ops) options.file_bookmarks.push_back(bookmark_name(path));
            return zoror::merge_files(views, passwords, options);
        });
    }
    if (command == "rotate" && ops.size() >= 2 && !args->output.empty()) {
        std::vector<zoror::PageRotation> rotations;
        for (std::size_t i = 1; i < ops.size(); ++i) {
            const auto rotation = parse_rotation(ops[i]);
            if (!rotation) return usage_error();
            rotations.push_back(*rotation);
        }
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::rotate_file((*file)->bytes(), rotations, args->password);
        });
    }
    if (command == "outline" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return zoror::outline_json(*doc);
        });
    }
    if (command == "encrypt" && ops.size() == 1 && !args->output.empty() && args->user_password) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            const Bytes random = random_bytes(64);
            const zoror::EncryptSettings settings{*args->user_password, args->owner_password.value_or(""),
                                                  args->print, args->copy, args->modify, random};
            return zoror::encrypt_file((*file)->bytes(), args->password, settings);
        });
    }
    if (command == "compress" && ops.size() == 1 && !args->output.empty()) {
        zoror::CompressOptions options;
        if (args->images) {
            options.images = parse_images(*args->images);
            if (!options.images) return usage_error();
        }
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto smaller = zoror::compress_file((*file)->bytes(), args->password, options);
            // Never a bigger file: nothing is written then.
            if (smaller && smaller->size() >= (*file)->bytes().size())
                return std::unexpected("压缩后没有变小, 未写入文件");
            return smaller;
        });
    }
    return usage_error();
}
