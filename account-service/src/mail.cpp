/*
 * Builds a mail as text and delivers it to the relay with one libcurl transfer per message.
 * send_mail makes the URL and the data first, then lets libcurl pull the text through read_upload,
 * and failure sorts what went wrong into an error that says whether a retry makes sense. Each call
 * has its own handle, so the shared state is libcurl's global set-up, which init_mail must have
 * done before.
 */
#include "mail.hpp"

#include "clock.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace account {
namespace {

std::string base64(std::string_view bytes) {
    // The encoded length counts the NUL: 3 bytes need 4 characters and so 5 places, of which the
    // resize below drops the last.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The message handed to libcurl piece by piece.
struct Upload {
    std::string_view rest;
};

// libcurl calls this until it returns 0, which marks the end of the message. Each call copies no
// more than libcurl's buffer holds and moves the view past it.
std::size_t read_upload(char* out, std::size_t size, std::size_t count, void* user) {
    auto& upload = *static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, upload.rest.size());
    std::memcpy(out, upload.rest.data(), n);
    upload.rest.remove_prefix(n);
    return n;
}

// Frees the list and the handle on every way out of send_mail. libcurl does not copy the recipient
// list, so it must live until the transfer is over.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* recipients = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(recipients);
        if (curl) curl_easy_cleanup(curl);
    }
};

std::string url_for(const SmtpSettings& smtp) {
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    bool ipv6 = smtp.host.find(':') != std::string::npos;
    // The path is the name given in EHLO.
    return "smtp://" + (ipv6 ? "[" + smtp.host + "]" : smtp.host) + ":" + std::to_string(smtp.port) + "/" +
           smtp.helo_name;
}

// What went wrong, in words of our own: libcurl's texts may quote the
// relay, and nothing here may carry a credential.
MailError failure(CURLcode code, long reply) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {"邮件服务器响应超时"};
    case CURLE_COULDNT_RESOLVE_HOST: return {"无法解析邮件服务器地址"};
    case CURLE_COULDNT_CONNECT: return {"无法连接邮件服务器"};
    case CURLE_USE_SSL_FAILED: return {"邮件服务器不支持 STARTTLS"};
    case CURLE_PEER_FAILED_VERIFICATION: return {"邮件服务器证书验证失败"};
    case CURLE_SSL_CONNECT_ERROR: return {"与邮件服务器的 TLS 连接失败"};
    case CURLE_LOGIN_DENIED: return {"邮件服务器拒绝登录", true};
    default: break;
    }
    // A 450 is worth another try, a 550 is permanent. The reply is looked at before the connection
    // errors, so a relay that refuses and hangs up is reported as refusing.
    if (reply >= 400) return {"邮件服务器拒绝 (" + std::to_string(reply) + ")", reply >= 500};
    if (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) {
        return {"邮件服务器断开连接"};
    }
    return {std::string("邮件发送失败: ") + curl_easy_strerror(code)};
}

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
    // A body of 100 bytes encodes to 136 characters, sent as lines of 76 and 60.
    for (std::size_t i = 0; i < body.size(); i += 76) data += body.substr(i, 76) + "\r\n";
    return data;
}

bool init_mail() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

std::expected<void, MailError> send_mail(const SmtpSettings& smtp, const MailMessage& message) {
    CurlHandle handle;
    CURL* curl = handle.curl;
    if (!curl) return std::unexpected(MailError{"邮件发送失败: 无法初始化"});
    std::string url = url_for(smtp), from = "<" + smtp.sender + ">", to = "<" + message.to + ">";
    std::string data = mail_data(smtp, message, now_seconds());
    // Upload only views data, so data must stay alive and unchanged until curl_easy_perform
    // returns.
    Upload upload{data};
    handle.recipients = curl_slist_append(nullptr, to.c_str());
    // At a setting of 10 seconds, connecting or a single reply may take 10 and the whole transfer
    // 60.
    long timeout_ms = smtp.timeout_seconds * 1000L;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Without this libcurl may use signals for its timeouts, which does not mix with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(smtp.timeout_seconds));
    // A whole delivery is a handful of exchanges.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms * 6);
    // CURLUSESSL_ALL makes the transfer fail when the relay offers no STARTTLS, instead of going
    // on in plain text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, smtp.tls == SmtpTls::none ? CURLUSESSL_NONE : CURLUSESSL_ALL);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!smtp.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, smtp.ca_file.c_str());
    if (!smtp.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, handle.recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return {};
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    return std::unexpected(failure(code, reply));
}

}  // namespace account
