// The native command handler on real temporary files.
#include "commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

#include "file/document.hpp"
#include "native_io/files.hpp"
#include "pdf_builder.hpp"

namespace zoror::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records the name of an operation when it is asked for and can be told to fail, so a test sees
// both what a command requested and how it passes on a refusal.
class FakeWindow : public ShellWindow {
public:
    std::vector<std::string> calls;
    bool maximized = false;
    std::optional<std::string> failure;  // every operation fails with it when set

    // The name is recorded before the failure is considered, so calls lists failed attempts too.
    std::expected<void, std::string> act(const char* name) {
        calls.push_back(name);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::expected<void, std::string> minimize() override { return act("minimize"); }
    // Answers from the flag without going through act, so the query is not listed in calls and
    // does not fail when failure is set.
    std::expected<bool, std::string> is_maximized() override { return maximized; }
    std::expected<void, std::string> maximize() override {
        // The flag changes before act decides on the outcome, so it flips even when the operation
        // reports a failure.
        maximized = true;
        return act("maximize");
    }
    std::expected<void, std::string> unmaximize() override {
        maximized = false;
        return act("unmaximize");
    }
    std::expected<void, std::string> close() override { return act("close"); }
};

// Stands for one run of the program, with its own grants, recent list and window. Nothing is
// shared between two instances, which is why tests create a second one to play a run or a user
// without the fixture's grants.
class FakeShell : public ShellServices {
public:
    FakeWindow window;
    bool has_window = true;
    std::vector<std::string> opened;
    std::optional<std::string> open_failure;
    FileAccess access;
    RecentFiles recent{""};  // this run only, unless a test gives it a store

    FileAccess& file_access() override { return access; }
    RecentFiles& recent_files() override { return recent; }

    // The pointer refers to a member, so it is valid as long as the shell is. Any label other than
    // "main" gets null, as does every label once has_window is false.
    ShellWindow* find_window(std::string_view label) override {
        return has_window && label == "main" ? &window : nullptr;
    }
    std::expected<void, std::string> open_address(const std::string& url) override {
        // A failing call returns before the address is recorded, so opened holds successful calls
        // alone.
        if (open_failure) return std::unexpected(*open_failure);
        opened.push_back(url);
        return {};
    }
};

// Gives a test its own folder and shell. Commands go through call, which first grants the paths
// named in the arguments; error_of and value_of build on it and add the check that the command
// failed or succeeded. Tests about grants bypass these helpers and use handle_command directly.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("zoror-host-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // As if the user had picked every path a call names, in the direction the
    // command uses it; the refusals are tested on their own.
    void grant_as_picked(std::string_view name, const Json& args) {
        // The key "path" names the source in most commands but the target in these two, so the
        // direction of the grant depends on the command and not on the key alone.
        const bool writes = name == "kwSR_pdf_write_b64" || name == "kwSR_file_write_address";
        auto grant = [&](const char* key, Transfer transfer) {
            // On a value that is not an object, find answers end(), so arguments given as an array
            // pass through here without a grant and still reach the handler.
            auto it = args.find(key);
            if (it == args.end()) return;
            // A single value is wrapped into a one-element array so that both shapes share the
            // loop. Entries that are not text are skipped, which leaves it to the command to
            // refuse them.
            for (const auto& path : it->is_array() ? *it : Json::array({*it}))
                if (path.is_string()) shell.access.grant_file(path.get<std::string>(), transfer);
        };
        grant("path", writes ? Transfer::write : Transfer::read);
        grant("paths", Transfer::read);
        grant("outPath", Transfer::write);
        for (const char* key : {"outDir", "folder"})
            if (auto it = args.find(key); it != args.end() && it->is_string())
                shell.access.grant_folder(it->get<std::string>());
    }

    CommandAnswer call(std::string_view name, const Json& args) {
        grant_as_picked(name, args);
        // The result has two layers: an empty optional means the name is not a command, while the
        // inner value holds either JSON text or the error text.
        auto answer = handle_command(name, args, shell);
        EXPECT_TRUE(answer.has_value()) << name << " is not a command";
        // An unknown name becomes an ordinary error here, so the helpers below can look at the
        // answer without checking the optional again.
        return answer.value_or(std::unexpected("not a command"));
    }
    std::string error_of(std::string_view name, const Json& args) {
        auto answer = call(name, args);
        EXPECT_FALSE(answer.has_value()) << name << " answered " << answer.value_or("");
        // An unexpected success yields an empty text, so the caller's comparison with a message
        // fails as well instead of reading an error that is not there.
        return answer ? "" : answer.error();
    }
    Json value_of(std::string_view name, const Json& args) {
        auto answer = call(name, args);
        // This check is what reports a failed command: the null Json returned below in that case
        // equals the nullptr that several tests expect as the answer.
        EXPECT_TRUE(answer.has_value()) << name << " failed: " << answer.error();
        return answer ? Json::parse(*answer) : Json();
    }

