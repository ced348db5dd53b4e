// A running watch behind a monitor handle: one thread of the library and the means to stop it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lookout {

// Raised once to stop a watch; its threads sleep on it so that a stop wakes them at once.
class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }

    // Waits until `fd` has one of `events` (when fd >= 0), the signal is raised, or `timeout_ms`
    // passes (-1: no limit). 1: fd is ready; 0: time is up; -1: stopped (or the wait failed).
    int wait(int fd, short events, int timeout_ms);

  private:
    int event_fd_;
    std::atomic<bool> raised_{false};
};

class Watch {
  public:
    virtual ~Watch() = default;
    // Stops the watch and waits for its thread; a stopped watch stays stopped.
    virtual void stop() = 0;
};

// A watch whose work is one function running on its own thread until the signal is raised.
class ThreadWatch : public Watch {
  public:
    using Body = std::function<void(StopSignal&)>;
    // Null when the thread cannot be started.
    static std::shared_ptr<ThreadWatch> start(Body body);
    ~ThreadWatch() override;
    void stop() override;

  private:
    ThreadWatch() = default;
    StopSignal signal_;
    std::mutex join_lock_;
    std::thread thread_;
};

// The handle form the entry points answer, and back.
std::shared_ptr<void> to_handle(std::shared_ptr<Watch> watch);
void stop_handle(const std::shared_ptr<void>& handle);

}  // namespace lookout
