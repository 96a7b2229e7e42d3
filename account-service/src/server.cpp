#include "server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace account {
namespace {

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr std::size_t kLingerBytes = 1 << 20;  // discarded after a refusal
constexpr int kLingerMs = 2000;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

bool token_char(unsigned char c) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Head {
    HttpRequest request;
    bool http10 = false;
};

// Request line and header fields of one head (without the blank line).
// Returns 0, or the status to refuse with.
int parse_head(std::string_view text, HttpRequest& request, bool& http10) {
    auto eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 2);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return 400;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), token_char)) return 400;
    if (target.empty() || target.find(' ') != std::string_view::npos) return 400;
    if (version == "HTTP/1.0") http10 = true;
    else if (version != "HTTP/1.1") return 400;
    request.method = std::string(method);
    request.path = std::string(target.substr(0, target.find('?')));
    while (!text.empty()) {
        eol = text.find("\r\n");
        line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 2);
        auto colon = line.find(':');
        // No obsolete line folding, no space before the colon.
        if (colon == std::string_view::npos || colon == 0) return 400;
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), token_char)) return 400;
        std::string_view value = trim_ows(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; })) return 400;
        request.headers.emplace_back(lower(name), std::string(value));
    }
    return 0;
}

// Checks each complete line and the unfinished last one against the limit.
bool lines_within(std::string_view text, std::size_t limit) {
    while (true) {
        auto eol = text.find("\r\n");
        if (eol == std::string_view::npos) return text.size() <= limit;
        if (eol > limit) return false;
        text.remove_prefix(eol + 2);
    }
}

bool wants_keep_alive(const Head& head) {
    std::string connection = lower(head.request.header("connection"));
    if (head.http10) return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

std::string peer_text(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    }
    return text;
}

std::string serialize(const HttpResponse& response, bool head_only, bool keep_alive, bool http10) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    else if (http10) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head_only) out += response.body;
    return out;
}

enum class Phase { head, body, handling, parked, writing, lingering };

struct Connection {
    int fd = -1;
    std::string peer;
    std::string in;
    std::string out;
    std::size_t out_pos = 0;
    Phase phase = Phase::head;
    bool started = false;  // a byte of the current request has arrived
    std::int64_t deadline = 0;
    Head head;
    std::size_t body_needed = 0;
    bool keep_alive = true;
    std::size_t discarded = 0;
};

struct Job {
    std::uint64_t id;
    HttpRequest request;
};

struct Done {
    std::uint64_t id;
    HttpResponse response;
};

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

HeadRead read_head(std::string_view bytes, const ServerLimits& limits, HttpRequest& request) {
    HeadRead read;
    auto end = bytes.find("\r\n\r\n");
    std::string_view seen = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 2);
    if (seen.size() > limits.header_total_bytes || !lines_within(seen, limits.header_line_bytes)) {
        read.status = 431;
        return read;
    }
    if (end == std::string_view::npos) return read;
    read.status = parse_head(bytes.substr(0, end), request, read.http10);
    if (read.status != 0) return read;
    // Compressed bodies are refused before a byte of them is read.
    if (request.has_header("content-encoding")) read.status = 415;
    else if (request.has_header("transfer-encoding")) read.status = 411;
    if (read.status != 0) return read;
    std::size_t length = 0;
    std::string text = request.header("content-length");
    if (!text.empty()) {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        bool conflicting = std::any_of(request.headers.begin(), request.headers.end(),
                                       [&](const auto& h) { return h.first == "content-length" && h.second != text; });
        if (ec != std::errc{} || p != text.data() + text.size() || conflicting) {
            read.status = 400;
            return read;
        }
    }
    if (length > limits.body_bytes) {
        read.status = 413;
        return read;
    }
    read.complete = true;
    read.head_bytes = end + 4;
    read.body_bytes = length;
    return read;
}

std::string_view reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

struct HttpServer::Impl {
    ServerLimits limits;
    HttpHandlers handlers;
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    int port = 0;
    int max_connections = 0;
    std::atomic<bool> stopping{false};

    std::unordered_map<std::uint64_t, Connection> connections;
    std::uint64_t next_id = 2;

    std::mutex mutex;
    std::condition_variable jobs_ready;
    std::deque<Job> urgent_jobs;
    std::deque<Job> jobs;
    std::vector<Done> done;
    std::vector<Done> answered_here;  // by the triage, event thread only
    std::vector<std::thread> workers;

    ~Impl() {
        for (auto& [id, c] : connections) ::close(c.fd);
        for (int fd : {listen_fd, epoll_fd, wake_fd})
            if (fd >= 0) ::close(fd);
    }

    void watch(std::uint64_t id, int fd, std::uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        ::epoll_ctl(epoll_fd, op, fd, &ev);
    }

