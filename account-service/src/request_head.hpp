// Reading requests with Boost.Beast's HTTP/1.1 parser: the parser set up
// with the service's limits, and the checks a parsed head must pass before a
// byte of its body is read. Shared by the server and its fuzz target.
#pragma once

#include "server.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace account {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The head may hold at most limits.header_total_bytes; the body length is
// checked by accept_head, after the other checks, so that a compressed body
// is refused as such whatever length it claims.
void limit_parser(RequestParser& parser, const ServerLimits& limits);

// The status a request is refused with when the parser fails: 431 for a
// head over its limit, 400 for anything malformed.
int refusal_for(const boost::system::error_code& error);

// Fills request (method, path, headers) with what the parser has read of a
// head, whole or not: a refusal still answers a listed Origin.
void read_fields(const RequestParser& parser, HttpRequest& request);

// Fills request (method, path, headers) from a parsed head. Returns 0, or
// the status to refuse it with: 431 (a line over the line limit), 400 (an
// HTTP version other than 1.0 and 1.1, a field name or value no client
// sends), 415 (any Content-Encoding), 411 (Transfer-Encoding) or 413 (a
// length over the body limit).
int accept_head(const RequestParser& parser, const ServerLimits& limits, HttpRequest& request);

}  // namespace account
