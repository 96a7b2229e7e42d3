/*
 * Turns HTTP requests into calls on AccountService and its replies back into JSON responses with
 * cookies and CORS headers. A request passes route, which checks path and method, then post, which
 * checks origin and content type, and only then is the form decoded and handed to the service.
 * triage looks at a request on its own and may answer it without the service's handle. Both build
 * their input with action_request and their output with answer, so an early refusal looks like a
 * late one.
 */
#include "http.hpp"

#include "address.hpp"
#include "validate.hpp"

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

// A '%' without two hexadecimal digits after it stays as it is: "%41" gives 4 * 16 + 1 = 65, 'A',
// while "%4" comes out unchanged.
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
void allow_origin(HttpResponse& res, const Settings& settings, const std::string& origin) {
    // Vary goes out even to an unlisted origin, since the answer depends on Origin and a cache
    // must not hand one origin's copy to another.
    res.headers.emplace_back("Vary", "Origin");
    if (!origin_allowed(settings, origin)) return;
    res.headers.emplace_back("Access-Control-Allow-Origin", origin);
    res.headers.emplace_back("Access-Control-Allow-Credentials", "true");
}

// The body has the same three keys in every case; user stays null unless one is given, so the page
// can read it without testing for the key.
void set_json(HttpResponse& res, int status, bool ok, const std::string& msg,
              const std::optional<User>& user = std::nullopt) {
    nlohmann::json body = {{"ok", ok}, {"msg", msg}, {"user", nullptr}};
    if (user) body["user"] = {{"username", user->username}, {"email", user->email}};
    res.status = status;
    res.headers.emplace_back("Content-Type", kJson);
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.body = body.dump();
}

// A refusal in JSON, readable by a listed origin's page.
HttpResponse refusal(const Settings& settings, const HttpRequest& req, int status, const std::string& msg) {
    HttpResponse res;
    allow_origin(res, settings, req.header("origin"));
    set_json(res, status, false, msg);
    return res;
}

// A max_age of 0 makes the browser drop the cookie. Name and path are the same for setting and
// clearing, which the browser needs to match the stored one.
std::string session_cookie(const Settings& settings, const std::string& value, long max_age) {
    std::string cookie = session_cookie_name(settings) + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age) +
                         "; HttpOnly";
    // Behind TLS the desktop page calls from its own scheme, a cross-site
    // request: the cookie must be SameSite=None, which requires Secure.
    cookie += settings.behind_tls ? "; Secure; SameSite=None" : "; SameSite=Lax";
    return cookie;
}

std::string client_address(const Settings& settings, const HttpRequest& req) {
    if (!settings.client_address_header.empty()) {
        // A proxy appends the peer it saw: the last entry is the trusted one.
        std::string value = req.header(lower_ascii(settings.client_address_header));
        auto comma = value.rfind(',');
        std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
        // With nothing but spaces, find_first_not_of gives npos and the whole string goes; the
        // next erase then starts at npos + 1, which is 0, and has nothing left to do.
        last.erase(0, last.find_first_not_of(' '));
        last.erase(last.find_last_not_of(' ') + 1);
        // An empty or overlong entry falls through to the peer address below, so a request is
        // still metered when the header is missing.
        if (!last.empty() && last.size() <= 64) return metering_key(last, settings.ipv6_client_prefix);
    }
    return metering_key(req.peer_address, settings.ipv6_client_prefix);
}

bool is_form(const HttpRequest& req) {
    return lower_ascii(req.header("content-type")).starts_with("application/x-www-form-urlencoded");
}

ActionRequest action_request(const Settings& settings, const HttpRequest& req, Form form);
HttpResponse answer(const Settings& settings, const std::string& origin, const ActionReply& reply);

HttpResponse post(AccountService& service, const HttpRequest& req) {
    const Settings& settings = service.settings();
    // A request without Origin passes the check below; only one naming an unlisted origin is
    // refused.
    std::string origin = req.header("origin");
    // Browsers always send Origin on a cross-origin POST; refusing unknown
    // ones keeps other sites from acting with the user's cookie.
    if (!origin.empty() && !origin_allowed(settings, origin)) return refusal(settings, req, 403, "请求来源不被允许");
    if (!is_form(req)) return refusal(settings, req, 415, "请求格式不正确");

    return answer(settings, origin, service.handle(action_request(settings, req, decode_form(req.body))));
}

ActionRequest action_request(const Settings& settings, const HttpRequest& req, Form form) {
    ActionRequest request;
    request.form = std::move(form);
    request.session_token = cookie_value(req.header("cookie"), session_cookie_name(settings));
    request.client_address = client_address(settings, req);
    request.delayed = req.delayed;
    return request;
}

