/*
 * Answers the page's named commands: PDF merging, splitting and reading, file writing, transfer
 * addresses, window control, web links and the recent list. handle_command finds the name in
 * kCommands and runs its function with the JSON arguments wrapped in Args; the answer is JSON text
 * or an error message. The PDF commands decode their arguments first, then check path access with
 * the shell, and only then touch files. files_write_address and write_file_set work as a pair: the
 * first records names and sizes under an issued address, the second cuts a received body by such
 * sizes and writes the files.
 */
#include "commands.hpp"

#include <vector>

#include "base64.hpp"
#include "file/document.hpp"
#include "file_io.hpp"
#include "writing/split.hpp"

namespace zoror::host {
namespace {

// The file is mapped, not copied: the document reads only the objects it needs.
std::expected<Document, std::string> open_mapped(const std::string& path) {
    auto file = host::map_file(path);
    if (!file) return std::unexpected("无法读取文件: " + file.error());
    // The view is taken before the mapping is moved. Inside the call below the order of evaluating
    // the two arguments is unspecified, so the move could come first and leave *file empty.
    const auto bytes = (*file)->bytes();
    return zoror::open(bytes, std::move(*file));
}


using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // answers keep their key order

template <typename T>
using Result = std::expected<T, std::string>;

// Compact output that keeps non-ASCII text as it is. The replace handler matters for paths and
// titles: invalid UTF-8 becomes U+FFFD, where the default handler would throw.
std::string to_text(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The JSON text answered by commands that succeed without a value.
const std::string kNull = "null";

// Empty when every path is granted for `transfer`, else the refusal for the
// first one that is not.
std::optional<std::string> refused(ShellServices& shell, Transfer transfer,
                                   std::initializer_list<const std::string*> paths) {
    for (const std::string* path : paths)
        if (!shell.file_access().allows(*path, transfer)) return unauthorised_path(*path);
    return std::nullopt;
}

// Outputs go directly into a folder the user picked for them.
bool folder_takes_files(ShellServices& shell, const std::string& folder) {
    // Access is asked for a probe name directly inside the folder, not for the folder itself,
    // because the outputs will be such files. No file named "_" is created here.
    return shell.file_access().allows(join_path(folder, "_"), Transfer::write);
}

// ---- argument decoding --------------------------------------------------

struct Args {
    // Both members refer to data owned by the caller of handle_command, so an Args must not
    // outlive the command it is passed to. The command name serves the error messages.
    std::string_view command;
    const Json& object;

    // The pointer leads into the argument object itself, so it stays valid only as long as that
    // object is unchanged.
    Result<const Json*> field(const char* key) const {
        auto it = object.find(key);
        if (it == object.end())
            return std::unexpected("命令 " + std::string(command) + " 缺少参数 " + key);
        return &*it;
    }

    Result<std::string> text(const char* key) const {
        auto value = field(key);
        if (!value) return std::unexpected(value.error());
        if (!(*value)->is_string())
            return std::unexpected("命令 " + std::string(command) + " 的参数 " + key + " 应为文本");
        return (*value)->get<std::string>();
    }

    Result<std::vector<std::string>> texts(const char* key) const {
        auto value = field(key);
        if (!value) return std::unexpected(value.error());
        bool ok = (*value)->is_array();
        // The loop also runs when the value is no array, since nlohmann iterates a scalar as one
        // element; ok is already false then and stays false. An empty array passes.
        for (const auto& item : **value) ok = ok && item.is_string();
        if (!ok)
            return std::unexpected("命令 " + std::string(command) + " 的参数 " + key + " 应为文本数组");
        return (*value)->get<std::vector<std::string>>();
    }

    Result<std::vector<std::uint64_t>> sizes(const char* key) const {
        auto value = field(key);
        if (!value) return std::unexpected(value.error());
        bool ok = (*value)->is_array();
        // The integer test comes first, so 3.0, which is stored as a float, is refused just like
        // -1. The sign test keeps the later conversion to unsigned from wrapping.
        for (const auto& item : **value) ok = ok && item.is_number_integer() && item >= 0;
        if (!ok)
            return std::unexpected("命令 " + std::string(command) + " 的参数 " + key + " 应为非负整数数组");
        return (*value)->get<std::vector<std::uint64_t>>();
    }

    // False when absent.
    Result<bool> flag(const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) return false;
        // An explicit null is refused here; only an absent key counts as false.
        if (!it->is_boolean())
            return std::unexpected("命令 " + std::string(command) + " 的参数 " + key + " 应为 true 或 false");
        return it->get<bool>();
    }
};

// ---- page ranges ----------------------------------------------------------

// Decodes the UTF-8 code point starting at text[i]; malformed bytes read as
// themselves, which is never white space.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte_at(i);
    // The lead byte tells how many continuation bytes should follow. If the text ends too early or
    // one of them lacks the 10xxxxxx form, extra drops to 0 and the lead byte is taken alone, so
    // length is at least 1 and callers always advance.
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (i + extra >= text.size()) extra = 0;
    for (std::size_t k = 1; k <= extra; ++k)
        if ((byte_at(i + k) & 0xC0) != 0x80) extra = 0;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. E3 80 80 starts as 3, and two shifts by 6 make it 0x3000, the
    // ideographic space.
    char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) value = value << 6 | (byte_at(i + k) & 0x3F);
    length = extra + 1;
    return value;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a narrower view of the same characters, so the result lives only as long as the text
// passed in.
std::string_view trim_white_space(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && is_unicode_white_space(code_point_at(text, 0, length)))
        text.remove_prefix(length);
    while (!text.empty()) {
        // Going backwards, the start of the last code point is found by stepping over continuation
        // bytes. For a trailing E3 80 80 it moves from the last 80 to E3, and all three bytes go
        // at once.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The decoded length must reach exactly to the end of the text; otherwise stray
        // continuation bytes follow the code point, and removing length bytes would cut in the
        // wrong place.
        if (!is_unicode_white_space(code_point_at(text, start, length)) ||
            start + length != text.size())
            break;
        text.remove_suffix(length);
    }
    return text;
}

// Unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_page_number(std::string_view text) {
    // Only one plus sign is accepted, and a "+" with no digits is refused by the empty check that
    // follows.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow. 4294967295 passes and 4294967296 is refused. Zero passes
        // here and is left to the range check.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// One-based page numbers with both ends included.
struct PageRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Cuts the text at each dash and trims the pieces, so " 3 - 5 " gives {3, 5} and "7" gives {7, 7}.
// "-5" has an empty first piece and fails as a start page, while "1-2-3" has three pieces and
// fails as a format.
Result<PageRange> parse_page_range(std::string_view text, std::size_t page_count) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        std::size_t dash = text.find('-', from);
        // On the last piece dash is npos, and substr clamps the oversized count to the end of the
        // text.
        parts.push_back(trim_white_space(text.substr(from, dash - from)));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    PageRange range;
    if (parts.size() == 1) {
        auto page = parse_page_number(parts[0]);
        if (!page) return std::unexpected("页码不是数字");
        range = {*page, *page};
    } else if (parts.size() == 2) {
        auto start = parse_page_number(parts[0]);
        if (!start) return std::unexpected("起始页不是数字");
        auto end = parse_page_number(parts[1]);
        if (!end) return std::unexpected("结束页不是数字");
        range = {*start, *end};
    } else {
        return std::unexpected("格式应为「页码」或「起始-结束」");
    }
    // From here on 1 <= start <= end <= page_count holds, which pdf_split relies on when it
    // computes end - start + 1 without a check of its own.
    if (range.start < 1 || range.start > range.end || range.end > page_count)
        return std::unexpected("页码范围超出（共 " + std::to_string(page_count) + " 页）");
    return range;
}

// ---- the commands ---------------------------------------------------------

