#include "http.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace account {
namespace {

constexpr const char* kPath = "/api/index.php";
constexpr const char* kJson = "application/json; charset=utf-8";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool origin_allowed(const Settings& settings, const std::string& origin) {
    return !origin.empty() &&
           std::find(settings.page_origins.begin(), settings.page_origins.end(), origin) != settings.page_origins.end();
}

// Credentialed CORS for a listed origin only, echoed exactly.
void allow_origin(httplib::Response& res, const Settings& settings, const std::string& origin) {
    res.set_header("Vary", "Origin");
    if (!origin_allowed(settings, origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
}

void send_json(httplib::Response& res, int status, bool ok, const std::string& msg,
               const std::optional<User>& user = std::nullopt) {
    nlohmann::json body = {{"ok", ok}, {"msg", msg}, {"user", nullptr}};
    if (user) body["user"] = {{"username", user->username}, {"email", user->email}};
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body.dump(), kJson);
}

std::string session_cookie(const Settings& settings, const std::string& value, long max_age) {
    std::string cookie = session_cookie_name(settings) + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age) +
                         "; HttpOnly";
    // Behind TLS the desktop page calls from its own scheme, a cross-site
    // request: the cookie must be SameSite=None, which requires Secure.
    cookie += settings.behind_tls ? "; Secure; SameSite=None" : "; SameSite=Lax";
    return cookie;
}

std::string client_address(const Settings& settings, const httplib::Request& req) {
    if (!settings.client_address_header.empty() && req.has_header(settings.client_address_header.c_str())) {
        // A proxy appends the peer it saw: the last entry is the trusted one.
        std::string value = req.get_header_value(settings.client_address_header.c_str());
        auto comma = value.rfind(',');
        std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
        last.erase(0, last.find_first_not_of(' '));
        last.erase(last.find_last_not_of(' ') + 1);
        if (!last.empty() && last.size() <= 64) return last;
    }
    return req.remote_addr;
}

bool is_form(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type.starts_with("application/x-www-form-urlencoded");
}

void post(AccountService& service, const httplib::Request& req, httplib::Response& res) {
    const Settings& settings = service.settings();
    std::string origin = req.get_header_value("Origin");
    // Browsers always send Origin on a cross-origin POST; refusing unknown
    // ones keeps other sites from acting with the user's cookie.
    if (!origin.empty() && !origin_allowed(settings, origin)) {
        res.set_header("Vary", "Origin");
        return send_json(res, 403, false, "请求来源不被允许");
    }
    allow_origin(res, settings, origin);
    if (!is_form(req)) return send_json(res, 415, false, "请求格式不正确");

    ActionRequest request;
    request.form = decode_form(req.body);
    request.session_token = cookie_value(req.get_header_value("Cookie"), session_cookie_name(settings));
    request.client_address = client_address(settings, req);
    ActionReply reply = service.handle(request);

    if (reply.cookie == CookieChange::set) {
        res.set_header("Set-Cookie", session_cookie(settings, reply.new_token, 86400L * Limits::session_days));
    } else if (reply.cookie == CookieChange::clear) {
        res.set_header("Set-Cookie", session_cookie(settings, "", 0));
    }
    send_json(res, reply.status, reply.ok, reply.msg, reply.user);
}

void preflight(const Settings& settings, const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    if (!origin_allowed(settings, origin) || req.get_header_value("Access-Control-Request-Method") != "POST") {
        res.set_header("Vary", "Origin");
        return send_json(res, 403, false, "请求来源不被允许");
    }
    allow_origin(res, settings, origin);
    res.set_header("Access-Control-Allow-Methods", "POST");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
}

}  // namespace

Form decode_form(std::string_view body) {
    Form form;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key = percent_decode(pair.substr(0, eq));
        form[key] = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    return form;
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) {
            std::string_view value = item.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
    }
    return {};
}

std::string session_cookie_name(const Settings& settings) {
    return settings.behind_tls ? "__Host-zsid" : "zsid";
}

void install_routes(httplib::Server& server, AccountService& service) {
    const Settings& settings = service.settings();
    server.Post(kPath, [&service](const httplib::Request& req, httplib::Response& res) { post(service, req, res); });
    server.Options(kPath, [&settings](const httplib::Request& req, httplib::Response& res) {
        preflight(settings, req, res);
    });
    auto wrong_method = [&settings](const httplib::Request& req, httplib::Response& res) {
        allow_origin(res, settings, req.get_header_value("Origin"));
        res.set_header("Allow", "POST, OPTIONS");
        send_json(res, 405, false, "请求方式不支持");
    };
    server.Get(kPath, wrong_method);
    server.Put(kPath, wrong_method);
    server.Patch(kPath, wrong_method);
    server.Delete(kPath, wrong_method);
    // Any other path or a refused request (too large, malformed) still
    // answers JSON with a Chinese message.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        int status = res.status;
        send_json(res, status, false, status == 404 ? "接口不存在" : status == 413 ? "请求过大" : "请求无效");
    });
    server.set_payload_max_length(16 * 1024);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(5);
}

}  // namespace account