    // Only builds the path as UTF-8 text; nothing is created, so it also serves for files that
    // must be missing.
    std::string path(const std::string& name) const { return native_io::to_utf8(dir / native_io::to_path(name)); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned. Binary mode keeps line ends unchanged on Windows. The
        // parent folder has to exist already.
        std::ofstream(dir / native_io::to_path(name), std::ios::binary) << bytes;
        return path(name);
    }
    static std::string read(const std::string& file) {
        // A file that cannot be opened reads as empty text, the same as an empty file.
        std::ifstream in(native_io::to_path(file), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(native_io::to_utf8(entry.path().filename()));
        // Directory iteration has no defined order, so the names are sorted to make them
        // comparable with a fixed list.
        std::ranges::sort(names);
        return names;
    }
    static std::size_t pages_of(const std::string& file) {
        // Reopens the output with the document library, so a page count also shows that the
        // written file parses.
        auto document = open_file(file);
        EXPECT_TRUE(document.has_value()) << file;
        return document ? document->pages.size() : 0;
    }

    fs::path dir;
    FakeShell shell;
};

#ifndef _WIN32
constexpr bool kCanLimitFileSize = true;
// Makes every write beyond `limit` bytes fail with EFBIG while alive.
class FileSizeLimit {
public:
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write call returns EFBIG instead, and that is the error the tests look for.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

const std::string kFileTooLarge = "File too large (os error 27)";
const std::string kNoSuchFile = "No such file or directory (os error 2)";
// POSIX answers ENOENT both for a missing file and for a missing parent folder. Windows has a
// separate code for each, so the tests use two names.
const std::string kNoSuchFolder = kNoSuchFile;
const std::string kIsAFolder = "Is a directory (os error 21)";
const std::string kNotAFolder = "Not a directory (os error 20)";
const std::string kNameTaken = "File exists (os error 17)";
#else
// Windows has no per-process file size limit to make a write fail midway;
// the file library's own tests fail a replacement there in another way.
constexpr bool kCanLimitFileSize = false;
using rlim_t = std::uint64_t;
// Has the same constructor as the POSIX class so that the shared tests compile. It limits nothing,
// and the cases that depend on a limit check kCanLimitFileSize first.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t) {}
};
const std::string kFileTooLarge = "";
const std::string kNoSuchFile = native_io::os_error_text(2);     // ERROR_FILE_NOT_FOUND
const std::string kNoSuchFolder = native_io::os_error_text(3);   // ERROR_PATH_NOT_FOUND
const std::string kIsAFolder = native_io::os_error_text(5);      // ERROR_ACCESS_DENIED
// Creating a folder beneath a plain file is reported here as a name that already exists, not as
// something that is not a folder.
const std::string kNotAFolder = native_io::os_error_text(183);   // ERROR_ALREADY_EXISTS
const std::string kNameTaken = native_io::os_error_text(183);
#endif

// ---- dispatch and argument decoding ---------------------------------------

TEST_F(CommandsTest, NamesOutsideTheSetAreLeftToTheShell) {
    // Near misses of real names: a longer one, one in capitals and the bare prefix. Names
    // therefore match as a whole and by case, and an unknown one gives an empty optional rather
    // than an error.
    for (const char* name : {"", "kwSR_pdf_mergeX", "KWSR_PDF_MERGE", "kwSR_pdf_parse", "dialog_open", "kwSR_"})
        EXPECT_FALSE(handle_command(name, Json::object(), shell).has_value()) << name;
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsAreRefusedBeforeTheCommandRuns) {
    const std::string target = path("out.pdf");
    // A row breaks one thing, so the message has to name that command and that argument. The last
    // row shows that a command without arguments still wants a JSON object, not an array.
    struct Case {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"kwSR_pdf_read_b64", Json::object(), "命令 kwSR_pdf_read_b64 缺少参数 path"},
        {"kwSR_pdf_read_b64", {{"path", 7}}, "命令 kwSR_pdf_read_b64 的参数 path 应为文本"},
        {"kwSR_pdf_write_b64", {{"path", target}}, "命令 kwSR_pdf_write_b64 缺少参数 data"},
        {"kwSR_pdf_write_b64", {{"path", target}, {"data", nullptr}}, "命令 kwSR_pdf_write_b64 的参数 data 应为文本"},
        {"kwSR_pdf_merge", {{"paths", "a.pdf"}, {"outPath", target}}, "命令 kwSR_pdf_merge 的参数 paths 应为文本数组"},
        {"kwSR_pdf_merge", {{"paths", {"a.pdf", 2}}, {"outPath", target}}, "命令 kwSR_pdf_merge 的参数 paths 应为文本数组"},
        {"kwSR_pdf_merge", {{"paths", {"a", "b"}}}, "命令 kwSR_pdf_merge 缺少参数 outPath"},
        {"kwSR_pdf_split", {{"path", "a"}, {"ranges", {"1"}}, {"outDir", path("o")}}, "命令 kwSR_pdf_split 缺少参数 baseName"},
        {"kwSR_pdf_info", {{"path", {"a"}}}, "命令 kwSR_pdf_info 的参数 path 应为文本"},
        {"kwSR_open_external", {{"url", true}}, "命令 kwSR_open_external 的参数 url 应为文本"},
        {"kwSR_window_minimize", Json::array(), "命令 kwSR_window_minimize 的参数应为 JSON 对象"},
    };
    // error_of grants the text paths first, so a refusal for lack of a grant cannot hide the
    // message about the argument.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.args.dump();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(shell.window.calls.empty());
}

// ---- reading and writing base64 -------------------------------------------

TEST_F(CommandsTest, ReadAnswersTheFileAsPaddedBase64) {
    // The lengths 0 to 4 cover all three padding forms. The bytes 00 FF FE split into the 6-bit
    // values 0, 15, 63 and 62, which gives "AP/+" and so exercises both non-alphanumeric
    // characters. Its length is passed explicitly because a text starting with a zero byte would
    // otherwise end at once.
    struct Case {
        std::string bytes, base64;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_of("kwSR_pdf_read_b64", {{"path", write("in.bin", c.bytes)}}), c.base64) << c.base64;
}

TEST_F(CommandsTest, ReadFailuresCarryTheSystemText) {
    EXPECT_EQ(error_of("kwSR_pdf_read_b64", {{"path", path("missing.pdf")}}), "无法读取文件: " + kNoSuchFile);
    // A path that exists but is a folder must fail as a read, with the system's text for it,
    // rather than answer empty data.
    fs::create_directories(dir / "folder");
    EXPECT_EQ(error_of("kwSR_pdf_read_b64", {{"path", path("folder")}}), "无法读取文件: " + kIsAFolder);
}

TEST_F(CommandsTest, WriteDecodesAndRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string encoded = value_of("kwSR_pdf_read_b64", {{"path", write("all.bin", all)}});
    std::string wrapped;  // line breaks every 76 characters, as mail encoders do
    // 256 bytes encode to 344 characters, so this makes four full lines and one of 40; substr
    // shortens the last piece by itself.
    for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";

    struct Case {
        std::string data, bytes;
    } cases[] = {
        {wrapped, all},
        {"", ""},
        {"Zm9v\nYg", "foob"},        // unpadded final group of two values
        {"Zm9vYmE", "fooba"},        // final group of three values
        {"Zm=9v", "foo"},            // "=" is skipped wherever it stands
        {"Zm9vY", "foo"},            // a lone final value holds no whole byte
    };
    for (const auto& c : cases) {
        // All cases write to the same file, so a shorter result after a longer one also shows that
        // nothing of the earlier content remains.
        EXPECT_EQ(value_of("kwSR_pdf_write_b64", {{"path", path("out.bin")}, {"data", c.data}}), nullptr);
        EXPECT_EQ(read(path("out.bin")), c.bytes) << c.data;
    }
}

TEST_F(CommandsTest, WriteRefusesForeignCharactersAndWritesNothing) {
    const std::string old_file = write("old.pdf", "old content");
    // Space and tab are refused although line breaks are accepted, and so are the "-" and "_" of
    // the URL alphabet and text outside ASCII. All four start with the valid group "Zm9v", so an
    // error that comes after decodable data must still leave the disk untouched.
    for (const char* data : {"Zm9v YmFy", "Zm9v\tYg==", "Zm9v-_", "Zm9v\xe4\xb8\xad"}) {
        EXPECT_EQ(error_of("kwSR_pdf_write_b64", {{"path", path("new.pdf")}, {"data", data}}),
                  "数据解码失败: 数据包含非 base64 字符");
        EXPECT_EQ(error_of("kwSR_pdf_write_b64", {{"path", old_file}, {"data", data}}),
                  "数据解码失败: 数据包含非 base64 字符");
    }
    EXPECT_EQ(read(old_file), "old content");
    // Neither new.pdf nor a temporary file may appear beside the old one.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"old.pdf"});
}

