// `zoror`: the engine operations from the command line, on files.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "native_io/files.hpp"
#include "native_io/process.hpp"
#include "operations.hpp"
#include "text/text.hpp"
#include "fonts/cjk_data.hpp"
#include "fonts/substitute.hpp"

namespace {

using zoror::Bytes;
using zoror::ByteView;

constexpr std::string_view version = "0.1.0";

// Printed to stdout for --help and to stderr by usage_error. The text is plain data, not derived
// from the parser, so a new option has to be added here as well as in split_arguments and in the
// branches of main.
constexpr std::string_view usage =
    "用法:\n"
    "  zoror parse FILE                       打印解析摘要 (JSON)\n"
    "  zoror info FILE                        打印文档摘要 (JSON, 不含页面文本)\n"
    "  zoror text FILE PAGE [--json]          打印第 PAGE 页 (从 1 起) 的文本 (--json: 行与词及其位置, JSON)\n"
    "  zoror render FILE PAGE SCALE -o OUT    将第 PAGE 页 (从 1 起) 按 SCALE 倍渲染为 PNG\n"
    "  zoror render FILE --pages LIST [--dpi N] -o DIR\n"
    "                                         将所列页面 (如 1-3,5) 按 N dpi (72-600, 默认 150) 渲染为\n"
    "                                         DIR/文件名_p页码.png, 每页一个文件\n"
    "  zoror split FILE START END -o OUT      取第 START 到 END 页 (从 1 起, 含两端) 为新 PDF\n"
    "  zoror merge A.pdf B.pdf ... -o OUT [--file-bookmarks]\n"
    "                                         按顺序合并为一个 PDF (保留书签; --file-bookmarks: 每个文件一个顶层书签)\n"
    "  zoror rotate FILE PAGE:ANGLE ... -o OUT 将所列页面顺时针旋转 ANGLE 度 (90 的倍数) 另存\n"
    "  zoror pages FILE [--order LIST] [--rotate PAGE:ANGLE,...] [--delete LIST] -o OUT\n"
    "                                         整理页面: 按 LIST 排列 (如 3,1,2,5-9; 9-5 为倒序; 可重复),\n"
    "                                         删去 --delete 所列页, 旋转所列页 (页码均为原文件页码)\n"
    "  zoror properties FILE                  打印文档属性 (JSON)\n"
    "  zoror properties FILE --set KEY=VALUE ... [--quick] -o OUT\n"
    "                                         修改文档属性另存 (KEY: title author subject keywords creator\n"
    "                                         producer created modified; 日期如 2024-05-01T08:30:00+08:00;\n"
    "                                         --quick: 增量保存, 保留签名)\n"
    "  zoror from-images A.jpg B.png ... -o OUT [--page a4|letter|fit]\n"
    "                                         图片转 PDF: 每张图片一页 (JPEG 原样写入; fit: 页面为图片本身大小)\n"
    "  zoror outline FILE                     打印书签 (JSON)\n"
    "  zoror links FILE PAGE                  打印第 PAGE 页 (从 1 起) 的链接 (JSON)\n"
    "  zoror labels FILE                      打印页码标签 (JSON)\n"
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
    "  未嵌入的字体用替代字体绘制, 替代字体和中日韩编码表从 ZOROR_FONT_DIR 目录读取 (默认为构建时的 web/fonts)\n";

// The native file library the desktop host uses too: the same read-only mapping (the engine
// borrows the mapped bytes and reads only what it needs) and the same
// all-or-nothing replacement (temporary file beside the target, renamed over
// it only once every byte is on disk).
using Mapped = std::shared_ptr<const zoror::native_io::MappedFile>;
// The returned handle keeps the mapping alive. Callers take a ByteView from it, and documents
// opened on that view borrow the same bytes, so the handle has to stay in scope until the last use
// of either.
std::expected<Mapped, std::string> read_file(const std::string& path) {
    auto file = zoror::native_io::map_file(path);
    if (!file) return std::unexpected("无法读取文件: " + file.error());
    return std::move(*file);
}

// Success carries no value. A failure comes back as a message ready for report, with the library's
// own reason appended after the prefix.
std::expected<void, std::string> write_file(const std::string& path, const Bytes& bytes) {
    auto written = zoror::native_io::replace_file(path, bytes);
    if (!written) return std::unexpected("无法写入文件: " + written.error());
    return {};
}

// The whole text has to be the number. from_chars skips no blanks and takes no leading plus sign,
// so "", " 3", "+3" and "3x" all fail, and for the unsigned page numbers "-1" fails too. A value
// too large for Number is reported through `ec`.
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    // On "12x" from_chars succeeds with 12 but stops at the x; comparing `end` with the end of the
    // text is what turns that into a failure.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// One structure serves every command. split_arguments fills it without looking at the command, so
// an option that the chosen command does not read, such as --quick with parse, is accepted and has
// no effect. The optional fields tell an option that was not given from one given an empty value.
struct Arguments {
    std::vector<std::string> operands;
    // Empty means that -o was not given. The branches of main test this to tell commands that
    // print from commands that write a file.
    std::string output;          // after -o
    std::string password;        // after --password: opens encrypted inputs
    std::optional<std::string> user_password, owner_password;  // encrypt
    // Everything is permitted until a --no-… option clears its flag; no option sets a flag back to
    // true.
    bool print = true, copy = true, modify = true;               // encrypt
    bool file_bookmarks = false;                                 // merge
    std::optional<std::string> images;                           // compress: QUALITY/DPI
    bool json = false;                                           // text: words with boxes
    // Kept as raw text because a page list can only be checked once the document is open and its
    // page count known; page_picks does that.
    std::optional<std::string> order, remove;                    // pages
    // `dpi` stays text until main parses it, so that a missing value can fall back to 150.
    std::optional<std::string> page_list, dpi;                   // render
    std::optional<std::string> page_size;                        // from-images
    // One entry per --rotate, each of which may hold several turns such as "1:90,3:180";
    // page_picks takes them apart.
    std::vector<std::string> rotations;                          // pages
    std::vector<std::string> settings;                           // properties: KEY=VALUE
    bool quick = false;                                          // properties
};

// Sorts the arguments after the command into options and operands in one pass. Options and
// operands may be mixed in any order, and operands keep their relative order. Returns nullopt when
// an option lacks its value or when an option that may appear once is repeated; main answers that
// with the usage text.
std::optional<Arguments> split_arguments(int argc, char** argv) {
    Arguments args;
    // Held as an optional during the scan so that a second --password is noticed like any other
    // repeated option; it is flattened to a plain string at the end.
    std::optional<std::string> password;
    // Options that take one value and may be given once, each with the place its value goes. A new
    // option of that kind needs only a field and an entry here.
    const std::pair<std::string_view, std::optional<std::string>*> valued[] = {
        {"--password", &password}, {"--user-password", &args.user_password}, {"--owner-password", &args.owner_password},
        {"--images", &args.images},
        {"--order", &args.order}, {"--delete", &args.remove}, {"--pages", &args.page_list}, {"--dpi", &args.dpi},
        {"--page", &args.page_size}};
    // Entry 0 is the program and entry 1 the command, so the scan starts at 2.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto option = std::ranges::find_if(valued, [&](const auto& v) { return v.first == arg; });
        if (arg == "-o") {
            if (i + 1 >= argc || !args.output.empty()) return std::nullopt;
            // The increment consumes the value, so the loop does not see it again. The value is
            // taken whatever it looks like: "-o --json" names an output called "--json".
            args.output = argv[++i];
        } else if (option != std::end(valued)) {
            // The has_value test refuses a repeat even when the first value was empty, which a
            // test for an empty string would miss.
            if (i + 1 >= argc || option->second->has_value()) return std::nullopt;
            *option->second = argv[++i];
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--rotate") {
            if (i + 1 >= argc) return std::nullopt;
            // Unlike the options in `valued`, --rotate may be repeated and its values accumulate.
            args.rotations.emplace_back(argv[++i]);
        } else if (arg == "--set") {
            if (i + 1 >= argc) return std::nullopt;
            // Repeats accumulate in the order given, and changed_properties applies them in that
            // order, so the last value for a key wins.
            args.settings.emplace_back(argv[++i]);
        } else if (arg == "--quick") {
            args.quick = true;
        } else if (arg == "--file-bookmarks") {
            args.file_bookmarks = true;
        } else if (arg == "--no-print" || arg == "--no-copy" || arg == "--no-modify") {
            (arg == "--no-print" ? args.print : arg == "--no-copy" ? args.copy : args.modify) = false;
        } else {
            // Anything not recognised becomes an operand, a misspelt option included. For commands
            // with a fixed operand count the extra operand then makes the branch in main fail to
            // match, which ends in the usage text.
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
    // Each call to the device yields an unsigned int, of which the cast keeps the low eight bits,
    // so one call is spent per byte.
    for (auto& byte : out) byte = static_cast<std::uint8_t>(device());
    return out;
}

// "3:90" -> page 3, 90 degrees.
std::optional<zoror::PageRotation> parse_rotation(std::string_view text) {
    // Splits at the first colon, and both halves must be complete numbers: "3:" and "3:90:1" fail.
    // Neither the page range nor the angle is checked here, since the page count is not known.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    zoror::PageRotation rotation;
    if (!parse_number(text.substr(0, colon), rotation.page) || !parse_number(text.substr(colon + 1), rotation.angle))
        return std::nullopt;
    return rotation;
}

// "75/150" -> quality 75 at 150 dpi.
std::optional<zoror::ImageRecompression> parse_images(std::string_view text) {
    // Both numbers are required, so "75" and "75/" give nullopt. Only the form is checked here,
    // not the ranges the usage text states.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    zoror::ImageRecompression settings;
    if (!parse_number(text.substr(0, slash), settings.quality) || !parse_number(text.substr(slash + 1), settings.dpi))
        return std::nullopt;
    return settings;
}

// `pages`: the order (every page when not given) less the deleted pages,
// each turned by the angles given for its page number.
std::expected<std::vector<zoror::PagePick>, std::string> page_picks(const Arguments& args, std::uint32_t count) {
    // Holds 1-based page numbers of the original file throughout. Deletion and rotation therefore
    // refer to original numbers, however the pages have been reordered. With order "3,1,2",
    // deletion of 2 and rotation "3:90", the picks are page 3 turned by 90, then page 1 unturned.
    std::vector<std::uint32_t> order;
    if (args.order) {
        auto listed = zoror::parse_page_list(*args.order, count);
        if (!listed) return std::unexpected(std::move(listed.error()));
        order = std::move(*listed);
    } else {
        for (std::uint32_t p = 1; p <= count; ++p) order.push_back(p);
    }
    if (args.remove) {
        auto removed = zoror::parse_page_list(*args.remove, count);
        if (!removed) return std::unexpected(std::move(removed.error()));
        // Removes every occurrence, so a page listed several times in the order vanishes entirely
        // when it is deleted.
        std::erase_if(order, [&](std::uint32_t p) { return std::ranges::find(*removed, p) != removed->end(); });
    }
    // Keyed by page number, not by position in the order, so a page that appears twice is turned
    // the same way both times. An angle for a deleted page passes the checks and goes unused.
    std::map<std::uint32_t, std::int32_t> angles;
    for (const std::string& list : args.rotations) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            // Without a comma `comma` is npos, and substr then takes the rest of the text. An
            // empty item, as in ",1:90", fails to parse and is reported, while a trailing comma
            // leaves nothing for the loop to read and is accepted.
            const auto rotation = parse_rotation(rest.substr(0, comma));
            if (!rotation) return std::unexpected("旋转参数无效：" + std::string(rest.substr(0, comma)));
            if (rotation->page == 0 || rotation->page > count) return std::unexpected("页码超出范围");
            // Turns of the same page add up, within one --rotate or over several: "3:90,3:90"
            // gives page 3 an angle of 180. A page's first mention starts from 0, because
            // operator[] creates the entry with that value.
            angles[rotation->page] += rotation->angle;
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
    }
    std::vector<zoror::PagePick> picks;
    // The leading 0 is the index of the file the page comes from; main hands organise_files
    // exactly one file. The contains test keeps unturned pages from being added to the map.
    for (std::uint32_t p : order) picks.push_back({0, p, angles.contains(p) ? angles[p] : 0});
    return picks;
}

// `properties --set KEY=VALUE`: the document's own values with those given.
std::expected<zoror::DocumentProperties, std::string> changed_properties(zoror::Document& doc,
                                                                        const std::vector<std::string>& settings) {
    // Starting from the document's current values is what preserves the fields that no --set
    // mentions, because the whole set is handed on to be written.
    zoror::DocumentProperties properties = zoror::read_properties(doc);
    // Maps the key typed by the user to the member it sets. The match is exact and case-sensitive,
    // so "Title" is refused.
    const std::pair<std::string_view, std::string zoror::DocumentProperties::*> keys[] = {
        {"title", &zoror::DocumentProperties::title},       {"author", &zoror::DocumentProperties::author},
        {"subject", &zoror::DocumentProperties::subject},   {"keywords", &zoror::DocumentProperties::keywords},
        {"creator", &zoror::DocumentProperties::creator},   {"producer", &zoror::DocumentProperties::producer},
        {"created", &zoror::DocumentProperties::created},   {"modified", &zoror::DocumentProperties::modified}};
    for (const std::string& setting : settings) {
        // Only the first equals sign separates, so "title=a=b" sets the title to "a=b", and
        // "title=" sets it to an empty string.
        const auto equals = setting.find('=');
        const std::string_view key = std::string_view(setting).substr(0, equals);
        const auto found = std::ranges::find_if(keys, [&](const auto& k) { return k.first == key; });
        // The npos test has to come before the assignment below, where npos + 1 would wrap to 0
        // and store the whole setting as the value. When the sign is missing, `key` is the whole
        // setting, and the message shows it.
        if (equals == std::string::npos || found == std::end(keys)) return std::unexpected("未知的属性：" + std::string(key));
        properties.*(found->second) = setting.substr(equals + 1);
    }
    return properties;
}

// A file's name without its folder and without ".pdf".
std::string bookmark_name(const std::string& path) {
    // Any of the platform's separators ends the folder part. Without one the whole path is the
    // name, so "out/report.pdf" and "report.pdf" both give "report".
    const std::size_t folder_end = path.find_last_of(zoror::native_io::kPathSeparators);
    std::string name = path.substr(folder_end == std::string::npos ? 0 : folder_end + 1);
    // The length test leaves a file called just ".pdf" with its name instead of an empty one. The
    // comparison is case-sensitive, so "A.PDF" keeps its ending.
    if (name.size() > 4 && name.ends_with(".pdf")) name.resize(name.size() - 4);
    return name;
}

// Exit status 2 marks a command line that could not be understood, as opposed to the 1 that report
// returns for an operation that failed.
int usage_error() {
    std::cerr << usage;
    return 2;
}

// Errors go to stderr, which keeps them out of the JSON or text a caller may be reading from
// stdout.
int report(const std::string& message) {
    std::cerr << message << '\n';
    return 1;
}

// Runs `operation` and writes its output to `output` (stdout when empty).
template <typename Operation>
int run(const std::string& output, Operation&& operation) {
    // The operation finishes before anything is written, so a failed one leaves stdout empty and
    // the output file untouched. It is called right here, which is why the lambdas in main can
    // capture their locals by reference.
    const std::expected<Bytes, std::string> outcome = operation();
    if (!outcome) return report(outcome.error());
    if (output.empty()) {
        std::cout.write(reinterpret_cast<const char*>(outcome->data()),
                        static_cast<std::streamsize>(outcome->size()));
        // The newline is added for stdout only; files receive exactly the bytes of the result.
        std::cout << '\n';
        // Output is buffered, so a write error may show only at the flush. Testing it makes a
        // closed pipe or a full disk end with status 1.
        return std::cout.flush() ? 0 : 1;
    }
    if (auto written = write_file(output, *outcome); !written) return report(written.error());
    return 0;
}

// The build's web/fonts; on Windows the "fonts" folder beside the executable.
std::string default_font_folder() {
#ifdef _WIN32
    // Found from the executable's own location, so the folder can move together with the program.
    return zoror::native_io::join_path(zoror::native_io::executable_folder(), "fonts");
#else
    // A macro holding the path set at build time. The environment variable of the same name is
    // read separately and takes precedence.
    return ZOROR_FONT_DIR;
#endif
}

// Stand-in faces for fonts a document does not embed, and the data files of
// Chinese, Japanese and Korean encodings, read from the data folder when a
// page first needs one (the names come from the engine's own lists).
void read_fonts_from_data_folder() {
    const auto folder = zoror::native_io::environment_text("ZOROR_FONT_DIR");
    // A variable that is set but empty counts as not set.
    std::string dir = folder && !folder->empty() ? *folder : default_font_folder();
    // `dir` is captured by value because the loader is stored and called long after this function
    // has returned. A file that cannot be mapped gives nullopt instead of an error.
    const auto read = [dir](std::string_view name) -> std::optional<Bytes> {
        auto file = zoror::native_io::map_file(dir + "/" + std::string(name));
        if (!file) return std::nullopt;
        const ByteView bytes = (*file)->bytes();
        // The bytes are copied out because the mapping belongs to `file`, which is released when
        // the lambda returns.
        return Bytes(bytes.begin(), bytes.end());
    };
    // Each of the two objects gets its own copy of the loader. No file is read at this point, so
    // commands that draw no text do not pay for the fonts.
    zoror::substitute_fonts().loader = read;
    zoror::cjk_tables().loader = read;
}

// `render --pages`: every page is rendered and written as its own file in
// the folder; when one fails, the files this run wrote are taken away again.
int render_pages(const std::string& path, const Arguments& args, std::uint32_t dpi) {
    auto file = read_file(path);
    if (!file) return report(file.error());
    // The document is opened once for the whole list. It borrows the mapped bytes and no owner is
    // passed, so `file` must outlive it; being declared first, it is destroyed last.
    auto doc = zoror::open_document((*file)->bytes(), nullptr, args.password);
    if (!doc) return report(doc.error());
    const auto pages = zoror::parse_page_list(*args.page_list, static_cast<std::uint32_t>(doc->pages.size()));
    if (!pages) return report(pages.error());
    // Checked before the loop, so an unsuitable resolution is refused before any page is rendered
    // or written.
    if (dpi < zoror::kMinDpi || dpi > zoror::kMaxDpi) return report("分辨率必须在 72 到 600 dpi 之间");
    std::string base = bookmark_name(path);
    // Paths written so far, in order. It serves both to undo a failed run and to recognise
    // repeated pages.
    std::vector<std::string> written;
    // Returns report's status so that a failing step can clean up and leave in one statement. The
    // page being worked on is not in `written` yet, so only completed files are removed.
    const auto undo = [&](const std::string& message) {
        for (const std::string& done : written) std::remove(done.c_str());
        return report(message);
    };
    for (std::uint32_t page : *pages) {
        // With -o out, page 12 of "in/book.pdf" goes to "out/book_p12.png". The number is the
        // original page number, not the position in the list.
        const std::string out = args.output + "/" + base + "_p" + std::to_string(page) + ".png";
        if (std::ranges::find(written, out) != written.end()) continue;  // a page listed twice
        // The list counts pages from 1 and the engine from 0.
        auto png = zoror::render_page_at_dpi(*doc, page - 1, dpi);
        if (!png) return undo(png.error());
        if (auto done = write_file(out, *png); !done) return undo(done.error());
        // Recorded only after the write succeeded, which is what undo relies on.
        written.push_back(out);
    }
    return 0;
}

}  // namespace