OrderedJson pdf_info(std::uint32_t page_count, std::uint64_t file_size, const std::string& title) {
    OrderedJson info = OrderedJson::object();
    info["page_count"] = page_count;
    info["file_size"] = file_size;
    info["title"] = title;
    return info;
}

CommandAnswer pdf_merge(const Args& args, ShellServices& shell) {
    auto paths = args.texts("paths");
    if (!paths) return std::unexpected(paths.error());
    auto out_path = args.text("outPath");
    if (!out_path) return std::unexpected(out_path.error());
    // Every input and the output are checked before any file is opened, so a refused path stops
    // the command with nothing read or written.
    for (const auto& path : *paths)
        if (auto refusal = refused(shell, Transfer::read, {&path})) return std::unexpected(*refusal);
    if (auto refusal = refused(shell, Transfer::write, {&*out_path})) return std::unexpected(*refusal);

    // Counts list entries, not distinct files: the same path given twice is enough.
    if (paths->size() < 2) return std::unexpected("请至少选择 2 个 PDF 文件");
    std::vector<Document> documents;
    documents.reserve(paths->size());
    for (std::size_t i = 0; i < paths->size(); ++i) {
        auto document = open_mapped((*paths)[i]);
        if (!document)
            return std::unexpected("第 " + std::to_string(i + 1) + " 个文件无法解析: " + document.error());
        documents.push_back(std::move(*document));
    }
    auto merged = merge_documents(documents);
    if (!merged) return std::unexpected(merged.error());
    // The inputs are released before the output is replaced, since the output may be one of them.
    // merged->bytes must therefore not refer into the documents.
    documents.clear();
    if (auto written = replace_file(*out_path, merged->bytes); !written)
        return std::unexpected("保存失败: " + written.error());
    // The file is already written at this point, so a failed size query reports 0 instead of
    // turning a finished merge into an error.
    std::uint64_t size = file_size_of(*out_path).value_or(0);
    return to_text(pdf_info(merged->page_count, size, ""));
}

// Either kind of slash is refused on every platform, as are the two special directory names. An
// empty name passes, and pdf_split replaces it with "split".
bool is_unsafe_base_name(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos || name == "." || name == "..";
}

CommandAnswer pdf_split(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto ranges = args.texts("ranges");
    if (!ranges) return std::unexpected(ranges.error());
    auto out_dir = args.text("outDir");
    if (!out_dir) return std::unexpected(out_dir.error());
    auto base_name = args.text("baseName");
    if (!base_name) return std::unexpected(base_name.error());

    if (auto refusal = refused(shell, Transfer::read, {&*path})) return std::unexpected(*refusal);
    if (!folder_takes_files(shell, *out_dir)) return std::unexpected(unauthorised_path(*out_dir));
    // The name becomes part of an output path: it must not lead out of outDir.
    if (is_unsafe_base_name(*base_name)) return std::unexpected("文件名无效: " + *base_name);
    const std::string base = base_name->empty() ? "split" : *base_name;

    auto document = open_mapped(*path);
    if (!document) return std::unexpected("无法解析 PDF: " + document.error());
    const std::size_t page_count = document->pages.size();

    // All ranges are parsed before the output folder is created, so one bad range fails the
    // command without leaving a new folder behind.
    std::vector<PageRange> pairs;
    for (const auto& text : *ranges) {
        auto range = parse_page_range(text, page_count);
        if (!range) return std::unexpected("范围 " + text + " 无效: " + range.error());
        pairs.push_back(*range);
    }

    if (!out_dir->empty()) {
        if (auto made = create_folders(*out_dir); !made)
            return std::unexpected("拆分失败: 无法创建输出目录: " + made.error());
    }

    // Every output is made before any is written, and they land together.
    std::vector<Bytes> outputs;
    std::vector<NamedBytes> set;
    OrderedJson files = OrderedJson::array();
    for (const auto& range : pairs) {
        auto bytes = extract_pages(*document, range.start, range.end);
        if (!bytes) return std::unexpected("拆分失败: " + bytes.error());
        // Range 2-5 with an empty base name gives "split_p2-5.pdf", recorded with 4 pages.
        std::string name = base + "_p" + std::to_string(range.start) + "-" + std::to_string(range.end) + ".pdf";
        OrderedJson record = OrderedJson::object();
        record["file"] = join_path(*out_dir, name);
        record["pages"] = range.end - range.start + 1;
        record["size"] = bytes->size();
        files.push_back(std::move(record));
        // The bytes stay empty for now and are filled in after the loop.
        set.push_back({std::move(name), {}});
        outputs.push_back(std::move(*bytes));
    }
    // The views are set only once outputs has stopped growing, so a reallocation cannot move the
    // data they refer to. outputs and set share the same index order.
    for (std::size_t i = 0; i < set.size(); ++i) set[i].bytes = outputs[i];
    if (auto written = write_files_into(*out_dir, set, Existing::replace); !written)
        return std::unexpected("拆分失败: 写入失败: " + written.error());
    OrderedJson answer = OrderedJson::object();
    answer["files"] = std::move(files);
    return to_text(answer);
}