HttpResponse answer(const Settings& settings, const std::string& origin, const ActionReply& reply) {
    HttpResponse res;
    // A reply with a delay carries nothing but the wait: its status, cookie and body are left out
    // of the response.
    if (reply.delay_ms > 0) {
        res.delay_ms = reply.delay_ms;
        return res;
    }
    allow_origin(res, settings, origin);
    if (reply.cookie == CookieChange::set) {
        res.headers.emplace_back("Set-Cookie", session_cookie(settings, reply.new_token, 86400L * Limits::session_days));
    } else if (reply.cookie == CookieChange::clear) {
        res.headers.emplace_back("Set-Cookie", session_cookie(settings, "", 0));
    }
    set_json(res, reply.status, reply.ok, reply.msg, reply.user);
    return res;
}

HttpResponse preflight(const Settings& settings, const HttpRequest& req) {
    std::string origin = req.header("origin");
    if (!origin_allowed(settings, origin) || req.header("access-control-request-method") != "POST") {
        // The blank request has no Origin to echo, so even a listed origin asking for another
        // method gets no allow headers.
        return refusal(settings, HttpRequest{}, 403, "请求来源不被允许");
    }
    HttpResponse res;
    allow_origin(res, settings, origin);
    res.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    res.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    res.headers.emplace_back("Access-Control-Max-Age", "600");
    res.status = 204;
    return res;
}

HttpResponse route(AccountService& service, const HttpRequest& req) {
    const Settings& settings = service.settings();
    // The path is tested before the method, so an unknown path gives 404 whatever the method.
    if (req.path != kPath) return refusal(settings, req, 404, "接口不存在");
    if (req.method == "POST") return post(service, req);
    if (req.method == "OPTIONS") return preflight(settings, req);
    HttpResponse res = refusal(settings, req, 405, "请求方式不支持");
    res.headers.emplace_back("Allow", "POST, OPTIONS");
    return res;
}

// Sign-ins refused before any database work (missing fields, hashing
// busy) are answered on the event thread: a flood of them then costs
// neither a worker nor a database round trip. Everything but the actions
// that hash passwords or send mail goes ahead in the queue.
Triage triage(AccountService& service, const HttpRequest& req) {
    Triage t;
    if (req.method != "POST" || req.path != kPath) {
        // route answers wrong paths and methods without calling the service's handle, so they are
        // cheap enough to go ahead.
        t.urgent = true;
        return t;
    }
    Form form = decode_form(req.body);
    // A missing action reads as an empty string and so is not urgent.
    std::string action = form["action"];
    t.urgent = action == "me" || action == "logout";
    const Settings& settings = service.settings();
    std::string origin = req.header("origin");
    // These leave without an answer: post makes the refusals for origin and type, and "me" and
    // "logout" need the service's handle.
    if (t.urgent || (!origin.empty() && !origin_allowed(settings, origin)) || !is_form(req)) return t;
    if (auto refused = service.refusal_before_storage(action_request(settings, req, std::move(form)))) {
        t.answer = answer(settings, origin, *refused);
    }
    return t;
}

std::string refusal_message(int status) {
    switch (status) {
    case 408: return "请求超时";
    case 411: return "请求须注明长度";
    case 413: return "请求过大";
    case 415: return "请求格式不正确";
    case 431: return "请求头过大";
    default: return "请求无效";
    }
}

}  // namespace

// Pairs are split before decoding, so "%26" or "%3D" inside a value cannot end it. In "a=1&&b" the
// empty middle is skipped and b gets an empty value.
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

// The first match wins, and the name must match whole: looking for "sid" does not find "xsid=1". A
// missing cookie and an empty one give the same empty string.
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

// Setting and reading both take the name from here, so they cannot drift apart. Browsers accept
// the __Host- prefix only with Secure, Path=/ and no Domain, which session_cookie keeps to when
// behind_tls is set.
std::string session_cookie_name(const Settings& settings) {
    return settings.behind_tls ? "__Host-zsid" : "zsid";
}

// The handlers hold the service by reference, so it must outlive the server they are given to.
HttpHandlers http_handlers(AccountService& service) {
    HttpHandlers handlers;
    handlers.handle = [&service](const HttpRequest& req) { return route(service, req); };
    handlers.refuse = [&service](int status, const HttpRequest& req) {
        return refusal(service.settings(), req, status, refusal_message(status));
    };
    handlers.triage = [&service](const HttpRequest& req) { return triage(service, req); };
    return handlers;
}

}  // namespace account