TEST_F(CommandsTest, FailedWriteLeavesNoPartialFileAndTheOldOneIntact) {
    const std::string target = write("target.pdf", "old content");
    // 4096 characters decode to 3072 bytes, well past the limit of 1000 set below.
    std::string big(4096, 'A');
    if (kCanLimitFileSize) {
        // The limit lasts until the end of this block. It has to be gone before the successful
        // write further down.
        FileSizeLimit limit(1000);
        EXPECT_EQ(error_of("kwSR_pdf_write_b64", {{"path", target}, {"data", big}}), "保存失败: " + kFileTooLarge);
        EXPECT_EQ(error_of("kwSR_pdf_write_b64", {{"path", path("fresh.pdf")}, {"data", big}}),
                  "保存失败: " + kFileTooLarge);
    }
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"target.pdf"});

    // Writing does not create missing parent folders; splitting does so for its output folder.
    EXPECT_EQ(error_of("kwSR_pdf_write_b64", {{"path", path("no/such/dir/x.pdf")}, {"data", "QQ=="}}),
              "保存失败: " + kNoSuchFolder);
    // A successful write replaces the whole content and keeps no temporary.
    EXPECT_EQ(value_of("kwSR_pdf_write_b64", {{"path", target}, {"data", "QUJD"}}), nullptr);
    // "QUJD" decodes to the three bytes "ABC", which are shorter than "old content", so leftovers
    // of the old text would show.
    EXPECT_EQ(read(target), "ABC");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"target.pdf"});
}

// ---- information ------------------------------------------------------------

