// A worker thread driven by commands: a client sends one command at a time with CallWorker and
// waits for the worker's reply; the worker takes commands with GetRequest (waiting) or
// CheckRequest (not waiting) and answers each with Reply.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/thread.h"
#include "vcam_filter/framework/base_object.h"

class CAMThread {
  public:
    explicit CAMThread(HRESULT* phr = nullptr);
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;
    // Waits for the thread (Close) before the events and locks go.
    virtual ~CAMThread();

    // Starts the worker on ThreadProc when none exists; true only when a new thread was created.
    bool Create();
    // Sends `dwParam` and waits for the worker's reply; E_FAIL when no worker thread exists (or
    // it has already ended).
    DWORD CallWorker(DWORD dwParam);
    // Takes the thread out and waits for it to end.
    void Close();
    bool ThreadExists() const { return m_hThread.load() != nullptr; }

    // Worker side. GetRequest waits for a command; CheckRequest tests for one without waiting
    // and leaves it pending; Reply answers the pending command.
    DWORD GetRequest();
    bool CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);

    // Free for derived classes; the framework itself never takes it.
    CCritSec m_WorkerLock;
    // Serialises CallWorker callers, so exactly one command is in flight.
    CCritSec m_AccessLock;

  protected:
    // The worker's body; its result is the thread's exit code.
    virtual DWORD ThreadProc() = 0;

  private:
    static int InitialThreadProc(void* pv);

    tessan::platform::Event m_EventSend{true};       // a command is pending (manual reset)
    tessan::platform::Event m_EventComplete{false};  // the pending command was answered
    std::atomic<tessan::platform::Thread*> m_hThread{nullptr};
    std::atomic<DWORD> m_dwParam{0};
    std::atomic<DWORD> m_dwReturnVal{0};
    // Whether the worker has returned from ThreadProc. A command sent to a worker that has ended
    // would never be answered, so the ending worker and CallWorker meet under this lock.
    std::mutex m_EndLock;
    bool m_bEnded = false;
};
