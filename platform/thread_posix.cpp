/*
 * Implements threads, sleeps and clocks on top of pthreads and clock_gettime. Thread and
 * start_detached_thread share create_thread, which puts the entry and its argument in a heap
 * record. The new thread copies that record, frees it, then calls the entry. The entry's int
 * result travels back to join through the thread's void* return value. Process time is measured
 * from a monotonic reading taken during static initialisation.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace tessan::platform {

// handle_ keeps the pthread_t in a uintptr_t, so the type has to fit.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "pthread_t must fit the handle");

namespace {

// The Launch record belongs to the new thread once pthread_create succeeds; on every failure path
// it is freed here.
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
            // The record is copied out and freed before the entry runs, so it is released even if
            // the entry never returns.
            Launch launch = *static_cast<Launch*>(raw);
            delete static_cast<Launch*>(raw);
            int result = launch.entry(launch.arg);
            // The int goes out through intptr_t and join casts it back, so a result of -5 reaches
            // the joiner as -5.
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

// For example, 12 s and 345678901 ns give 12345 ms; the leftover nanoseconds are truncated.
int64_t clock_ms(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t process_start_ms() {
    // A function-local static is initialised only once, on the first call, even when several
    // threads call at the same time.
    static const int64_t start = clock_ms(CLOCK_MONOTONIC);
    return start;
}

// Records the start while the program initialises, before anyone asks.
[[maybe_unused]] const int64_t g_process_start_touch = process_start_ms();

}  // namespace

// Detaching lets a still-running thread carry on, and its resources are released when it ends.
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
    handle_ = static_cast<std::uintptr_t>(thread);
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

void sleep_ms(int ms) {
    if (ms <= 0) return;
    // For example, 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts {
        ms / 1000, static_cast<long>(ms % 1000) * 1000000L
    };
    // nanosleep writes the time still left into ts, so a sleep cut short by a signal resumes with
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void yield_thread() {
    sched_yield();
}

int64_t now_ms() {
    return clock_ms(CLOCK_MONOTONIC);
}

// Counts from the reading taken at static initialisation, so the value starts near 0 when the
// program starts.
int64_t process_clock_ms() {
    return clock_ms(CLOCK_MONOTONIC) - process_start_ms();
}

std::string local_time_text() {
    char text[128] = {0};
    const time_t now = time(nullptr);
    if (!ctime_r(&now, text)) return {};
    return text;
}

}  // namespace tessan::platform
