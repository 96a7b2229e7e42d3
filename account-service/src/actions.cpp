/*
 * Decides login, registration, code sending, logout and session lookup requests with the help of
 * storage, a hashing pool and a mail outbox. handle() runs the checks that need no storage, then
 * picks one action by the form's action field. The limits rest on events stored under a kind and a
 * key: an action counts the recent ones, refuses or delays, and adds its own. Login and
 * registration charge the client address before they hash, and on success both end in signed_in(),
 * which opens the session. Storage errors go through server_error(), so their text reaches the log
 * and not the reply.
 */
#include "actions.hpp"

#include "clock.hpp"
#include "crypto.hpp"
#include "mail.hpp"
#include "validate.hpp"

#include <algorithm>
#include <cstdio>

namespace account {
namespace {

// The three login kinds record the same failure under different keys (the account, the account
// with the address, the address alone), so each is held to its own threshold.
constexpr std::string_view kLoginFailAccount = "login_fail_account";
constexpr std::string_view kLoginFailPair = "login_fail_pair";
constexpr std::string_view kLoginFailAddress = "login_fail_address";
constexpr std::string_view kHashAddress = "hash_address";
constexpr std::string_view kCodeEmail = "code_email";
constexpr std::string_view kCodeAddress = "code_address";
// Given to storage and to code_digest() alike, so sending and checking a code have to use the same
// value.
constexpr std::string_view kPurposeRegister = "register";

// Ordinary refusals keep status 200 with ok false, so a caller has to look at ok and not at the
// status alone.
ActionReply refuse(std::string msg, int status = 200) {
    ActionReply r;
    r.status = status;
    r.msg = std::move(msg);
    return r;
}

// Storage failures are logged (they carry no request data) and answered
// with a plain message.
ActionReply server_error(const std::string& detail) {
    std::fprintf(stderr, "account-service: %s\n", detail.c_str());
    return refuse("服务器错误，请稍后再试", 500);
}

ActionReply too_many(std::string msg) { return refuse(std::move(msg), 429); }

ActionReply busy() { return too_many("请求过于频繁，请稍后再试"); }

// Doubles from the first delay with every failure past the threshold.
int account_delay_ms(std::int64_t failures) {
    std::int64_t past = failures - Limits::account_failures_before_delay;
    // Returning here also keeps a negative number out of the shift below.
    if (past < 0) return 0;
    // Failure 10 gives 500 ms, 11 gives 1000, 12 gives 2000, 13 gives 4000, and from 14 on the cap
    // of 8000 holds. Limiting the shift to 8 keeps a huge count from overflowing it; 500 << 8 is
    // 128000, still above the cap.
    std::int64_t delay = std::int64_t{Limits::account_delay_first_ms} << std::min<std::int64_t>(past, 8);
    return static_cast<int>(std::min<std::int64_t>(delay, Limits::account_delay_max_ms));
}

// A missing field reads as an empty one, so callers need a single test for both.
std::string field(const Form& form, const char* key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

}  // namespace

// Storage, pool and outbox are kept by reference and must outlive the service. The hash below is
// computed on the constructing thread, not on the pool.
AccountService::AccountService(Settings settings, Storage& storage, HashingPool& hashing, Outbox& outbox,
                               CodeKey code_key)
    : settings_(std::move(settings)), storage_(storage), hashing_(hashing), outbox_(outbox), code_key_(code_key) {
    // A hash of random bytes, so a missing account costs the same time.
    dummy_hash_ = hash_password(new_session_token()).value_or("");
}

// Trims and lower-cases the fields as the actions do later, so the values that pass here are the
// ones they work with. Actions other than login and register pass straight through, as they need
// no hash.
std::optional<ActionReply> AccountService::refusal_before_storage(const ActionRequest& request) {
    std::string action = field(request.form, "action");
    const Form& form = request.form;
    if (action == "login") {
        std::string account = trimmed(field(form, "username"));
        std::string password = field(form, "password");
        if (account.empty() || password.empty()) return refuse("请输入账号和密码");
        // An overlong entry gets the same words as a wrong password, but is not counted as a
        // failure, since storage is not touched here.
        if (account.size() > 254 || password.size() > 1024) return refuse("账号或密码错误");
    } else if (action == "register") {
        std::string username = trimmed(field(form, "username"));
        std::string email = lower_ascii(trimmed(field(form, "email")));
        std::string code = trimmed(field(form, "code"));
        std::string password = field(form, "password");
        if (username.empty() || email.empty() || code.empty() || password.empty()) return refuse("请填写完整信息");
        if (!valid_username(username)) return refuse("用户名须为 2-20 位字母、数字或下划线");
        if (!valid_password(password)) return refuse("密码须为 6-128 位");
        if (!valid_email(email)) return refuse("邮箱格式不正确");
    } else {
        return std::nullopt;
    }
    // Only an early hint: other requests may take the room before the hash is due, so login() and
    // register_user() still check what run() returns.
    if (!hashing_.has_room()) return busy();
    return std::nullopt;
}

ActionReply AccountService::handle(const ActionRequest& request) {
    // Repeated here even if the caller has already asked, because login() and register_user() do
    // not check again for empty or malformed fields.
    if (auto refused = refusal_before_storage(request)) return *refused;
    std::string action = field(request.form, "action");
    if (action == "me") return me(request);
    if (action == "login") return login(request);
    if (action == "register") return register_user(request);
    if (action == "send_code") return send_code(request);
    if (action == "logout") return logout(request);
    return refuse("未知操作", 400);
}

// With a limit of 30 in 600 seconds, 29 earlier hashes let this one through and 30 refuse it. A
// refused attempt adds no event, so trying again does not prolong the wait. The event stays even
// if the pool then turns the request away.
std::optional<ActionReply> AccountService::meter_hash(const std::string& address, std::int64_t now) {
    auto count = storage_.count_events(kHashAddress, address, now - Limits::hash_window_seconds);
    if (!count) return server_error(count.error());
    if (*count >= Limits::hashes_per_address) return busy();
    if (auto done = storage_.add_event(kHashAddress, address, now); !done) return server_error(done.error());
    return std::nullopt;
}

ActionReply AccountService::signed_in(const User& user, std::string msg) {
    std::int64_t now = now_seconds();
    ActionReply r;
    r.new_token = new_session_token();
    // Storage gets only the digest; the token itself leaves in new_token. The expiry is 30 * 86400
    // = 2592000 seconds from now. On failure a fresh error reply is returned, so no token or
    // cookie change goes out for a session that was not stored.
    if (auto done = storage_.add_session(token_digest(r.new_token), user.id, now,
                                         now + std::int64_t{Limits::session_days} * 86400,
                                         Limits::sessions_per_account);
        !done) {
        return server_error(done.error());
    }
    r.ok = true;
    r.msg = std::move(msg);
    r.user = user;
    r.cookie = CookieChange::set;
    return r;
}

ActionReply AccountService::me(const ActionRequest& request) {
    ActionReply r;
    r.ok = true;
    r.msg = "未登录";
    if (request.session_token.empty()) return r;
    auto user = storage_.session_user(token_digest(request.session_token), now_seconds());
    if (!user) return server_error(user.error());
    // user tells whether storage answered, *user whether a session was found, and **user is the
    // account.
    if (*user) {
        r.user = **user;
        r.msg = "已登录";
    } else {
        r.cookie = CookieChange::clear;  // unknown or expired: drop it
    }
    return r;
}

// The order of steps matters: failure counts, then the delay, then the hash meter, then the hash.
// An attempt refused by the counts or sent away to wait therefore costs no hash and records
// nothing.
ActionReply AccountService::login(const ActionRequest& request) {
    std::string account = trimmed(field(request.form, "username"));
    std::string password = field(request.form, "password");
    const std::string& address = request.client_address;
    std::int64_t now = now_seconds();

    auto found = storage_.find_user(account);
    if (!found) return server_error(found.error());
    // By id when the account exists, so name and e-mail share one budget.
    std::string subject = *found ? "id:" + std::to_string((*found)->id) : "name:" + lower_ascii(account);
    std::string pair = subject + " " + address;
    std::int64_t since = now - Limits::login_window_seconds;
    auto by_pair = storage_.count_events(kLoginFailPair, pair, since);
    if (!by_pair) return server_error(by_pair.error());
    auto by_address = storage_.count_events(kLoginFailAddress, address, since);
    if (!by_address) return server_error(by_address.error());
    // With four failures on a pair the fifth attempt is still verified; if it fails too, the next
    // one within the window is refused, even with the right password.
    if (*by_pair >= Limits::login_failures_per_pair || *by_address >= Limits::login_failures_per_address) {
        return too_many("登录尝试过多，请 15 分钟后再试");
    }
    // Many failures on the account from everywhere slow every attempt on
    // it, the owner's included, but never refuse one.
    if (!request.delayed) {
        auto by_account = storage_.count_events(kLoginFailAccount, subject, since);
        if (!by_account) return server_error(by_account.error());
        if (int delay = account_delay_ms(*by_account); delay > 0) {
            // Only delay_ms is set. When the request returns with delayed true it skips this
            // block, but the lookup and the counts above run again with fresh numbers.
            ActionReply wait;
            wait.delay_ms = delay;
            return wait;
        }
    }
    // Placed after the delay, so a request that had to wait is charged once, when it comes back.
    if (auto refused = meter_hash(address, now)) return *refused;

    // The lambda writes to a local by reference, so run() must be finished with it before it
    // returns true. The last test on *found keeps the result false for a missing account, whatever
    // the dummy hash yields.
    bool good = false;
    bool ran = hashing_.run([&] {
        good = verify_password(*found ? (*found)->password_hash : dummy_hash_, password) && *found;
    });
    // A full pool says nothing about the password, so no failure is recorded.
    if (!ran) return busy();
    if (!good) {
        // Each add runs only if the one before it worked, so done ends up holding the first error.
        auto done = storage_.add_event(kLoginFailAccount, subject, now);
        if (done) done = storage_.add_event(kLoginFailPair, pair, now);
        if (done) done = storage_.add_event(kLoginFailAddress, address, now);
        if (!done) return server_error(done.error());
        return refuse("账号或密码错误");
    }
    // Only this pair's failures are forgotten. The account and address counts run out with the
    // window, so one good login does not wipe out failures on other accounts from the same
    // address.
    if (auto done = storage_.clear_events(kLoginFailPair, pair); !done) return server_error(done.error());
    // The session that came with the request is removed before the new one is made, so logging in
    // again does not leave the old one usable.
    if (!request.session_token.empty()) {
        if (auto done = storage_.delete_session(token_digest(request.session_token)); !done) {
            return server_error(done.error());
        }
    }
    return signed_in(**found, "登录成功");
}

// The code is checked before the name and address, and those before the hash. Until the code
// matches, this action neither tells what is taken nor spends a hash.
ActionReply AccountService::register_user(const ActionRequest& request) {
    std::string username = trimmed(field(request.form, "username"));
    // Must be normalised exactly as in send_code(), because the code is stored and digested under
    // this text.
    std::string email = lower_ascii(trimmed(field(request.form, "email")));
    std::string code = trimmed(field(request.form, "code"));
    std::string password = field(request.form, "password");
    std::int64_t now = now_seconds();
    auto stored = storage_.live_code(email, kPurposeRegister, now);
    if (!stored) return server_error(stored.error());
    // Every failed attempt with a live code uses it up a little, whatever
    // the reason, so one code cannot probe names without end.
    auto failed = [&](std::string msg) {
        if (auto done = storage_.code_failed(email, kPurposeRegister, Limits::code_max_failures); !done) {
            return server_error(done.error());
        }
        return refuse(std::move(msg));
    };
    // With no live code there is no failure count to raise. The words are those for a wrong code,
    // so the reply does not tell the two cases apart.
    if (!*stored) return refuse("验证码错误或已过期");
    // A badly formed code is not digested, but it still counts as a failed attempt.
    if (!valid_code_format(code) ||
        !same_digest((*stored)->digest, code_digest(code_key_, kPurposeRegister, email, code))) {
        return failed("验证码错误或已过期");
    }
    auto name_taken = storage_.username_taken(username);
    if (!name_taken) return server_error(name_taken.error());
    if (*name_taken) return failed("用户名已被注册");
    auto email_taken = storage_.email_taken(email);
    if (!email_taken) return server_error(email_taken.error());
    if (*email_taken) return failed("该邮箱已注册");

    // Neither this refusal nor a full pool goes through failed(), so the same code can be tried
    // again while it lives.
    if (auto refused = meter_hash(request.client_address, now)) return *refused;
    // Starts as an error because a default-constructed expected would hold an empty string and
    // pass for a finished hash.
    std::expected<std::string, std::string> hash = std::unexpected(std::string());
    if (!hashing_.run([&] { hash = hash_password(password); })) return busy();
    if (!hash) return refuse(hash.error(), 503);
    // The 0 is not used as the account's id later; the stored id is read back through find_user()
    // below.
    auto created = storage_.create_user(User{0, username, email, *hash}, now);
    if (!created) return server_error(created.error());
    // Another registration may take the name or address while this one hashes, so the result of
    // create_user() decides, not the checks above.
    if (*created == CreateUser::name_taken) return failed("用户名已被注册");
    if (*created == CreateUser::email_taken) return failed("该邮箱已注册");
    // Dropped only once the account exists, so an earlier storage error does not cost the user the
    // code.
    if (auto done = storage_.delete_code(email, kPurposeRegister); !done) return server_error(done.error());
    auto user = storage_.find_user(email);
    if (!user || !*user) return server_error(user ? "新账号未找到" : user.error());
    return signed_in(**user, "注册成功");
}

ActionReply AccountService::send_code(const ActionRequest& request) {
    std::string email = lower_ascii(trimmed(field(request.form, "email")));
    if (field(request.form, "purpose") != kPurposeRegister) return refuse("不支持的验证码用途");
    if (!valid_email(email)) return refuse("邮箱格式不正确");
    std::int64_t now = now_seconds();
    auto taken = storage_.email_taken(email);
    if (!taken) return server_error(taken.error());
    if (*taken) return refuse("该邮箱已注册");

    auto last = storage_.last_event(kCodeEmail, email);
    if (!last) return server_error(last.error());
    auto per_email = storage_.count_events(kCodeEmail, email, now - 3600);
    if (!per_email) return server_error(per_email.error());
    auto per_address = storage_.count_events(kCodeAddress, request.client_address, now - 3600);
    if (!per_address) return server_error(per_address.error());
    // *last is empty when no code was sent before, and then no pause applies. A request 59 seconds
    // after the last one is refused; at 60 only the hourly counts decide.
    if ((*last && now - **last < Limits::code_resend_seconds) || *per_email >= Limits::codes_per_email_per_hour ||
        *per_address >= Limits::codes_per_address_per_hour) {
        return too_many("发送太频繁，请稍后再试");
    }
    // Counted before sending, so failing sends cannot hammer the relay.
    auto done = storage_.add_event(kCodeEmail, email, now);
    if (done) done = storage_.add_event(kCodeAddress, request.client_address, now);
    // The readable code goes only into the mail, while storage gets its digest. The digest is
    // stored before the mail is posted, so a code cannot arrive before it can be checked.
    std::string code = new_code();
    std::int64_t expires_at = now + Limits::code_minutes * 60;
    if (done) done = storage_.put_code(email, kPurposeRegister, code_digest(code_key_, kPurposeRegister, email, code), expires_at);
    if (!done) return server_error(done.error());

    // The relay is slow or down at times: the mail is sent and retried in
    // the background; the answer only says it is on its way.
    if (!outbox_.post(code_message(email, code, Limits::code_minutes), expires_at)) {
        // The code is deleted since its mail will not go out. The events stay, so the next request
        // still has to wait out the resend pause.
        std::fprintf(stderr, "account-service: 邮件队列已满\n");
        (void)storage_.delete_code(email, kPurposeRegister);
        return refuse("验证码发送失败，请稍后再试", 503);
    }
    ActionReply r;
    r.ok = true;
    r.msg = "验证码已发送";
    return r;
}

// Succeeds without a session too. After a storage error the cookie is left alone, so the client
// still holds the token and can try again.
ActionReply AccountService::logout(const ActionRequest& request) {
    if (!request.session_token.empty()) {
        if (auto done = storage_.delete_session(token_digest(request.session_token)); !done) {
            return server_error(done.error());
        }
    }
    ActionReply r;
    r.ok = true;
    r.msg = "已退出登录";
    r.cookie = CookieChange::clear;
    return r;
}

}  // namespace account
