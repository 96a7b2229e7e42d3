// Reads requests from arbitrary bytes as the server reads a connection:
// heads one after another (pipelined), each body's form and the cookie.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http.hpp"
#include "server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small limits, so that inputs reach them.
    account::ServerLimits limits;
    limits.header_line_bytes = 200;
    limits.header_total_bytes = 1000;
    limits.body_bytes = 500;
    while (!bytes.empty()) {
        account::HttpRequest request;
        account::HeadRead read = account::read_head(bytes, limits, request);
        if (read.status != 0 || !read.complete) break;
        if (read.head_bytes > bytes.size() || read.body_bytes > limits.body_bytes) __builtin_trap();
        bytes.remove_prefix(read.head_bytes);
        if (read.body_bytes > bytes.size()) break;
        (void)account::decode_form(bytes.substr(0, read.body_bytes));
        (void)account::cookie_value(request.header("cookie"), "zsid");
        bytes.remove_prefix(read.body_bytes);
    }
    return 0;
}
