#include "mail.hpp"

#include "clock.hpp"

#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>

namespace account {
namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

class Connection {
public:
    explicit Connection(int timeout_seconds) : timeout_ms_(timeout_seconds * 1000) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::expected<void, std::string> connect(const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
            return std::unexpected("无法解析邮件服务器地址");
        }
        std::string failure = "无法连接邮件服务器";
        for (addrinfo* a = found; a; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS && wait(fd, POLLOUT)) {
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                rc = error == 0 ? 0 : -1;
            }
            if (rc == 0) {
                fd_ = fd;
                break;
            }
            ::close(fd);
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) return std::unexpected(failure);
        return {};
    }

    // One reply, possibly multi-line ("250-..." lines then "250 ...").
    std::expected<int, std::string> reply() {
        for (;;) {
            auto eol = buffer_.find("\r\n");
            if (eol == std::string::npos) {
                if (buffer_.size() > 65536) return std::unexpected("邮件服务器回复过长");
                if (!wait(fd_, POLLIN)) return std::unexpected("邮件服务器响应超时");
                char chunk[4096];
                ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n <= 0) return std::unexpected("邮件服务器断开连接");
                buffer_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 2);
            if (line.size() < 3 || line[0] < '1' || line[0] > '5' || line[1] < '0' || line[1] > '9' ||
                line[2] < '0' || line[2] > '9') {
                return std::unexpected("邮件服务器回复无效");
            }
            if (line.size() > 3 && line[3] == '-') continue;
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
    }

    std::expected<void, std::string> send(std::string_view data) {
        while (!data.empty()) {
            if (!wait(fd_, POLLOUT)) return std::unexpected("邮件服务器响应超时");
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return std::unexpected("邮件服务器断开连接");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Sends a command and checks the reply code's first digit.
    std::expected<void, MailError> command(std::string_view line, int want_class) {
        if (!line.empty()) {
            if (auto sent = send(std::string(line) + "\r\n"); !sent) return std::unexpected(MailError{sent.error()});
        }
        auto code = reply();
        if (!code) return std::unexpected(MailError{code.error()});
        if (*code / 100 != want_class) {
            return std::unexpected(MailError{"邮件服务器拒绝 (" + std::to_string(*code) + ")", *code / 100 == 5});
        }
        return {};
    }

private:
    bool wait(int fd, short events) const {
        pollfd p{fd, events, 0};
        int rc;
        do rc = ::poll(&p, 1, timeout_ms_);
        while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }

    int fd_ = -1;
    int timeout_ms_;
    std::string buffer_;
};

}  // namespace

MailMessage code_message(const std::string& to, const std::string& code, int minutes) {
    return {to, "TamsikPDF 注册验证码",
            "您的 TamsikPDF 注册验证码是 " + code + "，" + std::to_string(minutes) +
                " 分钟内有效。\r\n如果这不是您本人的操作，请忽略本邮件。\r\n"};
}

std::string mail_data(const SmtpSettings& smtp, const MailMessage& message, std::int64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string data;
    data += "Date: " + std::string(date) + "\r\n";
    data += "From: <" + smtp.sender + ">\r\n";
    data += "To: <" + message.to + ">\r\n";
    data += "Subject: =?UTF-8?B?" + base64(message.subject) + "?=\r\n";
    data += "MIME-Version: 1.0\r\n";
    data += "Content-Type: text/plain; charset=UTF-8\r\n";
    data += "Content-Transfer-Encoding: base64\r\n\r\n";
    // base64 lines never start with '.', so no dot-stuffing is needed.
    std::string body = base64(message.body);
    for (std::size_t i = 0; i < body.size(); i += 76) data += body.substr(i, 76) + "\r\n";
    data += ".\r\n";
    return data;
}

std::expected<void, MailError> send_mail(const SmtpSettings& smtp, const MailMessage& message) {
    Connection c(smtp.timeout_seconds);
    if (auto r = c.connect(smtp.host, smtp.port); !r) return std::unexpected(MailError{r.error()});
    if (auto r = c.command("", 2); !r) return r;  // greeting
    if (auto r = c.command("EHLO " + smtp.helo_name, 2); !r) {
        if (auto h = c.command("HELO " + smtp.helo_name, 2); !h) return h;
    }
    if (auto r = c.command("MAIL FROM:<" + smtp.sender + ">", 2); !r) return r;
    if (auto r = c.command("RCPT TO:<" + message.to + ">", 2); !r) return r;
    if (auto r = c.command("DATA", 3); !r) return r;
    if (auto r = c.send(mail_data(smtp, message, now_seconds())); !r) return std::unexpected(MailError{r.error()});
    if (auto r = c.command("", 2); !r) return r;
    (void)c.command("QUIT", 2);  // the message is accepted already
    return {};
}

}  // namespace account
