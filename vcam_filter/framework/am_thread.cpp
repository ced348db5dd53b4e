#include "vcam_filter/framework/am_thread.h"

#include <new>

#include "dshow/com.h"

using tessan::platform::Thread;

CAMThread::CAMThread(HRESULT* /*phr*/) {}

CAMThread::~CAMThread() {
    Close();
}

bool CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) return false;
    auto* thread = new (std::nothrow) Thread;
    if (!thread) return false;
    {
        std::lock_guard<std::mutex> guard(m_EndLock);
        m_bEnded = false;
    }
    if (!thread->start(&CAMThread::InitialThreadProc, this)) {
        delete thread;
        return false;
    }
    m_hThread = thread;
    return true;
}

int CAMThread::InitialThreadProc(void* pv) {
    auto* self = static_cast<CAMThread*>(pv);
    // The worker initialises COM for itself, without OLE1 DDE. The runtime's CoInitializeEx is
    // linked directly here; where it is looked up by name instead, a missing module or function
    // counts as a failed initialisation and nothing is balanced afterwards.
    HRESULT hrCoInit = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
    DWORD result = self->ThreadProc();
    if (SUCCEEDED(hrCoInit)) CoUninitialize();
    {
        // A command that arrived after the last reply would otherwise wait forever.
        std::lock_guard<std::mutex> guard(self->m_EndLock);
        self->m_bEnded = true;
        if (self->m_EventSend.is_set()) {
            self->m_dwReturnVal = static_cast<DWORD>(E_FAIL);
            self->m_EventSend.reset();
            self->m_EventComplete.set();
        }
    }
    return static_cast<int>(result);
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
    {
        std::lock_guard<std::mutex> guard(m_EndLock);
        if (m_bEnded) return static_cast<DWORD>(E_FAIL);
        m_dwParam = dwParam;
        m_EventSend.set();
    }
    m_EventComplete.wait(-1);
    return m_dwReturnVal.load();
}

void CAMThread::Close() {
    Thread* thread = m_hThread.exchange(nullptr);
    if (!thread) return;
    thread->join();
    delete thread;
}

DWORD CAMThread::GetRequest() {
    m_EventSend.wait(-1);
    return m_dwParam.load();
}

bool CAMThread::CheckRequest(DWORD* pParam) {
    if (!m_EventSend.is_set()) return false;
    if (pParam) *pParam = m_dwParam.load();
    return true;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    // Reset before signalling: once the caller wakes it may send the next command at once.
    m_EventSend.reset();
    m_EventComplete.set();
}
