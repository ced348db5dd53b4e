// Events are portable C++: a flag under a mutex, with a condition variable for the waiters.
#include "platform/thread.h"

#include <chrono>

namespace tessan::platform {

Event::Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}

void Event::set() {
    // Notify while holding the lock: a waiter may destroy the event as soon as its wait
    // returns, and it cannot return before this lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    if (manual_) {
        cond_.notify_all();
    } else {
        cond_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::wait(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms < 0) {
        cond_.wait(lock, [this] { return set_; });
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return set_; })) {
        return false;
    }
    if (!manual_) set_ = false;
    return true;
}

bool Event::is_set() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

}  // namespace tessan::platform
