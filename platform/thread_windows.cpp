/*
 * Implements threads, sleeps and clocks on Win32. A Thread holds the HANDLE returned by
 * CreateThread. The destructor, detach and start_detached_thread close that handle and let the
 * thread run on without it. join waits for the thread, reads its exit code and then closes the
 * handle. As on POSIX, the entry and its argument travel in a heap Launch record that the new
 * thread frees.
 */
#include "platform/thread.h"

#include <windows.h>

#include <ctime>
#include <new>

namespace tessan::platform {

namespace {

struct Launch {
    ThreadEntry entry;
    void* arg;
};

// The entry's int becomes the thread's exit code, which join reads back with GetExitCodeThread.
DWORD WINAPI run(void* raw) {
    Launch launch = *static_cast<Launch*>(raw);
    delete static_cast<Launch*>(raw);
    return static_cast<DWORD>(launch.entry(launch.arg));
}

HANDLE create_thread(ThreadEntry entry, void* arg) {
    if (!entry) return nullptr;
    auto* start = new (std::nothrow) Launch{entry, arg};
    if (!start) return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, &run, start, 0, nullptr);
    // The record stays ours only when no thread was created; a thread that was created frees it in
    // run.
    if (!thread) delete start;
    return thread;
}

HANDLE to_handle(std::uintptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Thread::~Thread() {
    if (started_) CloseHandle(to_handle(handle_));
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
    other.handle_ = 0;
    other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (started_) CloseHandle(to_handle(handle_));
        handle_ = other.handle_;
        started_ = other.started_;
        other.handle_ = 0;
        other.started_ = false;
    }
    return *this;
}

bool Thread::start(ThreadEntry entry, void* arg) {
    if (started_) return false;
    HANDLE thread = create_thread(entry, arg);
    if (!thread) return false;
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    started_ = true;
    return true;
}

int Thread::join() {
    if (!started_) return -1;
    started_ = false;
    HANDLE thread = to_handle(handle_);
    handle_ = 0;
    DWORD code = static_cast<DWORD>(-1);
    // -1 also stands for a failed wait or a failed exit-code read; the handle is closed in every
    // case.
    if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(thread, &code)) {
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(thread);
    return static_cast<int>(code);
}

void Thread::detach() {
    if (!started_) return;
    CloseHandle(to_handle(handle_));
    started_ = false;
    handle_ = 0;
}

bool start_detached_thread(ThreadEntry entry, void* arg) {
    HANDLE thread = create_thread(entry, arg);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    // Sleep may wake a little before the tick counter has moved on by `ms`; sleep at least that.
    const int64_t until = now_ms() + ms;
    // For example, with ms 50: if Sleep returns when the counter has moved only 48, left is 2 and
    // the loop sleeps again.
    for (int64_t left = ms; left > 0; left = until - now_ms()) Sleep(static_cast<DWORD>(left));
}

void yield_thread() {
    SwitchToThread();
}

int64_t now_ms() {
    // GetTickCount64 counts milliseconds since boot and does not wrap.
    return static_cast<int64_t>(GetTickCount64());
}

int64_t process_clock_ms() {
    // The C runtime's clock() counts wall-clock ticks since the process started.
    const clock_t ticks = clock();
    // clock() returns -1 when the time is unavailable, and that is reported as 0.
    if (ticks < 0) return 0;
    // Multiplying before dividing keeps sub-second ticks: 2500 ticks at 1000 per second give 2500
    // ms.
    return static_cast<int64_t>(ticks) * 1000 / CLOCKS_PER_SEC;
}

std::string local_time_text() {
    char text[128] = {0};
    const __time64_t now = _time64(nullptr);
    if (_ctime64_s(text, sizeof(text), &now) != 0) return {};
    return text;
}

}  // namespace tessan::platform