// Prepares arguments and streams, then tries the commands one after another. A branch matches on
// the command's name, its number of operands and whether -o was given; a line that fits no branch
// ends in the usage text. Numbers are parsed before run is called, so a malformed one gives status
// 2, while trouble with the file itself gives status 1.
int main(int argc, char** raw_argv) {
    // Arguments as UTF-8 on every system; output passes through as bytes.
    std::vector<std::string> utf8_argv = zoror::native_io::utf8_arguments(argc, raw_argv);
    // These pointers refer into the strings of `utf8_argv`, which must therefore stay unchanged
    // and alive as long as `argv` is used.
    std::vector<char*> pointers;
    for (auto& argument : utf8_argv) pointers.push_back(argument.data());
    // Keeps the convention that argv[argc] is null; the count below is taken from the strings, so
    // this entry is not included.
    pointers.push_back(nullptr);
    argc = static_cast<int>(utf8_argv.size());
    char** argv = pointers.data();
    zoror::native_io::prepare_standard_streams();
    if (argc < 2) return usage_error();
    const std::string_view command = argv[1];
    // Help and version are answered before the options are parsed, so whatever follows them on the
    // line is ignored.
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
    // Has to come before the commands, since a render or text extraction may ask for a face or an
    // encoding table as soon as it meets a font that needs one.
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
            // The document borrows the mapping held by `file`. Both live until the lambda returns,
            // and the document goes first because it was declared second; the other branches that
            // open a document depend on the same order.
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
            // A page operand of 0 wraps to the largest 32-bit index here, as in the render branch.
            auto words = zoror::page_words(*doc, page - 1);
            if (!words) return std::unexpected(std::move(words.error()));
            // Warnings go to stderr so that stdout carries nothing but the text or the JSON. They
            // do not change the exit status.
            for (const std::string& warning : words->warnings) std::cerr << "警告: " << warning << '\n';
            const std::string out = args->json ? zoror::page_words_json(*words) : zoror::words_text(words->lines);
            return Bytes(out.begin(), out.end());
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
            std::vector<std::string> warnings;
            // `warnings` is filled by the call and printed whether or not a picture came back, so
            // the notes also accompany an error.
            auto png = zoror::render_page_png((*file)->bytes(), page - 1, scale, args->password, warnings);
            for (const std::string& warning : warnings) std::cerr << "警告: " << warning << '\n';
            return png;
        });
    }
    if (command == "render" && ops.size() == 1 && args->page_list && !args->output.empty()) {
        std::uint32_t dpi = 150;
        // Only the form is checked here; render_pages checks the range. Thus "--dpi abc" ends with
        // status 2 and "--dpi 50" with status 1.
        if (args->dpi && !parse_number(*args->dpi, dpi)) return usage_error();
        return render_pages(ops[0], *args, dpi);
    }
    if (command == "split" && ops.size() == 3 && !args->output.empty()) {
        std::uint32_t start = 0, end = 0;
        // Only the syntax is settled here. Whether the range fits the document is left to
        // split_file, since the page count is not known yet.
        if (!parse_number(ops[1], start) || !parse_number(ops[2], end)) return usage_error();
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::split_file((*file)->bytes(), start, end, args->password);
        });
    }
    if (command == "merge" && !args->output.empty()) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            // Keeps every mapping alive until merge_files returns, because `views` only points
            // into them.
            std::vector<Mapped> files;
            std::vector<ByteView> views;
            for (const auto& path : ops) {
                auto file = read_file(path);
                if (!file) return std::unexpected(std::move(file.error()));
                // The view is taken before the handle is moved away, as `file` is empty
                // afterwards. Moving the handle leaves the mapped object where it is, so the view
                // stays valid.
                views.push_back((*file)->bytes());
                files.push_back(std::move(*file));
            }
            // The one --password is offered for every input, so encrypted files with different
            // passwords cannot be merged in one call.
            const std::vector<std::string_view> passwords(views.size(), args->password);
            zoror::MergeOptions options;
            // The names follow the order of the files, one for each. Without the option the list
            // stays as MergeOptions creates it.
            if (args->file_bookmarks)
                for (const auto& path : ops) options.file_bookmarks.push_back(bookmark_name(path));
            return zoror::merge_files(views, passwords, options);
        });
    }
    if (command == "rotate" && ops.size() >= 2 && !args->output.empty()) {
        std::vector<zoror::PageRotation> rotations;
        // Operand 0 is the file; each one after it is a single PAGE:ANGLE. Comma-separated lists
        // are understood only by the --rotate option of `pages`.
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
    if (command == "pages" && ops.size() == 1 && !args->output.empty()) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
            if (!doc) return std::unexpected(std::move(doc.error()));
            // The document is opened here just for its page count, which the lists are checked
            // against; organise_files is given the raw bytes and the password again.
            const auto picks = page_picks(*args, static_cast<std::uint32_t>(doc->pages.size()));
            if (!picks) return std::unexpected(picks.error());
            const ByteView files[] = {(*file)->bytes()};
            const std::string_view passwords[] = {args->password};
            return zoror::organise_files(files, passwords, *picks);
        });
    }
    // With neither --set nor -o the properties are printed. With --set but no -o neither
    // properties branch matches, so the change is refused with the usage text.
    if (command == "properties" && ops.size() == 1 && args->settings.empty() && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            return zoror::file_properties((*file)->bytes(), args->password);
        });
    }
    if (command == "properties" && ops.size() == 1 && !args->output.empty()) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
            if (!doc) return std::unexpected(std::move(doc.error()));
            // The document is needed for its present values, to which the settings are applied;
            // the complete set then goes to set_file_properties together with the original bytes.
            auto properties = changed_properties(*doc, args->settings);
            if (!properties) return std::unexpected(std::move(properties.error()));
            return zoror::set_file_properties((*file)->bytes(), args->password, *properties,
                                              args->quick ? zoror::PropertiesSave::incremental
                                                          : zoror::PropertiesSave::rewrite);
        });
    }
    if (command == "from-images" && !ops.empty() && !args->output.empty()) {
        const std::string size = args->page_size.value_or("fit");
        // Checked before any image is read, which also lets the choice below treat whatever is
        // neither a4 nor letter as "fit".
        if (size != "fit" && size != "a4" && size != "letter") return usage_error();
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            std::vector<Mapped> files;
            std::vector<ByteView> views;
            for (const auto& path : ops) {
                auto file = read_file(path);
                if (!file) return std::unexpected(std::move(file.error()));
                // As in merge, the view is taken first and the handle then moved into `files`,
                // which holds the mappings until the PDF is built.
                views.push_back((*file)->bytes());
                files.push_back(std::move(*file));
            }
            return zoror::images_to_pdf(views, size == "a4"       ? zoror::PageSize::a4
                                               : size == "letter" ? zoror::PageSize::letter
                                                                  : zoror::PageSize::picture);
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
    if (command == "links" && ops.size() == 2 && args->output.empty()) {
        std::uint32_t page = 0;
        if (!parse_number(ops[1], page)) return usage_error();
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return zoror::page_links_json(*doc, page - 1);
        });
    }
    if (command == "labels" && ops.size() == 1 && args->output.empty()) {
        return run("", [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            auto doc = zoror::open_document((*file)->bytes(), nullptr, args->password);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return zoror::page_labels_json(*doc);
        });
    }
    // The user password must be given, or the usage text appears; a missing owner password is
    // passed on as an empty string. --password is separate and only opens an input that is already
    // encrypted.
    if (command == "encrypt" && ops.size() == 1 && !args->output.empty() && args->user_password) {
        return run(args->output, [&]() -> std::expected<Bytes, std::string> {
            auto file = read_file(ops[0]);
            if (!file) return std::unexpected(std::move(file.error()));
            // A named local, so the bytes exist until encrypt_file has returned, whether the
            // settings copy them or refer to them.
            const Bytes random = random_bytes(64);
            const zoror::EncryptSettings settings{*args->user_password, args->owner_password.value_or(""),
                                                  args->print, args->copy, args->modify, random};
            return zoror::encrypt_file((*file)->bytes(), args->password, settings);
        });
    }
    if (command == "compress" && ops.size() == 1 && !args->output.empty()) {
        zoror::CompressOptions options;
        if (args->images) {
            // An absent --images leaves this field at its default, while a malformed value gives
            // nullopt and is refused, so a typing error is not taken for a request without image
            // recompression.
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
            // A failed compression skips the size test and is returned here too, so run reports
            // its message. A result of equal size is refused above as well: 1000 bytes from a
            // 1000-byte file writes nothing and ends with status 1.
            return smaller;
        });
    }
    // Reached by unknown commands and by known ones with the wrong number of operands, a missing
    // -o or an -o they do not take.
    return usage_error();
}