CommandAnswer pdf_info_command(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    if (auto refusal = refused(shell, Transfer::read, {&*path})) return std::unexpected(*refusal);
    // The size comes from the file system and the page count and title from the parsed document,
    // so a file that cannot be parsed gives an error, not partial information.
    auto size = file_size_of(*path);
    if (!size) return std::unexpected("无法读取文件: " + size.error());
    auto document = open_mapped(*path);
    if (!document) return std::unexpected("无法解析 PDF: " + document.error());
    return to_text(pdf_info(static_cast<std::uint32_t>(document->pages.size()), *size, document->title));
}

CommandAnswer pdf_read_b64(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    if (auto refusal = refused(shell, Transfer::read, {&*path})) return std::unexpected(*refusal);
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected("无法读取文件: " + bytes.error());
    // The whole file is held in memory together with its text, which is a third longer. The answer
    // is a JSON string, quotes included.
    return to_text(OrderedJson(base64_encode(*bytes)));
}

CommandAnswer pdf_write_b64(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto data = args.text("data");
    if (!data) return std::unexpected(data.error());
    if (auto refusal = refused(shell, Transfer::write, {&*path})) return std::unexpected(*refusal);
    // Decoding finishes before the target is touched, so data with a bad character leaves an
    // existing file as it was.
    auto bytes = base64_decode(*data);
    if (!bytes) return std::unexpected("数据解码失败: " + bytes.error());
    data->clear();
    if (auto written = replace_file(*path, *bytes); !written)
        return std::unexpected("保存失败: " + written.error());
    return kNull;
}

// Shared by the two address commands: access is checked for the requested direction, and the same
// direction picks the prefix and is passed to issue. The prefix and the issued text together form
// the address.
CommandAnswer transfer_address(const Args& args, ShellServices& shell, Transfer transfer) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    if (auto refusal = refused(shell, transfer, {&*path})) return std::unexpected(*refusal);
    const char* prefix = transfer == Transfer::read ? "/file/" : "/save/";
    return to_text(OrderedJson(prefix + shell.file_access().issue(*path, transfer)));
}

CommandAnswer file_address(const Args& args, ShellServices& shell) {
    return transfer_address(args, shell, Transfer::read);
}

CommandAnswer file_write_address(const Args& args, ShellServices& shell) {
    return transfer_address(args, shell, Transfer::write);
}

// Names already taken in the folder, in the order asked.
std::vector<std::string> taken_names(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> taken;
    // This is a snapshot; an entry can still appear in the folder after the check.
    for (const auto& name : names)
        if (entry_exists(join_path(folder, name))) taken.push_back(name);
    return taken;
}

