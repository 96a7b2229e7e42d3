// Reads requests from arbitrary bytes as the server reads a connection:
// Beast's parser with the server's limits, heads one after another
// (pipelined), each head's checks, each body's form and the cookie.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "http.hpp"
#include "request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small limits, so that inputs reach them.
    account::ServerLimits limits;
    limits.header_line_bytes = 200;
    limits.header_total_bytes = 1000;
    limits.body_bytes = 500;
    while (!bytes.empty()) {
        account::RequestParser parser;
        account::limit_parser(parser, limits);
        parser.eager(false);
        boost::system::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec || !parser.is_header_done()) break;
        bytes.remove_prefix(used);
        account::HttpRequest request;
        if (account::accept_head(parser, limits, request) != 0) break;
        // The body, as the server reads it after the head's checks.
        parser.eager(true);
        while (!parser.is_done() && !bytes.empty()) {
            used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
            if (ec == boost::beast::http::error::need_more && used == 0) break;
            if (ec && ec != boost::beast::http::error::need_more) return 0;
            bytes.remove_prefix(used);
        }
        if (!parser.is_done()) break;
        if (parser.get().body().size() > limits.body_bytes) __builtin_trap();
        (void)account::decode_form(parser.get().body());
        (void)account::cookie_value(request.header("cookie"), "zsid");
    }
    return 0;
}