TEST_F(CommandsTest, InfoAnswersPageCountSizeAndTitleInOrder) {
    // The title starts with the UTF-8 byte order mark, which marks the encoding of a PDF text
    // string. The answer must carry the title without it.
    const std::string titled = write("titled.pdf", testing::simple_pdf(3, "\xEF\xBB\xBF季度报告"));
    const std::string plain = write("plain.pdf", testing::simple_pdf(1));
    // The raw text is compared because parsing it would lose the order of the keys: the Json type
    // sorts them.
    auto answer = call("kwSR_pdf_info", {{"path", titled}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, R"({"page_count":3,"file_size":)" + std::to_string(fs::file_size(titled)) +
                           R"(,"title":"季度报告"})");
    // A document without a title answers an empty text. A missing key would read as null and fail
    // the comparison.
    EXPECT_EQ(value_of("kwSR_pdf_info", {{"path", plain}})["title"], "");
}

TEST_F(CommandsTest, InfoFailures) {
    EXPECT_EQ(error_of("kwSR_pdf_info", {{"path", path("missing.pdf")}}), "无法读取文件: " + kNoSuchFile);
    // Just the prefix is compared, since the rest is the parser's own wording. An unreadable file
    // has a different prefix, as the line above shows.
    EXPECT_THAT(error_of("kwSR_pdf_info", {{"path", write("notes.txt", "just text")}}), StartsWith("无法解析 PDF: "));
    EXPECT_THAT(error_of("kwSR_pdf_info", {{"path", write("empty.pdf", "")}}), StartsWith("无法解析 PDF: "));
}

// ---- split --------------------------------------------------------------------

TEST_F(CommandsTest, SplitWritesOneFilePerRangeInOrder) {
    const std::string source = write("source.pdf", testing::simple_pdf(5));
    const std::string out = path("parts/deeper");
    auto answer = call("kwSR_pdf_split", {{"path", source},
                                          {"ranges", {"2 - 4", "+3", "\u30005\u3000", "1-1"}},
                                          {"outDir", out},
                                          {"baseName", "report"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    Json files = Json::parse(*answer)["files"];
    struct Expected {
        const char* name;
        std::size_t pages;
    } expected[] = {{"report_p2-4.pdf", 3}, {"report_p3-3.pdf", 1}, {"report_p5-5.pdf", 1}, {"report_p1-1.pdf", 1}};
    // Stops the test on a different count, because the loop uses the same index for both lists.
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string file = native_io::join_path(out, expected[i].name);
        // Both sides pass through the Json type, which sorts keys, so this compares the values
        // alone. The check on the raw answer after it covers the order. "2 - 4" must give 4 - 2 +
        // 1 = 3 pages.
        EXPECT_EQ(files[i].dump(), Json::parse(R"({"file":)" + Json(file).dump() + R"(,"pages":)" +
                                               std::to_string(expected[i].pages) + R"(,"size":)" +
                                               std::to_string(fs::file_size(file)) + "}")
                                       .dump());
        EXPECT_THAT(*answer, HasSubstr(R"({"file":)" + Json(file).dump() + R"(,"pages":)"));  // key order
        EXPECT_EQ(pages_of(file), expected[i].pages);
    }
}

TEST_F(CommandsTest, SplitWithoutBaseNameUsesSplit) {
    const std::string source = write("source.pdf", testing::simple_pdf(2));
    Json files = value_of("kwSR_pdf_split",
                          {{"path", source}, {"ranges", {"1-2"}}, {"outDir", path("out")}, {"baseName", ""}})["files"];
    ASSERT_EQ(files.size(), 1u);
    // An empty base name is not refused but replaced by "split", and the range is appended as
    // usual.
    EXPECT_EQ(files[0]["file"], native_io::join_path(path("out"), "split_p1-2.pdf"));
}

TEST_F(CommandsTest, SplitRangeMessages) {
    const std::string source = write("source.pdf", testing::simple_pdf(4));
    const std::string out = path("out");
    // The rows separate three kinds of refusal: a number outside the 4 pages or a reversed range,
    // a wrong number of dashes, and text that is not a number. "4294967296" is 2 to the power of
    // 32 and counts as not a number instead of out of range. "-3" is read as a range with an empty
    // start, and "2-" as one with an empty end, so the message says which side is wrong.
    struct Case {
        const char* range;
        const char* error;
    } cases[] = {
        {"3-1", "页码范围超出（共 4 页）"}, {"0", "页码范围超出（共 4 页）"}, {"5", "页码范围超出（共 4 页）"},
        {"2-9", "页码范围超出（共 4 页）"}, {"1-2-3", "格式应为「页码」或「起始-结束」"},
        {"a", "页码不是数字"},             {"", "页码不是数字"},             {"+", "页码不是数字"},
        {"4294967296", "页码不是数字"},    {"1 2", "页码不是数字"},          {"x-3", "起始页不是数字"},
        {"-3", "起始页不是数字"},          {"1-y", "结束页不是数字"},        {"2-", "结束页不是数字"},
    };
    // The message quotes the range text as it was given, so an empty range leaves two spaces in a
    // row.
    for (const auto& c : cases) {
        // The bad range comes last: nothing may be written before ranges are checked.
        EXPECT_EQ(error_of("kwSR_pdf_split",
                           {{"path", source}, {"ranges", {"1", c.range}}, {"outDir", out}, {"baseName", ""}}),
                  std::string("范围 ") + c.range + " 无效: " + c.error);
    }
    // The ranges are checked before the output folder is created, so even the folder must be
    // missing.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CommandsTest, SplitRefusesBaseNamesThatLeaveTheFolder) {
    const std::string source = write("source.pdf", testing::simple_pdf(2));
    // Both kinds of slash are refused on every system. The base name is judged before the page
    // range is appended, which is why "." and ".." are refused too although "._p1-1.pdf" would be
    // an ordinary name.
    for (const char* name : {"../escape", "a/b", "a\\b", ".", "..", "/abs"}) {
        EXPECT_EQ(error_of("kwSR_pdf_split",
                           {{"path", source}, {"ranges", {"1"}}, {"outDir", path("out")}, {"baseName", name}}),
                  std::string("文件名无效: ") + name);
    }
    // "../escape" would have landed beside source.pdf, in the folder listed here; the list also
    // shows that no output folder was made.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"source.pdf"});
}

TEST_F(CommandsTest, SplitFailures) {
    const std::string source = write("source.pdf", testing::simple_pdf(2));
    // The base name "b" with the ranges 1 and 2 leads to the outputs b_p1-1.pdf and b_p2-2.pdf,
    // which the folders prepared below rely on.
    auto split = [&](const std::string& file, const std::string& out) {
        return error_of("kwSR_pdf_split", {{"path", file}, {"ranges", {"1", "2"}}, {"outDir", out}, {"baseName", "b"}});
    };
    EXPECT_THAT(split(write("junk.pdf", "%PDF-1.4 nothing"), path("o1")), StartsWith("无法解析 PDF: "));
    // A missing source is reported with the parse prefix here, whereas the info command reports
    // the same file as unreadable.
    EXPECT_THAT(split(path("missing.pdf"), path("o1")), StartsWith("无法解析 PDF: "));
    // The source is opened before the output folder is created, so a bad source leaves no empty
    // folder.
    EXPECT_FALSE(fs::exists(path("o1")));

    write("plainfile", "x");
    // A plain file stands where a parent folder is needed, so creating the output folder fails
    // before any page is written.
    EXPECT_EQ(split(source, path("plainfile/sub")), "拆分失败: 无法创建输出目录: " + kNotAFolder);

    // The second output cannot replace a folder of its name, so the first
    // is not written either, and the file it would have replaced stays.
    fs::create_directories(path("o2/b_p2-2.pdf"));
    // This works because creating b_p2-2.pdf as a folder has also made o2, its parent.
    write("o2/b_p1-1.pdf", "old");
    EXPECT_EQ(split(source, path("o2")), "拆分失败: 写入失败: b_p2-2.pdf: " + kIsAFolder);
    // The list would also show a temporary file left over from the first output.
    EXPECT_EQ(names_in(path("o2")), (std::vector<std::string>{"b_p1-1.pdf", "b_p2-2.pdf"}));
    EXPECT_EQ(read(path("o2/b_p1-1.pdf")), "old");
}

TEST_F(CommandsTest, SplitWithNoRangesCreatesTheFolderOnly) {
    const std::string source = write("source.pdf", testing::simple_pdf(2));
    auto answer = call("kwSR_pdf_split",
                       {{"path", source}, {"ranges", Json::array()}, {"outDir", path("a/b")}, {"baseName", ""}});
    // An empty list of ranges counts as success. If the command failed, value_or would give an
    // empty text and the comparison would report it.
    EXPECT_EQ(answer.value_or(""), R"({"files":[]})");
    EXPECT_TRUE(fs::is_directory(path("a/b")));
}

// ---- writing a set of files into a folder ---------------------------------------

struct SetFile {
    std::string name;
    std::string bytes;
};

// Covers writing several files as one unit. The names and sizes are announced first and answered
// with a one-time address; the contents then arrive as one body, which write_file_set cuts up by
// the announced sizes. The helpers play the page's part in this exchange.
class FileSetTest : public CommandsTest {
protected:
    Json ask(const std::vector<SetFile>& files, bool replace, const std::string& folder) {
        // The two arrays run in parallel: the size at an index belongs to the name at the same
        // index.
        Json names = Json::array(), sizes = Json::array();
        for (const auto& file : files) {
            names.push_back(file.name);
            sizes.push_back(file.bytes.size());
        }
        return value_of("kwSR_files_write_address",
                        {{"folder", folder}, {"names", names}, {"sizes", sizes}, {"replace", replace}});
    }
    // The page's two steps: ask for the address, then send the bytes to it.
    std::expected<void, std::string> write_set(const std::vector<SetFile>& files, bool replace,
                                               const std::string& folder, std::string extra_body = "") {
        Json answer = ask(files, replace, folder);
        // When names are taken and replacing was not asked for, the answer lists them under
        // "existing" and has no address.
        if (!answer.contains("address")) return std::unexpected("no address: " + answer.dump());
        const std::string address = answer["address"];
        EXPECT_THAT(address, StartsWith("/saveset/"));
        // 9 is the length of "/saveset/"; what follows it is the token.
        auto set = shell.access.redeem_set(address.substr(9));
        EXPECT_TRUE(set.has_value());
        if (!set) return {};
        // Redeeming the token again must find nothing, so an address serves for a single write.
        EXPECT_EQ(shell.access.redeem_set(address.substr(9)), std::nullopt) << "one-time";
        std::string body;
        // The contents follow one another without separators. For sizes 3, 0 and 1 the body "AAAC"
        // splits into "AAA", an empty file and "C".
        for (const auto& file : files) body += file.bytes;
        // Lets a test send more bytes than announced: "AA" with "extra" makes 7 bytes where the
        // sizes add up to 2.
        body += extra_body;
        // The span borrows the bytes of body, which lives until the call has returned.
        return write_file_set(*set, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    }
    // Every entry of the folder with its content ("/" for a folder).
    std::map<std::string, std::string> contents(const std::string& folder) const {
        std::map<std::string, std::string> found;
        for (const auto& name : names_in(folder)) {
            const std::string file = native_io::join_path(folder, name);
            // File names cannot contain "/", but a file's content could; the tests here use no
            // such content, so the mark is unambiguous.
            found[name] = fs::is_directory(native_io::to_path(file)) ? "/" : read(file);
        }
        return found;
    }
};

TEST_F(FileSetTest, WritesAllFilesOrNone) {
    const std::string big(3000, 'x');
    // In both failing rows the refused file comes last, after others that could be written. In the
    // third row new.pdf must vanish again and a.pdf must hold "old", because b.pdf is a folder; in
    // the fourth a.pdf fits the limit of 1000 bytes but the 3000 of big.pdf do not.
    struct Case {
        const char* what;
        std::map<std::string, std::string> before;  // "/" makes a folder
        std::vector<SetFile> files;
        bool replace;
        rlim_t size_limit;  // 0: none
        std::string error;  // empty: success
        std::map<std::string, std::string> after;
    } cases[] = {
        {"all written", {}, {{"a.pdf", "AAA"}, {"b.pdf", ""}, {"文件 c.pdf", "C"}}, false, 0, "",
         {{"a.pdf", "AAA"}, {"b.pdf", ""}, {"文件 c.pdf", "C"}}},
        {"replaced on request", {{"b.pdf", "old"}, {"keep.txt", "k"}}, {{"a.pdf", "A"}, {"b.pdf", "B"}}, true, 0, "",
         {{"a.pdf", "A"}, {"b.pdf", "B"}, {"keep.txt", "k"}}},
        {"a name that is a folder, after a replaced file", {{"a.pdf", "old"}, {"b.pdf", "/"}},
         {{"new.pdf", "N"}, {"a.pdf", "A"}, {"b.pdf", "B"}}, true, 0, "保存失败: b.pdf: " + kIsAFolder,
         {{"a.pdf", "old"}, {"b.pdf", "/"}}},
        {"the disk refuses the second file", {{"a.pdf", "old"}}, {{"a.pdf", "A"}, {"big.pdf", big}}, true, 1000,
         "保存失败: big.pdf: " + kFileTooLarge, {{"a.pdf", "old"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a folder of its own, so what one leaves behind cannot show up in the next
        // one's listing.
        const std::string folder = path("set" + std::to_string(n++));
        if (c.size_limit && !kCanLimitFileSize) continue;
        fs::create_directories(folder);
        // The fixture's write takes names relative to the test folder, so a file is passed as the
        // folder's last part plus its name, such as "set1/b.pdf".
        for (const auto& [name, bytes] : c.before) {
            if (bytes == "/") fs::create_directories(fs::path(folder) / name);
            else write(fs::path(folder).filename().string() + "/" + name, bytes);
        }
        // Held in an optional so that the limit can start after the files of the case are prepared
        // and end before the results are checked.
        std::optional<FileSizeLimit> limit;
        if (c.size_limit) limit.emplace(c.size_limit);
        auto written = write_set(c.files, c.replace, folder);
        limit.reset();
        // A success is turned into an empty text, which the rows without an error expect.
        EXPECT_EQ(written.has_value() ? "" : written.error(), c.error) << c.what;
        // No temporary file is ever left behind.
        EXPECT_EQ(contents(folder), c.after) << c.what;
    }
}

TEST_F(FileSetTest, TakenNamesAreReportedBeforeAnythingIsSent) {
    const std::string folder = path("out");
    // A folder is as much in the way as a file, so c.pdf must be reported as taken. The call also
    // creates the folder out itself, which the next line needs.
    fs::create_directories(folder + "/c.pdf");
    write("out/a.pdf", "mine");
#ifdef _WIN32
    write("out/d.pdf", "");  // links need a privilege there
#else
    // The target "nowhere" does not exist, so a test that follows links would call this name free.
    // The link itself still occupies it and has to be reported.
    fs::create_symlink("nowhere", folder + "/d.pdf");
#endif
    // b.pdf is free and therefore not listed. The whole answer is compared, so it must not contain
    // an address beside the list.
    Json answer = ask({{"a.pdf", "A"}, {"b.pdf", "B"}, {"c.pdf", "C"}, {"d.pdf", "D"}}, false, folder);
    EXPECT_EQ(answer, Json::parse(R"({"existing":["a.pdf","c.pdf","d.pdf"]})"));
    // A name taken between the question and the write fails the whole set.
    auto written = write_set({{"b.pdf", "B"}, {"e.pdf", "E"}}, false, folder);
    // b.pdf can still be written as a new file, so the earlier question neither created nor
    // reserved it.
    ASSERT_TRUE(written.has_value()) << written.error();
    // The steps of write_set are spelled out here, since the test has to create g.pdf after the
    // address is given and before the bytes are sent.
    Json address = ask({{"f.pdf", "F"}, {"g.pdf", "G"}}, false, folder);
    write("out/g.pdf", "late");
    auto set = shell.access.redeem_set(address["address"].get<std::string>().substr(9));
    ASSERT_TRUE(set.has_value());
    // Both sizes were announced as 1, so "F" goes to f.pdf and "G" to g.pdf.
    const std::string body = "FG";
    EXPECT_EQ(write_file_set(*set, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())),
              std::unexpected("保存失败: g.pdf: " + kNameTaken));
    // f.pdf is absent although its name was free, because the set fails as a whole, and g.pdf
    // keeps the content that came first. d.pdf reads as empty either way: as a link without a
    // target or as the empty file made on Windows.
    EXPECT_EQ(contents(folder), (std::map<std::string, std::string>{
                                    {"a.pdf", "mine"}, {"b.pdf", "B"}, {"c.pdf", "/"}, {"d.pdf", ""}, {"e.pdf", "E"},
                                    {"g.pdf", "late"}}));
}

TEST_F(FileSetTest, RefusalsWriteNothing) {
    const std::string folder = path("out");
    fs::create_directories(folder);
    FakeShell stranger;
    // Called directly, because the fixture's call would have granted the folder first, and to a
    // different shell.
    auto refusal = handle_command("kwSR_files_write_address",
                                  {{"folder", folder}, {"names", {"a.pdf"}}, {"sizes", {1}}}, stranger);
    EXPECT_EQ(refusal->error(), "未授权的路径: " + folder);
    // Inner braces build a JSON array, so {"a.pdf"} with {1} announces one file of one byte. The
    // rows cover names that leave the folder or are empty, a name given twice, lists of different
    // length and a negative size.
    struct Case {
        Json names;
        Json sizes;
        std::string error;
    } cases[] = {
        {{"../a.pdf"}, {1}, "文件名无效: ../a.pdf"},
        {{"a/b.pdf"}, {1}, "文件名无效: a/b.pdf"},
        {{".."}, {1}, "文件名无效: .."},
        {{""}, {1}, "文件名无效: "},
        {{"a.pdf", "a.pdf"}, {1, 1}, "文件名重复: a.pdf"},
        {{"a.pdf"}, {1, 2}, "命令 kwSR_files_write_address 的 names 与 sizes 数量不同"},
        {{"a.pdf"}, {-1}, "命令 kwSR_files_write_address 的参数 sizes 应为非负整数数组"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("kwSR_files_write_address", {{"folder", folder}, {"names", c.names}, {"sizes", c.sizes}}),
                  c.error);
    // A body that does not match the sizes, and a folder that is gone.
    EXPECT_EQ(write_set({{"a.pdf", "AA"}}, false, folder, "extra"),
              std::unexpected(std::string("保存失败: 收到的数据与文件大小不符")));
    // The address is given out although the folder does not exist. The absence shows when the
    // bytes arrive, and the error names the file that could not be written.
    EXPECT_EQ(write_set({{"a.pdf", "AA"}}, false, path("gone")),
              std::unexpected("保存失败: a.pdf: " + kNoSuchFolder));
    EXPECT_TRUE(names_in(folder).empty());
}

// ---- merge --------------------------------------------------------------------

TEST_F(CommandsTest, MergeWritesTheDocumentsInListOrder) {
    const std::string a = write("a.pdf", testing::simple_pdf(2, "A"));
    const std::string b = write("b.pdf", testing::simple_pdf(3));
    const std::string out = path("merged.pdf");
    // The same file may appear more than once; its pages are then repeated, giving 2 + 3 + 2 = 7.
    auto answer = call("kwSR_pdf_merge", {{"paths", {a, b, a}}, {"outPath", out}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The title is empty although the first source has the title "A", so titles are not carried
    // over. Comparing the raw text also fixes the order of the keys.
    EXPECT_EQ(*answer, R"({"page_count":7,"file_size":)" + std::to_string(fs::file_size(out)) + R"(,"title":""})");
    EXPECT_EQ(pages_of(out), 7u);
}

TEST_F(CommandsTest, MergeFailuresWriteNothing) {
    const std::string a = write("a.pdf", testing::simple_pdf(1));
    const std::string out = path("merged.pdf");
    // Two entries are the minimum, whether one or none is given.
    EXPECT_EQ(error_of("kwSR_pdf_merge", {{"paths", {a}}, {"outPath", out}}), "请至少选择 2 个 PDF 文件");
    EXPECT_EQ(error_of("kwSR_pdf_merge", {{"paths", Json::array()}, {"outPath", out}}), "请至少选择 2 个 PDF 文件");
    // The message counts files from 1, so the second entry of the list is reported as number 2.
    EXPECT_THAT(error_of("kwSR_pdf_merge", {{"paths", {a, write("b.txt", "not a pdf")}}, {"outPath", out}}),
                StartsWith("第 2 个文件无法解析: "));
    EXPECT_THAT(error_of("kwSR_pdf_merge", {{"paths", {path("gone.pdf"), a}}, {"outPath", out}}),
                StartsWith("第 1 个文件无法解析: "));
    EXPECT_FALSE(fs::exists(out));
    // The sources are valid here, so the error comes from writing: merging does not create the
    // folder of its output.
    EXPECT_EQ(error_of("kwSR_pdf_merge", {{"paths", {a, a}}, {"outPath", path("none/merged.pdf")}}),
              "保存失败: " + kNoSuchFolder);
}

TEST_F(CommandsTest, FailedMergeWriteKeepsTheOldOutput) {
    if (!kCanLimitFileSize) GTEST_SKIP() << "no file size limit on this system";
    const std::string a = write("a.pdf", testing::simple_pdf(40));
    const std::string out = write("merged.pdf", "old merge");
    {
        // The size is read before the limit starts. Half of one source is too little for the
        // merged 80 pages, so the write breaks off midway, while reading the sources is not
        // affected by this limit.
        FileSizeLimit limit(fs::file_size(a) / 2);
        EXPECT_EQ(error_of("kwSR_pdf_merge", {{"paths", {a, a}}, {"outPath", out}}), "保存失败: " + kFileTooLarge);
    }
    EXPECT_EQ(read(out), "old merge");
    // The partly written output must be cleaned up too, not merely kept away from merged.pdf.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.pdf", "merged.pdf"}));
}

// ---- window and browser -----------------------------------------------------

TEST_F(CommandsTest, WindowCommandsReachTheMainWindow) {
    EXPECT_EQ(value_of("kwSR_window_minimize", Json::object()), nullptr);
    // Toggling asks the window for its state: it is not maximized now, so this maximizes, and the
    // next call finds it maximized and restores it.
    EXPECT_EQ(value_of("kwSR_window_toggle_maximize", Json::object()), nullptr);
    // An argument the command does not know is ignored, not refused.
    EXPECT_EQ(value_of("kwSR_window_toggle_maximize", {{"ignored", 1}}), nullptr);
    EXPECT_EQ(value_of("kwSR_window_close", Json::object()), nullptr);
    EXPECT_EQ(shell.window.calls, (std::vector<std::string>{"minimize", "maximize", "unmaximize", "close"}));
    EXPECT_FALSE(shell.window.maximized);

    // The window's own text must reach the page unchanged, without a prefix such as the file
    // commands add.
    shell.window.failure = "window manager said no";
    for (const char* command : {"kwSR_window_minimize", "kwSR_window_toggle_maximize", "kwSR_window_close"})
        EXPECT_EQ(error_of(command, Json::object()), "window manager said no");

    // Without a window the commands report its absence. The failure set above still stands, so
    // getting the other text shows that no operation was attempted.
    shell.has_window = false;
    for (const char* command : {"kwSR_window_minimize", "kwSR_window_toggle_maximize", "kwSR_window_close"})
        EXPECT_EQ(error_of(command, Json::object()), "找不到主窗口");
}

TEST_F(CommandsTest, OpenExternalHandsOverOnlyWebAddresses) {
    // The scheme is matched without regard to case, and the address is handed over as it came: the
    // space and the capitals are still there in the list below.
    for (const char* url : {"https://www.tamsik.com/forum.php", "http://example.com/a b", "HTTPS://EXAMPLE.COM"})
        EXPECT_EQ(value_of("kwSR_open_external", {{"url", url}}), nullptr);
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"https://www.tamsik.com/forum.php", "http://example.com/a b",
                                                      "HTTPS://EXAMPLE.COM"}));
    // Emptied so that the check after the loop sees only what the refused addresses might have
    // added.
    shell.opened.clear();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "", "/usr/bin/xterm", "mailto:a@b.c",
                            "httpx://a", " https://a", "smb://host/share"})
        EXPECT_EQ(error_of("kwSR_open_external", {{"url", url}}), std::string("不支持的链接: ") + url);
    EXPECT_TRUE(shell.opened.empty());

    // Set after the refusals, so this error comes from the shell for an address that passed the
    // check, and it is returned without a prefix.
    shell.open_failure = "No application is registered as handling this file";
    EXPECT_EQ(error_of("kwSR_open_external", {{"url", "https://a"}}), "No application is registered as handling this file");
}

}  // namespace
}  // namespace zoror::host

namespace zoror::host {
namespace {

TEST_F(CommandsTest, FileCommandsRefusePathsTheUserDidNotGrant) {
    const std::string pdf = write("granted.pdf", testing::simple_pdf(1));
    // An unknown command and a success both become "(no error)", so neither can pass for the
    // expected refusal.
    auto error_text = [](const std::optional<CommandAnswer>& answer) {
        return answer && !answer->has_value() ? answer->error() : std::string("(no error)");
    };
    FakeShell stranger;  // nothing granted
    // This shell may read one file and nothing else. The fixture's shell is not used, and call is
    // avoided because it would add grants.
    stranger.access.grant_file(pdf, Transfer::read);
    const std::string other = path("other.pdf");
    // The refused path is quoted as the page spelled it, with its ".." parts intact. In the first
    // merge row both the second source and the output lack a grant, and the source is the one
    // reported.
    struct Case {
        const char* command;
        Json args;
        std::string refused;
    } cases[] = {
        {"kwSR_pdf_read_b64", {{"path", other}}, other},
        {"kwSR_pdf_info", {{"path", "/etc/passwd"}}, "/etc/passwd"},
        {"kwSR_pdf_write_b64", {{"path", other}, {"data", "QQ=="}}, other},
        {"kwSR_pdf_merge", {{"paths", {pdf, other}}, {"outPath", path("m.pdf")}}, other},
        {"kwSR_pdf_merge", {{"paths", {pdf, pdf}}, {"outPath", path("m.pdf")}}, path("m.pdf")},
        {"kwSR_pdf_split", {{"path", pdf}, {"ranges", {"1"}}, {"outDir", path("out")}, {"baseName", ""}}, path("out")},
        {"kwSR_file_address", {{"path", dir.string() + "/../" + dir.filename().string() + "/other.pdf"}},
         dir.string() + "/../" + dir.filename().string() + "/other.pdf"},
        {"kwSR_file_write_address", {{"path", ""}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(handle_command(c.command, c.args, stranger)), "未授权的路径: " + c.refused) << c.command;
    }
    EXPECT_FALSE(fs::exists(path("m.pdf")));
    EXPECT_FALSE(fs::exists(path("out")));
    // The granted file itself is fine, also under another spelling of its path.
    EXPECT_TRUE(handle_command("kwSR_pdf_info", {{"path", pdf}}, stranger)->has_value());
    // The detour through the parent folder leads back to the same file, so grants have to compare
    // the place a path leads to and not its text.
    const std::string dotted = dir.string() + "/./../" + dir.filename().string() + "/granted.pdf";
    EXPECT_TRUE(handle_command("kwSR_pdf_read_b64", {{"path", dotted}}, stranger)->has_value());
#ifndef _WIN32
    // A symbolic link to an ungranted file does not borrow the link's folder.
    fs::create_directories(dir / "picked");
    fs::create_symlink("/etc/hostname", dir / "picked" / "link.pdf");
    stranger.access.grant_folder(path("picked"));
    // The refusal quotes the link's own path, not the file it points to.
    EXPECT_EQ(error_text(handle_command("kwSR_pdf_read_b64", {{"path", path("picked/link.pdf")}}, stranger)),
              "未授权的路径: " + path("picked/link.pdf"));
#endif
}

// A grant holds in one direction only: what was opened or dropped is read,
// what was named for saving is written, and a folder picked for outputs
// takes new files directly inside it, never read and never beneath it.
TEST_F(CommandsTest, GrantsKeepTheirDirection) {
    // A shell of its own keeps the grants down to the three made below; the fixture's helpers
    // would add more with each command.
    FakeShell user;
    const std::string opened = write("opened.pdf", testing::simple_pdf(2));
    const std::string saved = path("saved.pdf");
    fs::create_directories(dir / "outputs" / "nested");
    const std::string outputs = path("outputs");
    const std::string inside = write("outputs/inside.pdf", testing::simple_pdf(1));
    user.access.grant_file(opened, Transfer::read);
    user.access.grant_file(saved, Transfer::write);
    user.access.grant_folder(outputs);
    // The rows run in order on the same files. saved.pdf does not exist until the last row writes
    // it, so its read refusals depend on the grant and not on the content. A merge may write
    // saved.pdf but not use it as a source, and opened.pdf is refused as a target although it can
    // be read.
    struct Case {
        const char* command;
        Json args;
        std::string refused;  // empty: allowed
    } cases[] = {
        {"kwSR_pdf_read_b64", {{"path", opened}}, ""},
        {"kwSR_pdf_write_b64", {{"path", opened}, {"data", "QQ=="}}, opened},
        {"kwSR_file_write_address", {{"path", opened}}, opened},
        {"kwSR_pdf_merge", {{"paths", {opened, opened}}, {"outPath", opened}}, opened},
        {"kwSR_pdf_read_b64", {{"path", saved}}, saved},
        {"kwSR_pdf_info", {{"path", saved}}, saved},
        {"kwSR_file_address", {{"path", saved}}, saved},
        {"kwSR_pdf_merge", {{"paths", {opened, saved}}, {"outPath", saved}}, saved},
        {"kwSR_pdf_read_b64", {{"path", inside}}, inside},
        {"kwSR_file_address", {{"path", inside}}, inside},
        {"kwSR_pdf_write_b64", {{"path", path("outputs/new.pdf")}, {"data", "QQ=="}}, ""},
        {"kwSR_pdf_write_b64", {{"path", path("outputs/nested/deep.pdf")}, {"data", "QQ=="}}, path("outputs/nested/deep.pdf")},
        {"kwSR_pdf_split", {{"path", opened}, {"ranges", {"1"}}, {"outDir", path("outputs/nested")}, {"baseName", ""}},
         path("outputs/nested")},
        {"kwSR_files_write_address", {{"folder", path("outputs/nested")}, {"names", {"a.pdf"}}, {"sizes", {1}}},
         path("outputs/nested")},
        {"kwSR_pdf_merge", {{"paths", {opened, opened}}, {"outPath", saved}}, ""},
    };
    for (const auto& c : cases) {
        auto answer = handle_command(c.command, c.args, user);
        // Keeps an unknown command apart from a refused one before the inner answer is looked at.
        ASSERT_TRUE(answer.has_value()) << c.command;
        if (c.refused.empty()) EXPECT_TRUE(answer->has_value()) << c.command << ": " << answer->error();
        else EXPECT_EQ(answer->has_value() ? "(allowed)" : answer->error(), "未授权的路径: " + c.refused) << c.command;
    }
    // Three rows tried to write to the opened file, so its bytes are compared with a freshly built
    // copy.
    EXPECT_EQ(read(opened), testing::simple_pdf(2));
    EXPECT_FALSE(fs::exists(path("outputs/nested/deep.pdf")));
}

TEST_F(CommandsTest, TransferAddressesAreOneTimeAndKeepTheirDirection) {
    // These bytes are no complete PDF, which does not matter: an address is given without parsing
    // the file.
    const std::string file = write("in.pdf", "%PDF-");
    // From here on the name read means this address and hides the fixture's function of that name.
    auto read = value_of("kwSR_file_address", {{"path", file}}).get<std::string>();
    auto write_to = value_of("kwSR_file_write_address", {{"path", path("new.pdf")}}).get<std::string>();
    ASSERT_THAT(read, StartsWith("/file/"));
    ASSERT_THAT(write_to, StartsWith("/save/"));
    // Both prefixes, "/file/" and "/save/", are 6 characters long.
    const std::string read_token = read.substr(6), write_token = write_to.substr(6);
    EXPECT_GE(read_token.size(), 32u);
    // Asking again for the same file gives another token, so tokens are not derived from the path
    // alone.
    EXPECT_NE(read_token, value_of("kwSR_file_address", {{"path", file}}).get<std::string>().substr(6));
    // An attempt in the wrong direction gets nothing and does not use up the token either, as the
    // next line still redeems it. The third attempt fails because the token is then spent.
    EXPECT_EQ(shell.access.redeem(read_token, Transfer::write), std::nullopt);
    EXPECT_EQ(shell.access.redeem(read_token, Transfer::read), file);
    EXPECT_EQ(shell.access.redeem(read_token, Transfer::read), std::nullopt);
    EXPECT_EQ(shell.access.redeem(write_token, Transfer::write), path("new.pdf"));
    EXPECT_EQ(shell.access.redeem("nonsense", Transfer::read), std::nullopt);
}

// ---- the recent list ---------------------------------------------------------

TEST_F(CommandsTest, RecentListKeepsTenGrantedPathsNewestFirstAcrossRuns) {
    // The folder "state" does not exist yet; saving the list has to create it.
    const fs::path store = dir / "state" / "recent.json";
    FakeShell run;
    run.recent = RecentFiles(store);
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(write("f" + std::to_string(i) + ".pdf", "%PDF-"));
        run.access.grant_file(files.back(), Transfer::read);  // as if picked to open
    }
    // Twelve additions leave the newest ten, f11 down to f2.
    for (const auto& file : files) ASSERT_TRUE(handle_command("kwSR_recent_add", {{"path", file}}, run)->has_value());
    // Adding one again moves it to the front instead of listing it twice.
    ASSERT_TRUE(handle_command("kwSR_recent_add", {{"path", files[5]}}, run)->has_value());
    // Deleted after it was listed, to show that a vanished file stays on the list and is marked as
    // missing.
    fs::remove(files[11]);

    FakeShell next;  // a later run, with nothing granted yet
    next.recent = RecentFiles(store);
    // value() unwraps the optional and the star the inner answer. Listing needs no grant, as this
    // shell has none.
    auto list = Json::parse(*handle_command("kwSR_recent_list", Json::object(), next).value());
    ASSERT_EQ(list.size(), 10u);
    // Adding f5 again moves it in front of f11 and leaves the count at ten: f5, f11, f10 and so
    // on, with f2 last.
    EXPECT_EQ(list[0], Json({{"path", files[5]}, {"exists", true}}));
    EXPECT_EQ(list[1], Json({{"path", files[11]}, {"exists", false}}));
    EXPECT_EQ(list[9]["path"], files[2]);  // f0 and f1 dropped as the oldest

    // Removing answers with the shortened list, and it works for a file that no longer exists.
    auto removed = Json::parse(*handle_command("kwSR_recent_remove", {{"path", files[11]}}, next).value());
    EXPECT_EQ(removed.size(), 9u);
    // A fresh object reads the store again, so the removal must have been saved and not just
    // applied in memory.
    EXPECT_EQ(RecentFiles(store).paths().size(), 9u);
}

TEST_F(CommandsTest, RecentPathsAreReopenedForReadingOnly) {
    const std::string pdf = write("kept.pdf", testing::simple_pdf(1));
    // Added to the list directly, because the command for it would demand a grant. gone.pdf is
    // never created.
    shell.recent.add(pdf);
    shell.recent.add(path("gone.pdf"));
    FakeShell later;
    // Copies the list but not the grants, which is the state of a new run that remembers paths it
    // may not yet read.
    later.recent = shell.recent;
    auto error_text = [&](const char* command, const Json& args) {
        auto answer = handle_command(command, args, later);
        return answer && !answer->has_value() ? answer->error() : std::string("(no error)");
    };
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } refusals[] = {
        // Before the reopen: nothing of the list is readable.
        {"kwSR_file_address", {{"path", pdf}}, "未授权的路径: " + pdf},
        // Only listed paths reopen, and only while they exist.
        {"kwSR_recent_open", {{"path", "/etc/passwd"}}, "未授权的路径: /etc/passwd"},
        {"kwSR_recent_open", {{"path", path("gone.pdf")}}, "文件已不存在: " + path("gone.pdf")},
        // A page cannot put a path of its own on the list.
        {"kwSR_recent_add", {{"path", "/etc/passwd"}}, "未授权的路径: /etc/passwd"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_text(c.command, c.args), c.error) << c.command;

    // The raw answer is compared, so success is the JSON text "null". This call is what grants
    // reading; the next two commands depend on it.
    ASSERT_EQ(handle_command("kwSR_recent_open", {{"path", pdf}}, later)->value_or("failed"), "null");
    EXPECT_TRUE(handle_command("kwSR_file_address", {{"path", pdf}}, later)->has_value());
    EXPECT_TRUE(handle_command("kwSR_pdf_info", {{"path", pdf}}, later)->has_value());
    // Reopening from the list gives reading alone, so both ways of writing are still refused.
    EXPECT_EQ(error_text("kwSR_file_write_address", {{"path", pdf}}), "未授权的路径: " + pdf);
    EXPECT_EQ(error_text("kwSR_pdf_write_b64", {{"path", pdf}, {"data", "QQ=="}}), "未授权的路径: " + pdf);
    EXPECT_EQ(read(pdf), testing::simple_pdf(1));
}

}  // namespace
}  // namespace zoror::host