CommandAnswer files_write_address(const Args& args, ShellServices& shell) {
    auto folder = args.text("folder");
    if (!folder) return std::unexpected(folder.error());
    auto names = args.texts("names");
    if (!names) return std::unexpected(names.error());
    auto sizes = args.sizes("sizes");
    if (!sizes) return std::unexpected(sizes.error());
    auto replace = args.flag("replace");
    if (!replace) return std::unexpected(replace.error());
    // Access, matching counts and the names themselves are all checked before any name is joined
    // to the folder and looked up on disk.
    if (!folder_takes_files(shell, *folder)) return std::unexpected(unauthorised_path(*folder));
    if (sizes->size() != names->size()) return std::unexpected("命令 kwSR_files_write_address 的 names 与 sizes 数量不同");
    if (auto checked = check_file_names(*names); !checked) return std::unexpected(checked.error());

    OrderedJson answer = OrderedJson::object();
    // Without replace, names already in use are answered under "existing" and no address is
    // issued. A call with replace set to true skips this test and always reaches the issue step.
    if (!*replace) {
        auto taken = taken_names(*folder, *names);
        if (!taken.empty()) {
            answer["existing"] = std::move(taken);
            return to_text(answer);
        }
    }
    // The chosen mode travels with the set, because the folder may change before the body arrives;
    // write_file_set passes it on to write_files_into. The sizes recorded here later decide where
    // the body is cut.
    FileSet set{*folder, std::move(*names), std::move(*sizes), *replace ? Existing::replace : Existing::refuse};
    answer["address"] = "/saveset/" + shell.file_access().issue_set(std::move(set));
    return to_text(answer);
}

// The window is looked up afresh for each command, so one that no longer exists gives an error,
// not a stale pointer.
Result<ShellWindow*> main_window(ShellServices& shell) {
    ShellWindow* window = shell.find_window(kMainWindowLabel);
    if (!window) return std::unexpected("找不到主窗口");
    return window;
}

CommandAnswer null_or_error(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return kNull;
}

CommandAnswer window_minimize(const Args&, ShellServices& shell) {
    auto window = main_window(shell);
    if (!window) return std::unexpected(window.error());
    return null_or_error((*window)->minimize());
}

CommandAnswer window_toggle_maximize(const Args&, ShellServices& shell) {
    auto window = main_window(shell);
    if (!window) return std::unexpected(window.error());
    // The current state is asked from the window each time and not remembered here, as it can also
    // change by other means.
    auto maximized = (*window)->is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return null_or_error(*maximized ? (*window)->unmaximize() : (*window)->maximize());
}

CommandAnswer window_close(const Args&, ShellServices& shell) {
    auto window = main_window(shell);
    if (!window) return std::unexpected(window.error());
    return null_or_error((*window)->close());
}

bool is_web_address(std::string_view url) {
    auto starts_with = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    return starts_with("http:") || starts_with("https:");
}

CommandAnswer open_external(const Args& args, ShellServices& shell) {
    auto url = args.text("url");
    if (!url) return std::unexpected(url.error());
    // Only web addresses go to the system opener: anything else (a local
    // file, a custom scheme handler) could start a program.
    if (!is_web_address(*url)) return std::unexpected("不支持的链接: " + *url);
    return null_or_error(shell.open_address(*url));
}

// ---- the recent list --------------------------------------------------------

std::string recent_answer(ShellServices& shell) {
    OrderedJson list = OrderedJson::array();
    for (const auto& path : shell.recent_files().paths()) {
        OrderedJson entry = OrderedJson::object();
        entry["path"] = path;
        std::error_code error;
        // Existence is tested anew for every answer, and vanished files stay listed with false.
        // The error_code overload makes a failed query count as false, where the other one would
        // throw.
        entry["exists"] = std::filesystem::is_regular_file(path, error);
        list.push_back(std::move(entry));
    }
    return to_text(list);
}

CommandAnswer recent_list(const Args&, ShellServices& shell) { return recent_answer(shell); }

