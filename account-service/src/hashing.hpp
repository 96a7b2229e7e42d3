// Password hashing off the request workers' priority: a few threads at a
// lower scheduling priority and a short queue. Argon2id takes 64 MiB and
// tens of milliseconds a call, so a flood of sign-ins must neither exhaust
// memory nor starve the cheap requests; beyond the queue it is refused.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace account {

class HashingPool {
public:
    HashingPool(int threads, int queue);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Runs job on a hashing thread and waits for it. False, without running
    // it, when every thread is busy and the queue is full.
    bool run(const std::function<void()>& job);
    // Whether run() would take a job now: a cheap early refusal for
    // requests that would only queue up behind a full pool.
    bool has_room();

private:
    struct Task {
        const std::function<void()>* job;
        bool done = false;
    };
    void work();

    std::size_t queue_limit_;
    std::size_t busy_ = 0;
    std::size_t threads_count_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Task*> tasks_;
    std::vector<std::thread> threads_;
};

}  // namespace account
