/*
 * Reads settings from a text and from environment variables into maps of plain strings, and turns
 * such a map into checked Settings. The two readers judge neither names nor values;
 * make_settings() does, and it stops at the first error. Merging the two maps is left to the
 * caller. Keys that are absent keep their defaults, but the checks that span several settings run
 * on the final values, given or not.
 */
#include "config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace account {
namespace {

std::string trim(std::string_view s) {
    // Takes unsigned char because std::isspace is undefined for negative values, which bytes of
    // UTF-8 text can have as plain char.
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::expected<long, std::string> parse_number(const std::string& key, const std::string& value, long lo, long hi) {
    long n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Both bounds are allowed. Comparing end with the end of the text refuses trailing characters
    // such as "25x"; an empty value or one too large for long fails through ec.
    if (ec != std::errc{} || end != value.data() + value.size() || n < lo || n > hi) {
        return std::unexpected("设置 " + key + " 不是 " + std::to_string(lo) + " 到 " + std::to_string(hi) + " 之间的整数");
    }
    return n;
}

bool has_control(const std::string& s) {
    // As unsigned char, bytes from 0x80 up are not below 0x20, so UTF-8 text passes.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// An origin as browsers send it: scheme "://" host [":" port], no path.
bool plausible_origin(const std::string& o) {
    auto sep = o.find("://");
    if (sep == std::string::npos || sep == 0 || sep + 3 >= o.size()) return false;
    if (o.find_first_of("/?#*", sep + 3) != std::string::npos) return false;
    return std::all_of(o.begin(), o.begin() + static_cast<long>(sep), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// The relay's password from a file that only the service's user may read.
std::expected<std::string, std::string> read_password_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("无法读取 smtp_password_file: " + path);
    // 077 covers the permission bits of group and others: mode 0600 passes, while 0640 leaves 040
    // and is refused.
    if ((st.st_mode & 077) != 0) {
        return std::unexpected("smtp_password_file 须只有服务自己可读（chmod 600）: " + path);
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return std::unexpected("无法读取 smtp_password_file: " + path);
    // Only line ends at the very end are dropped, such as an editor adds; spaces remain part of
    // the password.
    std::string password = text.str();
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    return password;
}

std::expected<void, std::string> smtp_security(const RawSettings& raw, SmtpSettings& smtp) {
    // Null means the key was not given, so an empty value still counts as given: an empty
    // smtp_password next to smtp_password_file is refused too.
    auto get = [&](const char* key) -> const std::string* {
        auto it = raw.find(key);
        return it == raw.end() ? nullptr : &it->second;
    };
    if (auto v = get("smtp_tls")) {
        if (*v == "starttls") smtp.tls = SmtpTls::starttls;
        else if (*v == "none") smtp.tls = SmtpTls::none;
        else return std::unexpected("设置 smtp_tls 应为 starttls 或 none");
    }
    if (auto v = get("smtp_ca_file")) smtp.ca_file = *v;
    if (auto v = get("smtp_user")) smtp.user = *v;
    auto in_settings = get("smtp_password");
    auto file = get("smtp_password_file");
    if (in_settings && file) return std::unexpected("设置 smtp_password 与 smtp_password_file 只能有一个");
    if (in_settings) smtp.password = *in_settings;
    if (file) {
        auto password = read_password_file(*file);
        if (!password) return std::unexpected(password.error());
        smtp.password = std::move(*password);
    }
    // User and password must be both set or both empty, so an empty password file is refused when
    // a user is set.
    if (smtp.user.empty() != smtp.password.empty()) {
        return std::unexpected("设置 smtp_user 与密码须同时给出");
    }
    // A password never crosses the network in clear.
    if (!smtp.user.empty() && smtp.tls == SmtpTls::none) {
        return std::unexpected("设置 smtp_user 需要 smtp_tls = starttls");
    }
    return {};
}

}  // namespace

std::expected<RawSettings, std::string> parse_settings_text(const std::string& text) {
    RawSettings raw;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the error names the line as an
        // editor shows it.
        ++number;
        std::string t = trim(line);
        // '#' marks a comment only at the start of a line; after a value it is part of the value.
        if (t.empty() || t.front() == '#') continue;
        // Splits at the first '=', so "a=b=c" gives the key a and the value b=c. If a key occurs
        // twice, the later line wins.
        auto eq = t.find('=');
        if (eq == std::string::npos) return std::unexpected("设置文件第 " + std::to_string(number) + " 行缺少 '='");
        raw[trim(std::string_view(t).substr(0, eq))] = trim(std::string_view(t).substr(eq + 1));
    }
    return raw;
}

RawSettings settings_from_environment(char** envp) {
    constexpr std::string_view prefix = "ZOROR_ACCOUNT_";
    RawSettings raw;
    for (char** e = envp; e && *e; ++e) {
        std::string_view entry(*e);
        if (!entry.starts_with(prefix)) continue;
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // For ZOROR_ACCOUNT_SMTP_HOST=mail the prefix is 14 long and eq is 23, so 9 characters are
        // taken and become smtp_host.
        std::string key(entry.substr(prefix.size(), eq - prefix.size()));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // Unlike values from the file, this one is not trimmed.
        raw[key] = std::string(entry.substr(eq + 1));
    }
    return raw;
}

std::expected<Settings, std::string> make_settings(const RawSettings& raw) {
    // A new setting has to be listed here as well as read below, or it is refused as unknown.
    static const std::set<std::string> known = {
        "listen_address", "listen_port", "database", "page_origins", "behind_tls", "client_address_header", "ipv6_client_prefix",
        "smtp_host", "smtp_port", "smtp_helo", "mail_from", "smtp_timeout_seconds", "smtp_tls", "smtp_ca_file",
        "smtp_user", "smtp_password", "smtp_password_file",
        "workers", "listen_backlog", "max_connections", "max_body_bytes", "header_timeout_seconds",
        "body_timeout_seconds", "hashing_threads", "hashing_queue", "database_connections", "mail_retry_seconds",
        "code_key"};
    Settings s;
    // This covers the environment as well: a variable with the prefix and an unknown name is
    // refused like a typo in the file.
    for (const auto& [key, value] : raw) {
        if (!known.contains(key)) return std::unexpected("未知设置: " + key);
        if (has_control(value)) return std::unexpected("设置 " + key + " 含有控制字符");
    }
    auto get = [&](const char* key) -> const std::string* {
        auto it = raw.find(key);
        return it == raw.end() ? nullptr : &it->second;
    };
    if (auto v = get("listen_address")) s.listen_address = *v;
    if (auto v = get("listen_port")) {
        // The range makes the cast to 16 bits lossless. Port 0 is allowed here, but not for
        // smtp_port.
        auto n = parse_number("listen_port", *v, 0, 65535);
        if (!n) return std::unexpected(n.error());
        s.listen_port = static_cast<std::uint16_t>(*n);
    }
    if (auto v = get("database")) s.database = *v;
    if (s.database.empty()) return std::unexpected("设置 database 为空");
    if (auto v = get("page_origins")) {
        // Separated by commas and/or white space.
        std::string list = *v;
        std::replace(list.begin(), list.end(), ',', ' ');
        std::istringstream in(list);
        // The given origins replace the default rather than add to it, so a blank value leaves the
        // list empty.
        s.page_origins.clear();
        for (std::string origin; in >> origin;) {
            if (!plausible_origin(origin)) return std::unexpected("设置 page_origins 中的来源无效: " + origin);
            s.page_origins.push_back(origin);
        }
    }
    if (auto v = get("behind_tls")) {
        if (*v == "true" || *v == "1" || *v == "yes") s.behind_tls = true;
        else if (*v == "false" || *v == "0" || *v == "no") s.behind_tls = false;
        else return std::unexpected("设置 behind_tls 应为 true 或 false");
    }
    if (auto v = get("client_address_header")) s.client_address_header = *v;
    if (auto v = get("smtp_host")) s.smtp.host = *v;
    if (auto v = get("smtp_port")) {
        auto n = parse_number("smtp_port", *v, 1, 65535);
        if (!n) return std::unexpected(n.error());
        s.smtp.port = static_cast<std::uint16_t>(*n);
    }
    if (auto v = get("smtp_helo")) s.smtp.helo_name = *v;
    if (auto smtp = smtp_security(raw, s.smtp); !smtp) return std::unexpected(smtp.error());
    if (auto v = get("smtp_timeout_seconds")) {
        auto n = parse_number("smtp_timeout_seconds", *v, 1, 300);
        if (!n) return std::unexpected(n.error());
        s.smtp.timeout_seconds = static_cast<int>(*n);
    }
    // One row for each int setting: its key, the member of s to fill and the allowed range. Each
    // upper bound has to fit an int, since the parsed long is cast without another check.
    struct Bounded {
        const char* key;
        int* target;
        long lo, hi;
    };
    for (auto [key, target, lo, hi] : {Bounded{"workers", &s.workers, 1, 1024},
                                       Bounded{"listen_backlog", &s.listen_backlog, 16, 65535},
                                       Bounded{"max_connections", &s.max_connections, 16, 1'000'000},
                                       Bounded{"max_body_bytes", &s.max_body_bytes, 1024, 1 << 20},
                                       Bounded{"header_timeout_seconds", &s.header_timeout_seconds, 1, 300},
                                       Bounded{"body_timeout_seconds", &s.body_timeout_seconds, 1, 300},
                                       Bounded{"hashing_threads", &s.hashing_threads, 1, 64},
                                       Bounded{"hashing_queue", &s.hashing_queue, 0, 1024},
                                       Bounded{"database_connections", &s.database_connections, 0, 256},
                                       Bounded{"mail_retry_seconds", &s.mail_retry_seconds, 1, 3600},
                                       Bounded{"ipv6_client_prefix", &s.ipv6_client_prefix, 32, 128}}) {
        if (auto v = get(key)) {
            auto n = parse_number(key, *v, lo, hi);
            if (!n) return std::unexpected(n.error());
            *target = static_cast<int>(*n);
        }
    }
    // Needs the final values of all three, so it follows the loop. The defaults give 2 + 8 = 10
    // against 16 workers; setting workers alone to 10 is refused.
    if (s.hashing_threads + s.hashing_queue >= s.workers) {
        return std::unexpected("设置 hashing_threads 与 hashing_queue 之和须小于 workers");
    }
    // Has to follow the loop as well, when workers is settled.
    if (s.database_connections == 0) s.database_connections = s.workers;
    if (auto v = get("code_key")) {
        // A key given as empty is refused; only leaving the setting out keeps code_key empty.
        if (v->size() != 64 || !std::all_of(v->begin(), v->end(), [](unsigned char c) { return std::isxdigit(c); })) {
            return std::unexpected("设置 code_key 应为 64 位十六进制数");
        }
        s.code_key = *v;
    }
    if (auto v = get("mail_from")) s.smtp.sender = *v;
    // Checked even when mail_from is absent: sender has no default, so it must be supplied. The
    // form "Name <address>" is refused because of its brackets and space.
    if (s.smtp.sender.empty() || s.smtp.sender.find('@') == std::string::npos ||
        s.smtp.sender.find_first_of("<> ") != std::string::npos) {
        return std::unexpected("设置 mail_from 缺少或无效（发件地址，如 no-reply@example.com）");
    }
    return s;
}

}  // namespace account
