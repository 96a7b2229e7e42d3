// The HTTP/1.1 server for the one endpoint, on Boost.Asio and Boost.Beast's
// parser: one thread reads and writes every connection, a pool of workers
// runs the handler on whole requests only. A request must arrive whole
// within its deadlines and limits, so slow or oversized clients cost a
// socket and a bounded buffer, never a worker.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace account {

struct HttpRequest {
    std::string method;
    std::string path;  // the target without its query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string peer_address;
    bool delayed = false;  // handled once already and answered with a delay

    // The value of the first header called name (lower case), or empty.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Nonzero: hand the same request to the handler again, marked delayed,
    // after this many milliseconds, without holding a worker meanwhile.
    int delay_ms = 0;
};

struct ServerLimits {
    std::size_t header_line_bytes = 8 * 1024;
    std::size_t header_total_bytes = 64 * 1024;
    std::size_t body_bytes = 16 * 1024;
    int header_timeout_ms = 10'000;  // from the request's first byte
    int body_timeout_ms = 10'000;    // from the end of its headers
    int keep_alive_ms = 5'000;       // idle between requests
    int write_timeout_ms = 10'000;
    int workers = 16;
    int backlog = 1024;
    int max_connections = 2048;
};

struct Triage {
    std::optional<HttpResponse> answer;
    bool urgent = false;
};

struct HttpHandlers {
    std::function<HttpResponse(const HttpRequest&)> handle;
    // The answer to a request refused before it reached the handler (400,
    // 408, 411, 413, 415, 431); request holds what was read of it.
    std::function<HttpResponse(int status, const HttpRequest& request)> refuse;
    // Runs on the event thread as each whole request arrives, so it must
    // neither block nor touch the database: an answer known right away
    // (sent without a worker), or which queue the request goes to. Cheap
    // requests go ahead of the others, so a flood of expensive ones does not
    // hold them up. Optional.
    std::function<Triage(const HttpRequest& request)> triage;
};

class HttpServer {
public:
    // Binds and listens; port 0 picks a free one.
    static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& address,
                                                                       std::uint16_t port, ServerLimits limits,
                                                                       HttpHandlers handlers);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // Serves until stop(); returns once the workers are joined.
    void run();
    // From any thread.
    void stop();

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The reason phrase for the statuses this service sends.
std::string_view reason_phrase(int status);

}  // namespace account
