#include "watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lookout {

StopSignal::StopSignal() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (event_fd_ >= 0) close(event_fd_);
}

void StopSignal::raise() {
    raised_.store(true, std::memory_order_release);
    if (event_fd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = write(event_fd_, &one, sizeof one);
        (void)written;  // a full counter is still readable, which is all a waiter needs
    }
}

int StopSignal::wait(int fd, short events, int timeout_ms) {
    if (raised()) return -1;
    pollfd fds[2] = {{event_fd_, POLLIN, 0}, {fd, events, 0}};
    int count = fd >= 0 ? 2 : 1;
    for (;;) {
        int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || raised() || (fds[0].revents & POLLIN)) return -1;
        if (ready == 0) return 0;
        return (count == 2 && fds[1].revents) ? 1 : 0;
    }
}

std::shared_ptr<ThreadWatch> ThreadWatch::start(Body body) {
    std::shared_ptr<ThreadWatch> watch(new ThreadWatch());
    ThreadWatch* raw = watch.get();
    try {
        // The thread only borrows the watch: it is joined before the watch is destroyed.
        raw->thread_ = std::thread([raw, body = std::move(body)] { body(raw->signal_); });
    } catch (...) {
        return nullptr;
    }
    return watch;
}

ThreadWatch::~ThreadWatch() {
    stop();
}

void ThreadWatch::stop() {
    signal_.raise();
    std::lock_guard<std::mutex> lock(join_lock_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from inside its own callback: the thread ends when the callback returns.
        thread_.detach();
        return;
    }
    thread_.join();
}

std::shared_ptr<void> to_handle(std::shared_ptr<Watch> watch) {
    return std::shared_ptr<void>(std::move(watch));
}

void stop_handle(const std::shared_ptr<void>& handle) {
    if (handle) static_cast<Watch*>(handle.get())->stop();
}

}  // namespace lookout
