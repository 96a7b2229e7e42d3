#include "server.hpp"

#include "request_head.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace account {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLingerBytes = 1 << 20;  // discarded after a refusal
constexpr int kLingerMs = 2000;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

class Session;

struct Job {
    std::shared_ptr<Session> session;  // kept open while it waits
    HttpRequest request;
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
    int port = 0;
    std::size_t max_connections = 0;
    std::atomic<std::size_t> connections{0};
    // After what the sessions use: it destroys the last of them.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};

    std::mutex mutex;
    std::condition_variable jobs_ready;
    std::deque<Job> urgent_jobs;
    std::deque<Job> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;
    // What lingering connections still send is read into here and dropped;
    // shared, as only the I/O thread writes it and nobody reads it.
    std::array<char, 16384> discard{};

    void accept();
    void queue(Job job, bool urgent) {
        {
            std::lock_guard lock(mutex);
            (urgent ? urgent_jobs : jobs).push_back(std::move(job));
        }
        jobs_ready.notify_one();
    }
    void work();
};

namespace {

// One connection: reads a request (idle wait, head, body, each under its
// deadline), has it answered by the triage or a worker, writes the answer,
// and goes on with the next one or lingers and closes. Runs on the I/O
// thread only; workers hand their answers back through the I/O context.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()),
          buffer_(server.limits.header_total_bytes + server.limits.body_bytes + 16 * 1024) {
        ++server_.connections;
        error_code ec;
        auto peer = socket_.remote_endpoint(ec);
        if (!ec) peer_ = peer.address().to_string();
        socket_.set_option(tcp::no_delay(true), ec);
    }
    ~Session() { --server_.connections; }

    void start() { wait_for_request(server_.limits.header_timeout_ms); }

    // A worker's answer, on the I/O thread.
    void answer(HttpResponse response) {
        if (response.delay_ms > 0) {
            // Parked without a worker; the same request comes back marked.
            request_.delayed = true;
            arm(response.delay_ms, OnExpiry::dispatch);
            return;
        }
        respond(std::move(response));
    }

private:
    enum class Phase { idle, head, body, handling, writing, lingering };

    // The deadline of the current phase. One timer wait stays outstanding
    // and is moved only when a deadline comes earlier than it, so the phases
    // of a quick request cost no timer operations. On expiry the pending
    // read or write is cancelled (its handler looks at expired_), or a
    // parked request is handed on again.
    enum class OnExpiry { cancel, dispatch };

    void arm(int ms, OnExpiry on_expiry = OnExpiry::cancel) {
        expired_ = false;
        on_expiry_ = on_expiry;
        deadline_ = Clock::now() + std::chrono::milliseconds(ms);
        if (!waiting_ || deadline_ < timer_.expiry()) wait_for_deadline();
    }
    void disarm() { deadline_ = Clock::time_point::max(); }

