#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Bounds a step of a test that the product could make wait for ever (a
// system call that never returns): unless dismissed by the deadline, the
// watchdog runs `rescue` on its own thread, again and again until it is
// dismissed, and remembers that it had to. The rescue undoes what holds the
// step up (a reader that reads, a writer that comes), so the step returns and
// the test fails on Fired() instead of hanging. The deadline only ends a run
// whose product never gets there.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> rescue,
                      std::chrono::seconds deadline = std::chrono::seconds(60))
        : thread_([this, rescue = std::move(rescue), deadline] {
              std::unique_lock lock(mutex_);
              if (dismissed_.wait_for(lock, deadline, [this] { return done_; }))
                  return;
              fired_ = true;
              while (!done_) {
                  lock.unlock();
                  rescue();
                  lock.lock();
                  dismissed_.wait_for(lock, std::chrono::milliseconds(50),
                                      [this] { return done_; });
              }
          }) {}
    ~Watchdog() { Dismiss(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch; true when the step got there by itself.
    bool Dismiss() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        dismissed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mutex_);
        return !fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable dismissed_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};
