// A minimal SMTP client for the relay given by the settings: EHLO (or HELO),
// MAIL FROM, RCPT TO, DATA, QUIT, each reply code checked, every read and
// write under the configured timeout. No TLS or AUTH: the relay is a trusted
// local one.
#pragma once

#include "config.hpp"

#include <expected>
#include <string>

namespace account {

struct MailMessage {
    std::string to;       // a checked address
    std::string subject;  // UTF-8
    std::string body;     // UTF-8 plain text
};

// The registration code message in Chinese.
MailMessage code_message(const std::string& to, const std::string& code, int minutes);

// The full DATA section: headers, a base64 body, and the final "." line.
std::string mail_data(const SmtpSettings& smtp, const MailMessage& message, std::int64_t now);

struct MailError {
    std::string message;
    bool permanent = false;  // the relay refused (5xx): retrying will not help
};

std::expected<void, MailError> send_mail(const SmtpSettings& smtp, const MailMessage& message);

}  // namespace account
