// The HTTP face of the service: POST /api/index.php (form-encoded in, JSON
// out), the CORS preflight, cookies, and JSON refusals for everything else.
#pragma once

#include "actions.hpp"

#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace account {

// application/x-www-form-urlencoded; a repeated key keeps its last value.
Form decode_form(std::string_view body);

// The value of cookie name in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);

// The session cookie's name: "__Host-" bound to the origin when behind TLS.
std::string session_cookie_name(const Settings& settings);

void install_routes(httplib::Server& server, AccountService& service);

}  // namespace account
