// The HTTP face of the service: POST /api/index.php (form-encoded in, JSON
// out), the CORS preflight, cookies, and JSON refusals for everything else,
// each with the CORS headers of a listed origin.
#pragma once

#include "actions.hpp"
#include "server.hpp"

#include <string>
#include <string_view>

namespace account {

// application/x-www-form-urlencoded; a repeated key keeps its last value.
Form decode_form(std::string_view body);

// The value of cookie name in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);

// The session cookie's name: "__Host-" bound to the origin when behind TLS.
std::string session_cookie_name(const Settings& settings);

// The handler and the early refusals of the service's HTTP server.
HttpHandlers http_handlers(AccountService& service);

}  // namespace account
