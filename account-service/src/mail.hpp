// Mail to the relay given by the settings, through libcurl's SMTP: STARTTLS
// required and the relay's certificate checked unless a plain local relay
// is set explicitly, AUTH when a user is set, every wait for the relay under
// the configured timeout.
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

// libcurl's global set-up; once, before any other thread starts.
bool init_mail();

// The message as sent after DATA: headers and a base64 body (the final "."
// line is the SMTP client's).
std::string mail_data(const SmtpSettings& smtp, const MailMessage& message, std::int64_t now);

struct MailError {
    std::string message;
    bool permanent = false;  // the relay refused (5xx): retrying will not help
};

std::expected<void, MailError> send_mail(const SmtpSettings& smtp, const MailMessage& message);

}  // namespace account
