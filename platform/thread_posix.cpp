#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>

namespace tessan::platform {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t must fit the handle");

namespace {

bool create_thread(ThreadEntry entry, void* arg, pthread_t* thread, bool detached) {
    if (!entry) return false;
    struct Launch {
        ThreadEntry entry;
        void* arg;
    };
    auto* start = new (std::nothrow) Launch{entry, arg};
    if (!start) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(
        thread, &attr,
        [](void* raw) -> void* {
            Launch launch = *static_cast<Launch*>(raw);
            delete static_cast<Launch*>(raw);
            int result = launch.entry(launch.arg);
            return reinterpret_cast<void*>(static_cast<intptr_t>(result));
        },
        start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    return true;
}

int64_t clock_ms(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t process_start_ms() {
    static const int64_t start = clock_ms(CLOCK_MONOTONIC);
    return start;
}

// Records the start while the program initialises, before anyone asks.
[[maybe_unused]] const int64_t g_process_start_touch = process_start_ms();

}  // namespace

Thread::~Thread() {
    if (started_) pthread_detach(static_cast<pthread_t>(handle_));
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
    other.handle_ = 0;
    other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (started_) pthread_detach(static_cast<pthread_t>(handle_));
        handle_ = other.handle_;
        started_ = other.started_;
        other.handle_ = 0;
        other.started_ = false;
    }
    return *this;
}

bool Thread::start(ThreadEntry entry, void* arg) {
    if (started_) return false;
    pthread_t thread{};
    if (!create_thread(entry, arg, &thread, false)) return false;
    handle_ = static_cast<unsigned long>(thread);
    started_ = true;
    return true;
}

int Thread::join() {
    if (!started_) return -1;
    void* result = nullptr;
    started_ = false;
    if (pthread_join(static_cast<pthread_t>(handle_), &result) != 0) return -1;
    handle_ = 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

void Thread::detach() {
    if (!started_) return;
    pthread_detach(static_cast<pthread_t>(handle_));
    started_ = false;
    handle_ = 0;
}

bool start_detached_thread(ThreadEntry entry, void* arg) {
    pthread_t thread{};
    return create_thread(entry, arg, &thread, true);
}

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

void sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts {
        ms / 1000, static_cast<long>(ms % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void yield_thread() {
    sched_yield();
}

int64_t now_ms() {
    return clock_ms(CLOCK_MONOTONIC);
}

int64_t process_clock_ms() {
    return clock_ms(CLOCK_MONOTONIC) - process_start_ms();
}

}  // namespace tessan::platform
