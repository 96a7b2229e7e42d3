/*
 * Mail is queued in memory and sent from one background thread. post() adds an item that is due at
 * once; loop() takes the item with the earliest due time and passes it to deliver(), which puts a
 * failed one back with a later due time. One mutex guards the queue and the stop flag, and it is
 * released during a send, so post() does not wait for the mail server.
 */
#include "outbox.hpp"

#include "clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace account {
namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Outbox::Outbox(SmtpSettings smtp, int retry_seconds, std::size_t capacity)
    : smtp_(std::move(smtp)), retry_seconds_(retry_seconds), capacity_(capacity), thread_([this] { loop(); }) {}

Outbox::~Outbox() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the thread cannot check the flag, miss the change and then sleep
        // through the notification. Messages still queued are dropped.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool Outbox::post(MailMessage message, std::int64_t give_up_at) {
    {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(Item{std::move(message), give_up_at, steady_ms()});
    }
    wake_.notify_one();
    return true;
}

void Outbox::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto due = std::min_element(items_.begin(), items_.end(),
                                    [](const Item& a, const Item& b) { return a.next_try_ms < b.next_try_ms; });
        if (due == items_.end()) {
            wake_.wait(lock);
            continue;
        }
        std::int64_t wait = due->next_try_ms - steady_ms();
        if (wait > 0) {
            wake_.wait_for(lock, std::chrono::milliseconds(wait));
            continue;
        }
        Item item = std::move(*due);
        // Taken out before unlocking, since a post() during the send may invalidate the iterator.
        items_.erase(due);
        lock.unlock();
        deliver(std::move(item));
        lock.lock();
    }
}

void Outbox::deliver(Item item) {
    auto sent = send_mail(smtp_, item.message);
    if (sent) return;
    // With 30 configured seconds the pauses run 30, 60, 120, 240 and then stay at 240.
    ++item.attempts;
    // Pauses double from the configured one, at most ten times it.
    std::int64_t pause = std::int64_t{retry_seconds_} << std::min(item.attempts - 1, 3);
    pause = std::min<std::int64_t>(pause, std::int64_t{retry_seconds_} * 10);
    bool retry = !sent.error().permanent && now_seconds() + pause < item.give_up_at;
    std::fprintf(stderr, "account-service: 邮件未发出（第 %d 次）%s: %s\n", item.attempts,
                 retry ? ("，" + std::to_string(pause) + " 秒后重试").c_str() : "，放弃", sent.error().message.c_str());
    if (!retry) return;
    item.next_try_ms = steady_ms() + pause * 1000;
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

}  // namespace account
