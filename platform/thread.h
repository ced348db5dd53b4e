// Threads, events, sleeps and clocks.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessan::platform {

using ThreadEntry = int (*)(void* arg);

// A native thread. Creation can fail (returns false), which callers report.
class Thread {
  public:
    Thread() = default;
    ~Thread();  // detaches a thread that was neither joined nor detached
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;

    bool start(ThreadEntry entry, void* arg);
    // Waits for the thread; returns its entry's result (or -1 when there was no thread).
    int join();
    void detach();
    bool running() const { return started_; }

  private:
    std::uintptr_t handle_ = 0;  // pthread_t on POSIX, the thread's HANDLE on Windows
    bool started_ = false;
    struct Start;
};

// Starts a thread that nobody joins. False when it could not be created.
bool start_detached_thread(ThreadEntry entry, void* arg);

// A Win32-style event: manual reset stays signalled until reset; auto reset releases one waiter.
class Event {
  public:
    explicit Event(bool manual_reset, bool initially_set = false);
    void set();
    void reset();
    // Waits up to timeout_ms (-1: forever). True when signalled; an auto-reset event is consumed.
    bool wait(int timeout_ms = -1);
    // Non-waiting test; does not consume an auto-reset event.
    bool is_set();

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool manual_;
    bool set_;
};

void sleep_ms(int ms);
void yield_thread();

// Monotonic milliseconds (arbitrary origin).
int64_t now_ms();

// Milliseconds since the process started, as the C runtime's clock() counts on Windows (wall
// time, not CPU time).
int64_t process_clock_ms();

// The current local time as ctime() writes it: 24 characters and a newline.
std::string local_time_text();

}  // namespace tessan::platform
