/*
 * Sets a parser's limits and judges a parsed head before its body is read. accept_head() first
 * copies the head into the request through read_fields(), so the request is filled even when it is
 * refused, and then the first check that fails decides the status. refusal_for() covers the errors
 * raised by the parser itself.
 */
#include "request_head.hpp"

#include <algorithm>
#include <limits>

namespace account {
namespace http = boost::beast::http;
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change, whatever the locale; other bytes pass through.
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

bool token_char(unsigned char c) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

void limit_parser(RequestParser& parser, const ServerLimits& limits) {
    parser.header_limit(static_cast<std::uint32_t>(limits.header_total_bytes));
    // Beast 1.74 cannot take "no limit" (boost::none) here.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

int refusal_for(const boost::system::error_code& error) {
    return error == http::error::header_limit || error == http::error::buffer_overflow ? 431 : 400;
}

void read_fields(const RequestParser& parser, HttpRequest& request) {
    const auto& head = parser.get();
    std::string_view target = view(head.target());
    request.method = std::string(view(head.method_string()));
    // "/a?b=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
    request.path = std::string(target.substr(0, target.find('?')));
    request.headers.clear();
    for (const auto& field : head) request.headers.emplace_back(lower(view(field.name_string())), std::string(view(field.value())));
}

int accept_head(const RequestParser& parser, const ServerLimits& limits, HttpRequest& request) {
    const auto& head = parser.get();
    std::string_view method = view(head.method_string()), target = view(head.target());
    read_fields(parser, request);
    // "METHOD target HTTP/1.1" without its line end.
    if (method.size() + target.size() + 10 > limits.header_line_bytes) return 431;
    if (head.version() != 10 && head.version() != 11) return 400;
    for (const auto& field : head) {
        std::string_view name = view(field.name_string()), value = view(field.value());
        // The 2 counts the ": " between name and value: with a limit of 8192, a name of 10 bytes
        // leaves 8180 for the value.
        if (name.size() + 2 + value.size() > limits.header_line_bytes) return 431;
        if (!std::all_of(name.begin(), name.end(), token_char)) return 400;
    }
    // Compressed bodies are refused before a byte of them is read.
    if (request.has_header("content-encoding")) return 415;
    // Such a body announces no length, so it would pass the size check below, and the parser's own
    // body limit is set to the maximum.
    if (request.has_header("transfer-encoding")) return 411;
    if (auto length = parser.content_length(); length && *length > limits.body_bytes) return 413;
    return 0;
}

}  // namespace account
