// Mail goes out from here, not from the request: a queue in memory (the
// messages hold codes in clear, so they are never written down) and one
// sending thread that retries a failed delivery with growing pauses until
// the message's code would have expired. Failures are logged without the
// message's text.
#pragma once

#include "mail.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace account {

class Outbox {
public:
    Outbox(SmtpSettings smtp, int retry_seconds, std::size_t capacity = 1000);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues message until give_up_at (service clock seconds); false when
    // the queue is full.
    bool post(MailMessage message, std::int64_t give_up_at);

private:
    struct Item {
        MailMessage message;
        std::int64_t give_up_at;
        std::int64_t next_try_ms;  // steady clock
        int attempts = 0;
    };
    void loop();
    void deliver(Item item);

    SmtpSettings smtp_;
    int retry_seconds_;
    std::size_t capacity_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    std::thread thread_;
};

}  // namespace account
