// The registration rules the page shows as placeholders, enforced here.
#pragma once

#include <string>
#include <string_view>

namespace account {

// 2-20 ASCII letters, digits or underscores.
bool valid_username(std::string_view name);
// 6 to 128 characters (code points), as the message says.
bool valid_password(std::string_view password);
// A plain ASCII address: local@domain.tld, at most 254 bytes, nothing that
// could break a mail header.
bool valid_email(std::string_view email);
// Six decimal digits.
bool valid_code_format(std::string_view code);

std::string trimmed(std::string_view s);
std::string lower_ascii(std::string_view s);

}  // namespace account