// Only a path the user granted for reading goes on the list: a page could
// otherwise list any path and have it opened later.
CommandAnswer recent_add(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    if (auto refusal = refused(shell, Transfer::read, {&*path})) return std::unexpected(*refusal);
    shell.recent_files().add(*path);
    return recent_answer(shell);
}

CommandAnswer recent_remove(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    // No read grant is needed, since this only takes an entry off the list and never opens the
    // file.
    shell.recent_files().remove(*path);
    return recent_answer(shell);
}

CommandAnswer recent_open(const Args& args, ShellServices& shell) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    // Being on the list stands in for a fresh choice by the user, which is why recent_add demands
    // a read grant. Testing the list first also avoids telling the page whether an unlisted path
    // exists.
    if (!shell.recent_files().contains(*path)) return std::unexpected(unauthorised_path(*path));
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error)) return std::unexpected("文件已不存在: " + *path);
    // Only reading is granted; writing back to the same path still needs its own grant.
    shell.file_access().grant_file(*path, Transfer::read);
    return kNull;
}

struct Command {
    std::string_view name;
    CommandAnswer (*run)(const Args&, ShellServices&);
};

// Looked up in this order; the first exact match runs.
constexpr Command kCommands[] = {
    {"kwSR_pdf_merge", pdf_merge},
    {"kwSR_pdf_split", pdf_split},
    {"kwSR_pdf_info", pdf_info_command},
    {"kwSR_pdf_read_b64", pdf_read_b64},
    {"kwSR_pdf_write_b64", pdf_write_b64},
    {"kwSR_window_minimize", window_minimize},
    {"kwSR_window_toggle_maximize", window_toggle_maximize},
    {"kwSR_window_close", window_close},
    {"kwSR_open_external", open_external},
    {"kwSR_file_address", file_address},
    {"kwSR_file_write_address", file_write_address},
    {"kwSR_files_write_address", files_write_address},
    {"kwSR_recent_list", recent_list},
    {"kwSR_recent_add", recent_add},
    {"kwSR_recent_remove", recent_remove},
    {"kwSR_recent_open", recent_open},
};

}  // namespace

// An empty optional means the name is unknown here, while a known command that fails yields an
// error inside the optional. The name is matched before the arguments are examined, so an unknown
// name never produces an argument error.
std::optional<CommandAnswer> handle_command(std::string_view name, const Json& args,
                                            ShellServices& shell) {
    for (const auto& command : kCommands) {
        if (command.name != name) continue;
        if (!args.is_object())
            return std::unexpected("命令 " + std::string(name) + " 的参数应为 JSON 对象");
        return command.run(Args{name, args}, shell);
    }
    return std::nullopt;
}

// Cuts the body into consecutive pieces, one per name, and writes them only if they use it up
// exactly. Sizes 3 and 4 fit a body of 7 bytes as pieces at 0 and 3; a body of 6 or 8 is refused
// with nothing written.
std::expected<void, std::string> write_file_set(const FileSet& set, std::span<const std::uint8_t> body) {
    const std::string mismatch = "保存失败: 收到的数据与文件大小不符";
    if (set.names.size() != set.sizes.size()) return std::unexpected(mismatch);
    std::vector<NamedBytes> files;
    std::size_t at = 0;
    for (std::size_t i = 0; i < set.names.size(); ++i) {
        // Since at never exceeds body.size(), the subtraction cannot wrap, and comparing with the
        // remainder avoids the overflow that at + size could have with a huge size. It also makes
        // the cast below lossless.
        if (set.sizes[i] > body.size() - at) return std::unexpected(mismatch);
        const auto size = static_cast<std::size_t>(set.sizes[i]);
        // Each piece is a view into body, which must stay alive until write_files_into returns.
        files.push_back({set.names[i], body.subspan(at, size)});
        at += size;
    }
    if (at != body.size()) return std::unexpected(mismatch);
    if (auto written = write_files_into(set.folder, files, set.existing); !written)
        return std::unexpected("保存失败: " + written.error());
    return {};
}

}  // namespace zoror::host
