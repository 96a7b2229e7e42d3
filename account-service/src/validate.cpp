/*
 * Checks and normalises registration input byte by byte, using explicit ASCII ranges so that the
 * locale has no influence. The checks change nothing, so a caller that wants spaces removed or
 * letters lowered calls trimmed or lower_ascii itself. valid_email tests the part before the @
 * here and hands the rest to valid_domain.
 */
#include "validate.hpp"

#include <algorithm>
#include <cctype>

namespace account {
namespace {

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool local_char(unsigned char c) {
    static constexpr std::string_view extra = "!#$%&'*+-/=?^_`{|}~.";
    return is_alnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_domain(std::string_view d) {
    if (d.empty() || d.size() > 253 || d.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // The <= lets a trailing dot be seen: for "a.b." the last start is 4, equal to the size, which
    // gives an empty label and a refusal.
    while (start <= d.size()) {
        auto dot = d.find('.', start);
        auto label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](unsigned char c) { return is_alnum(c) || c == '-'; })) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

bool valid_username(std::string_view name) {
    return name.size() >= 2 && name.size() <= 20 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_alnum(c) || c == '_'; });
}

bool valid_password(std::string_view password) {
    // Count code points: every byte that is not a UTF-8 continuation byte.
    auto points = std::count_if(password.begin(), password.end(),
                                [](unsigned char c) { return (c & 0xC0) != 0x80; });
    // Six Chinese characters of three bytes each are 18 bytes but count as 6, so they pass.
    return points >= 6 && points <= 128;
}

bool valid_email(std::string_view email) {
    if (email.size() > 254) return false;
    auto at = email.find('@');
    // The index of the @ is also the length of the local part, which must be 1 to 64 bytes. Being
    // non-empty, it allows front() and back() below.
    if (at == std::string_view::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    auto local = email.substr(0, at);
    if (!std::all_of(local.begin(), local.end(), local_char)) return false;
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    // With nothing after the @, substr yields an empty view, which valid_domain refuses.
    return valid_domain(email.substr(at + 1));
}

bool valid_code_format(std::string_view code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Inner spaces stay, and input of nothing but whitespace becomes an empty string.
std::string trimmed(std::string_view s) {
    auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay intact.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

}  // namespace account