    void close_connection(std::uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        ::close(it->second.fd);  // also leaves the epoll set
        connections.erase(it);
    }

    void accept_all() {
        for (;;) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // EAGAIN, or out of descriptors: try again on the next wake
            if (static_cast<int>(connections.size()) >= max_connections) {
                ::close(fd);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::uint64_t id = next_id++;
            Connection& c = connections[id];
            c.fd = fd;
            c.peer = peer_text(addr);
            c.deadline = now_ms() + limits.header_timeout_ms;
            watch(id, fd, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    // Sends what it can; the rest waits for EPOLLOUT.
    void flush(std::uint64_t id, Connection& c) {
        while (c.out_pos < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
            if (n > 0) {
                c.out_pos += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (c.phase != Phase::writing) {
                    c.phase = Phase::writing;
                    c.deadline = now_ms() + limits.write_timeout_ms;
                    watch(id, c.fd, EPOLLOUT, EPOLL_CTL_MOD);
                }
                return;
            }
            return close_connection(id);
        }
        c.out.clear();
        c.out_pos = 0;
        if (!c.keep_alive) {
            // Read and drop what the client still sends, so that closing
            // does not reset the connection before it reads the answer.
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Phase::lingering;
            c.deadline = now_ms() + kLingerMs;
            watch(id, c.fd, EPOLLIN, EPOLL_CTL_MOD);
            return;
        }
        c.phase = Phase::head;
        c.started = false;
        c.head = Head{};
        c.deadline = now_ms() + limits.keep_alive_ms;
        watch(id, c.fd, EPOLLIN, EPOLL_CTL_MOD);
        advance(id, c);  // a pipelined request may be waiting
    }

    void respond(std::uint64_t id, Connection& c, const HttpResponse& response) {
        bool head_only = c.head.request.method == "HEAD";
        c.out = serialize(response, head_only, c.keep_alive, c.head.http10);
        c.out_pos = 0;
        flush(id, c);
    }

    void refuse(std::uint64_t id, Connection& c, int status) {
        c.keep_alive = false;
        c.head.request.peer_address = c.peer;
        respond(id, c, handlers.refuse(status, c.head.request));
    }

    void dispatch(std::uint64_t id, Connection& c) {
        c.phase = Phase::handling;
        watch(id, c.fd, 0, EPOLL_CTL_MOD);
        Triage triage = handlers.triage ? handlers.triage(c.head.request) : Triage{};
        if (triage.answer) {
            // Sent by the loop after this round of events, not from here:
            // a pipelined request behind it must not recurse.
            answered_here.push_back(Done{id, std::move(*triage.answer)});
            return;
        }
        bool urgent = triage.urgent;
        {
            std::lock_guard lock(mutex);
            (urgent ? urgent_jobs : jobs).push_back(Job{id, c.head.request});
        }
        jobs_ready.notify_one();
    }

    // Moves the connection on with the bytes it has.
    void advance(std::uint64_t id, Connection& c) {
        if (c.phase == Phase::head) {
            if (c.in.empty()) return;
            if (!c.started) {
                c.started = true;
                c.deadline = now_ms() + limits.header_timeout_ms;
            }
            c.head = Head{};
            HeadRead read = read_head(c.in, limits, c.head.request);
            c.head.http10 = read.http10;
            c.head.request.peer_address = c.peer;
            if (read.status != 0) return refuse(id, c, read.status);
            if (!read.complete) return;
            c.in.erase(0, read.head_bytes);
            c.keep_alive = wants_keep_alive(c.head);
            c.body_needed = read.body_bytes;
            c.phase = Phase::body;
            c.deadline = now_ms() + limits.body_timeout_ms;
            if (c.body_needed > c.in.size() && lower(c.head.request.header("expect")) == "100-continue") {
                static constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
                (void)::send(c.fd, go.data(), go.size(), MSG_NOSIGNAL);
            }
        }
        if (c.phase == Phase::body) {
            if (c.in.size() < c.body_needed) return;
            c.head.request.body = c.in.substr(0, c.body_needed);
            c.in.erase(0, c.body_needed);
            dispatch(id, c);
        }
    }

    void readable(std::uint64_t id, Connection& c) {
        char chunk[16384];
        for (;;) {
            ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n == 0) return close_connection(id);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return close_connection(id);
            }
            if (c.phase == Phase::lingering) {
                c.discarded += static_cast<std::size_t>(n);
                if (c.discarded > kLingerBytes) return close_connection(id);
                continue;
            }
            c.in.append(chunk, static_cast<std::size_t>(n));
            // Never hold more than one request's worth of unread bytes.
            if (c.in.size() > limits.header_total_bytes + limits.body_bytes + 8) break;
        }
        if (c.phase == Phase::head || c.phase == Phase::body) advance(id, c);
    }

    void finish_jobs() {
        std::vector<Done> finished;
        {
            std::lock_guard lock(mutex);
            finished.swap(done);
        }
        finish(finished);
    }

    void finish_answered_here() {
        while (!answered_here.empty()) {
            std::vector<Done> finished;
            finished.swap(answered_here);
            finish(finished);
        }
    }

    void finish(std::vector<Done>& finished) {
        for (auto& d : finished) {
            auto it = connections.find(d.id);
            if (it == connections.end()) continue;
            Connection& c = it->second;
            if (d.response.delay_ms > 0) {
                c.phase = Phase::parked;
                c.head.request.delayed = true;
                c.deadline = now_ms() + d.response.delay_ms;
                continue;
            }
            respond(d.id, c, d.response);
        }
    }

    void check_deadlines() {
        std::int64_t now = now_ms();
        std::vector<std::uint64_t> late;
        for (auto& [id, c] : connections)
            if (c.phase != Phase::handling && c.deadline <= now) late.push_back(id);
        for (auto id : late) {
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            Connection& c = it->second;
            if (c.phase == Phase::parked) {
                dispatch(id, c);
            } else if ((c.phase == Phase::head && c.started) || c.phase == Phase::body) {
                refuse(id, c, 408);
            } else {
                close_connection(id);  // idle, stuck writing, or done lingering
            }
        }
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                jobs_ready.wait(lock, [&] { return stopping || !urgent_jobs.empty() || !jobs.empty(); });
                if (stopping) return;
                auto& queue = urgent_jobs.empty() ? jobs : urgent_jobs;
                job = std::move(queue.front());
                queue.pop_front();
            }
            HttpResponse response = handlers.handle(job.request);
            {
                std::lock_guard lock(mutex);
                done.push_back(Done{job.id, std::move(response)});
            }
            std::uint64_t one = 1;
            (void)::write(wake_fd, &one, sizeof one);
        }
    }

    void loop() {
        epoll_event events[256];
        std::int64_t next_sweep = 0;
        while (!stopping) {
            int n = ::epoll_wait(epoll_fd, events, 256, 100);
            for (int i = 0; i < n; ++i) {
                std::uint64_t id = events[i].data.u64;
                if (id == kListenId) {
                    accept_all();
                } else if (id == kWakeId) {
                    std::uint64_t count;
                    (void)::read(wake_fd, &count, sizeof count);
                    finish_jobs();
                } else if (auto it = connections.find(id); it != connections.end()) {
                    Connection& c = it->second;
                    bool broken = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
                    // A worker's answer for a closed connection is dropped.
                    if (broken && (c.phase == Phase::handling || c.phase == Phase::parked)) close_connection(id);
                    else if (c.phase == Phase::writing) flush(id, c);
                    else if (c.phase != Phase::handling && c.phase != Phase::parked) readable(id, c);
                }
            }
            finish_answered_here();
            if (std::int64_t now = now_ms(); now >= next_sweep) {
                check_deadlines();
                finish_answered_here();
                next_sweep = now + 50;
            }
        }
    }
};

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& address,
                                                                         std::uint16_t port, ServerLimits limits,
                                                                         HttpHandlers handlers) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->handlers = std::move(handlers);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        return std::unexpected("监听地址无效: " + address);
    }
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    int one = 1;
    bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                 ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, limits.backlog) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        if (fd >= 0) ::close(fd);
        return std::unexpected("无法监听 " + address + ":" + std::to_string(port));
    }
    impl->listen_fd = fd;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    impl->port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                                   : reinterpret_cast<sockaddr_in&>(local).sin_port);
    // Keep descriptors for the workers' files and the database.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    long usable = static_cast<long>(files.rlim_cur) - 64;
    impl->max_connections = static_cast<int>(std::clamp<long>(usable, 16, limits.max_connections));
    impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->epoll_fd < 0 || impl->wake_fd < 0) return std::unexpected("无法创建事件循环");
    impl->watch(kListenId, impl->listen_fd, EPOLLIN, EPOLL_CTL_ADD);
    impl->watch(kWakeId, impl->wake_fd, EPOLLIN, EPOLL_CTL_ADD);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return impl_->port; }

void HttpServer::run() {
    for (int i = 0; i < impl_->limits.workers; ++i) impl_->workers.emplace_back([this] { impl_->work(); });
    impl_->loop();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->jobs_ready.notify_all();
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
}

void HttpServer::stop() {
    impl_->stopping = true;
    std::uint64_t one = 1;
    (void)::write(impl_->wake_fd, &one, sizeof one);
    impl_->jobs_ready.notify_all();
}

}  // namespace account