    void wait_for_deadline() {
        waiting_ = true;
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;  // moved earlier, or the connection closed
            self->waiting_ = false;
            if (self->deadline_ == Clock::time_point::max()) return;
            if (Clock::now() < self->deadline_) return self->wait_for_deadline();
            self->expired_ = true;
            self->disarm();
            if (self->on_expiry_ == OnExpiry::dispatch) return self->dispatch();
            error_code ignored;
            self->socket_.cancel(ignored);
        });
    }

    void close() {
        disarm();
        timer_.cancel();
        error_code ignored;
        socket_.close(ignored);
    }

    // Before the first byte of a request the connection is idle: closed
    // quietly at its deadline. The head's deadline runs from that byte.
    void wait_for_request(int idle_ms) {
        phase_ = Phase::idle;
        parser_.emplace();
        limit_parser(*parser_, server_.limits);
        request_ = HttpRequest{};
        request_.peer_address = peer_;
        if (buffer_.size() > 0) return read_head();
        arm(idle_ms);
        auto space = buffer_.prepare(boost::beast::read_size(buffer_, 16384));
        socket_.async_read_some(space, [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->buffer_.commit(n);
            self->read_head();
        });
    }

    void read_head() {
        phase_ = Phase::head;
        arm(server_.limits.header_timeout_ms);
        http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->head_read(ec);
        });
    }

    void head_read(error_code ec) {
        if (ec) return failed(ec);
        int status = accept_head(*parser_, server_.limits, request_);
        http10_ = parser_->get().version() == 10;
        if (status != 0) return refuse(status);
        keep_alive_ = parser_->get().keep_alive();
        phase_ = Phase::body;
        arm(server_.limits.body_timeout_ms);
        bool body_to_come = parser_->content_length().value_or(0) > buffer_.size();
        if (body_to_come && lower(request_.header("expect")) == "100-continue") {
            static constexpr std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(socket_, asio::buffer(go.data(), go.size()),
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                  if (ec) return self->failed(ec);
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->failed(ec);
            self->request_.body = std::move(self->parser_->get().body());
            self->dispatch();
        });
    }

    // A read that ended without a whole request.
    void failed(error_code ec) {
        bool started = phase_ == Phase::body || (phase_ == Phase::head && buffer_.size() > 0);
        if (expired_) return started ? refuse(408) : close();
        bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                         ec != http::error::end_of_stream && ec != http::error::partial_message;
        if (malformed) {
            read_fields(*parser_, request_);
            return refuse(refusal_for(ec));
        }
        close();  // the client went away or the connection broke
    }

    void dispatch() {
        phase_ = Phase::handling;
        disarm();
        Triage triage = server_.handlers.triage ? server_.handlers.triage(request_) : Triage{};
        if (triage.answer) return respond(std::move(*triage.answer));
        server_.queue(Job{shared_from_this(), request_}, triage.urgent);
    }

    void refuse(int status) {
        keep_alive_ = false;
        respond(server_.handlers.refuse(status, request_));
    }

    void respond(HttpResponse answer) {
        phase_ = Phase::writing;
        response_.emplace();
        auto& res = *response_;
        res.version(11);
        res.result(static_cast<unsigned>(answer.status));
        res.reason(std::string(reason_phrase(answer.status)));
        for (const auto& [name, value] : answer.headers) res.insert(name, value);
        std::size_t length = answer.body.size();
        if (request_.method != "HEAD") res.body() = std::move(answer.body);
        res.content_length(length);
        if (!keep_alive_) res.set(http::field::connection, "close");
        else if (http10_) res.set(http::field::connection, "keep-alive");
        arm(server_.limits.write_timeout_ms);
        http::async_write(socket_, res, [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec); });
    }

    void written(error_code ec) {
        response_.reset();
        if (ec) return close();
        if (keep_alive_) return wait_for_request(server_.limits.keep_alive_ms);
        // Read and drop what the client still sends, so that closing does
        // not reset the connection before it reads the answer.
        phase_ = Phase::lingering;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        arm(kLingerMs);
        linger();
    }

    void linger() {
        socket_.async_read_some(asio::buffer(server_.discard), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->discarded_ += n;
            if (ec || self->discarded_ > kLingerBytes) return self->close();
            self->linger();
        });
    }

    HttpServer::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::optional<http::response<http::string_body>> response_;
    HttpRequest request_;
    std::string peer_;
    Phase phase_ = Phase::idle;
    bool keep_alive_ = true;
    bool http10_ = false;
    bool expired_ = false;
    bool waiting_ = false;  // a timer wait is outstanding
    OnExpiry on_expiry_ = OnExpiry::cancel;
    Clock::time_point deadline_ = Clock::time_point::max();
    std::size_t discarded_ = 0;
};

}  // namespace

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        // Out of descriptors and the like: the next connection may fare better.
        if (!ec && connections < max_connections) std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

void HttpServer::Impl::work() {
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
        // The session is let go on the I/O thread, never here.
        asio::post(io, [session = std::move(job.session), response = std::move(response)]() mutable {
            session->answer(std::move(response));
        });
    }
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& address,
                                                                         std::uint16_t port, ServerLimits limits,
                                                                         HttpHandlers handlers) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->handlers = std::move(handlers);
    error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return std::unexpected("监听地址无效: " + address);
    tcp::endpoint endpoint(ip, port);
    auto& acceptor = impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(limits.backlog, ec);
    if (ec) return std::unexpected("无法监听 " + address + ":" + std::to_string(port));
    impl->port = acceptor.local_endpoint().port();
    // Keep descriptors for the workers' files and the database.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    long usable = static_cast<long>(files.rlim_cur) - 64;
    impl->max_connections = static_cast<std::size_t>(std::clamp<long>(usable, 16, limits.max_connections));
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return impl_->port; }

void HttpServer::run() {
    for (int i = 0; i < impl_->limits.workers; ++i) impl_->workers.emplace_back([this] { impl_->work(); });
    impl_->accept();
    impl_->io.run();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->jobs_ready.notify_all();
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
}

void HttpServer::stop() {
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
}

}  // namespace account
