/*
 * Hands jobs from calling threads to a fixed set of workers and blocks each caller until its own
 * job has run. One mutex guards the queue, the busy count and the done flags; it is not held while
 * a job runs.
 */
#include "hashing.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace account {

HashingPool::HashingPool(int threads, int queue)
    : queue_limit_(static_cast<std::size_t>(queue)), threads_count_(static_cast<std::size_t>(threads)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HashingPool::~HashingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool HashingPool::run(const std::function<void()>& job) {
    Task task{&job};
    std::unique_lock lock(mutex_);
    // With 2 threads and a queue of 4, six jobs are taken and a seventh is refused. A job moves
    // from the queue to the busy count under one lock, so the sum does not dip in between.
    if (busy_ + tasks_.size() >= threads_count_ + queue_limit_) return false;
    tasks_.push_back(&task);
    wake_.notify_one();
    finished_.wait(lock, [&] { return task.done; });
    return true;
}

bool HashingPool::has_room() {
    std::lock_guard lock(mutex_);
    return busy_ + tasks_.size() < threads_count_ + queue_limit_;
}

void HashingPool::work() {
    // Lower priority than the request workers: this thread only.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        Task* task = tasks_.front();
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        (*task->job)();
        lock.lock();
        --busy_;
        // The task lives on the caller's stack and may vanish once the lock is given up, so it is
        // not touched after this.
        task->done = true;
        finished_.notify_all();
    }
}

}  // namespace account
