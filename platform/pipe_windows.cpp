#include "platform/pipe.h"

#include <windows.h>

#include <algorithm>

#include "platform/names.h"
#include "platform/thread.h"
#include "platform/windows_support.h"

namespace tessan::platform {

namespace {

// The whole pipe name, "\\?\pipe\" included, may not be longer than this.
constexpr size_t kMaxPipeName = 256;
constexpr DWORD kBufferSize = 64 * 1024;

void set_error(int* error, DWORD value) {
    if (error) *error = static_cast<int>(value);
}

HANDLE to_handle(PipeHandle pipe) {
    return reinterpret_cast<HANDLE>(pipe);
}

bool full_name(const std::string& name, std::wstring* wide, int* error) {
    const std::string path = pipe_socket_path(name);
    *wide = win::widen(path);
    if (name.empty() || wide->size() > kMaxPipeName) {
        set_error(error, name.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// Reads and writes go through an OVERLAPPED block with an event of their own, which works on
// both kinds of handle: a client's synchronous one (the call completes before it returns) and a
// server instance opened for overlapped I/O so that accepting can time out.
class Overlapped {
  public:
    Overlapped() { block_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (block_.hEvent) CloseHandle(block_.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    bool ready() const { return block_.hEvent != nullptr; }
    OVERLAPPED* get() { return &block_; }

    // Completes a call that returned `ok`; true with *done bytes, or false with the error.
    bool finish(HANDLE handle, BOOL ok, DWORD* done, DWORD* code) {
        if (!ok) {
            *code = GetLastError();
            if (*code != ERROR_IO_PENDING) return false;
            if (!GetOverlappedResult(handle, &block_, done, TRUE)) {
                *code = GetLastError();
                return false;
            }
        }
        *code = 0;
        return true;
    }

  private:
    OVERLAPPED block_{};
};

HANDLE create_instance(const std::wstring& name, bool first) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    return CreateNamedPipeW(
        name.c_str(), open_mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
}

}  // namespace

PipeHandle pipe_open(const std::string& name, int* error) {
    std::wstring wide;
    if (!full_name(name, &wide, error)) return kInvalidPipe;
    HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        set_error(error, GetLastError());
        return kInvalidPipe;
    }
    set_error(error, 0);
    return reinterpret_cast<PipeHandle>(pipe);
}

bool pipe_wait_available(const std::string& name, int timeout_ms) {
    std::wstring wide;
    if (!full_name(name, &wide, nullptr)) return false;
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        const int64_t left = timeout_ms < 0 ? -1 : std::max<int64_t>(deadline - now_ms(), 0);
        // A wait of 0 would mean the server's default time-out.
        const DWORD wait =
            left < 0 ? NMPWAIT_WAIT_FOREVER : static_cast<DWORD>(std::max<int64_t>(left, 1));
        if (WaitNamedPipeW(wide.c_str(), wait)) return true;
        // No pipe of that name yet: the server may still come.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        if (timeout_ms >= 0 && now_ms() >= deadline) return false;
        sleep_ms(
            static_cast<int>(left < 0 ? 10 : std::min<int64_t>(10, std::max<int64_t>(left, 1))));
    }
}

bool pipe_read(PipeHandle pipe, void* buffer, size_t size, size_t* got, int* error) {
    if (got) *got = 0;
    if (pipe == kInvalidPipe || pipe == 0) {
        set_error(error, ERROR_INVALID_HANDLE);
        return false;
    }
    if (size == 0) {
        set_error(error, 0);
        return true;
    }
    if (!buffer) {
        set_error(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    Overlapped overlapped;
    if (!overlapped.ready()) {
        set_error(error, GetLastError());
        return false;
    }
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
    DWORD done = 0;
    // A zero-byte write at the other end completes a read with nothing: read on.
    while (done == 0) {
        DWORD code = 0;
        ResetEvent(overlapped.get()->hEvent);
        BOOL ok = ReadFile(to_handle(pipe), buffer, want, &done, overlapped.get());
        if (!overlapped.finish(to_handle(pipe), ok, &done, &code)) {
            // A message-mode pipe says so itself; the bytes it delivered count.
            if (code == ERROR_MORE_DATA) {
                if (got) *got = done;
                set_error(error, ERROR_MORE_DATA);
                return true;
            }
            set_error(error, code);
            return false;
        }
    }
    if (got) *got = done;
    DWORD waiting = 0;
    if (done == size && PeekNamedPipe(to_handle(pipe), nullptr, 0, nullptr, &waiting, nullptr) &&
        waiting > 0) {
        set_error(error, ERROR_MORE_DATA);
    } else {
        set_error(error, 0);
    }
    return true;
}

bool pipe_write(PipeHandle pipe, const void* data, size_t size, int* error) {
    if (pipe == kInvalidPipe || pipe == 0) {
        set_error(error, ERROR_INVALID_HANDLE);
        return false;
    }
    if (size > 0 && !data) {
        set_error(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    Overlapped overlapped;
    if (!overlapped.ready()) {
        set_error(error, GetLastError());
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - sent, 1u << 30));
        DWORD done = 0;
        DWORD code = 0;
        ResetEvent(overlapped.get()->hEvent);
        BOOL ok = WriteFile(to_handle(pipe), bytes + sent, chunk, &done, overlapped.get());
        if (!overlapped.finish(to_handle(pipe), ok, &done, &code)) {
            set_error(error, code);
            return false;
        }
        sent += done;
    }
    set_error(error, 0);
    return true;
}

void pipe_close(PipeHandle pipe) {
    if (pipe != kInvalidPipe && pipe != 0) CloseHandle(to_handle(pipe));
}

bool pipe_wait_readable(PipeHandle pipe, int timeout_ms) {
    if (pipe == kInvalidPipe || pipe == 0) return false;
    // Pipes have no readiness wait of their own; look at what is waiting, a little at a time.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    int pause = 1;
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(to_handle(pipe), nullptr, 0, nullptr, &waiting, nullptr)) {
            return true;  // broken: a read returns at once
        }
        if (waiting > 0) return true;
        const int64_t left = deadline - now_ms();
        if (timeout_ms >= 0 && left <= 0) return false;
        sleep_ms(timeout_ms < 0 ? pause : static_cast<int>(std::min<int64_t>(pause, left)));
        pause = std::min(pause * 2, 10);
    }
}

std::unique_ptr<PipeServer> PipeServer::create(const std::string& name, int* error) {
    std::wstring wide;
    if (!full_name(name, &wide, error)) return nullptr;
    // Another server under this name is answered with "already exists". FIRST_PIPE_INSTANCE
    // says so on Windows; Wine ignores that flag, so look for a live instance first as well.
    if (WaitNamedPipeW(wide.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        set_error(error, ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    HANDLE instance = create_instance(wide, true);
    if (instance == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        set_error(error, code == ERROR_ACCESS_DENIED ? ERROR_ALREADY_EXISTS : code);
        return nullptr;
    }
    set_error(error, 0);
    return std::unique_ptr<PipeServer>(
        new PipeServer(reinterpret_cast<std::intptr_t>(instance), win::narrow(wide)));
}

PipeServer::~PipeServer() {
    if (handle_ != kInvalidPipe) CloseHandle(to_handle(handle_));
}

PipeHandle PipeServer::accept(int timeout_ms) {
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        if (handle_ == kInvalidPipe) {
            // The last hand-over could not make a new instance; try again now.
            HANDLE instance = create_instance(win::widen(path_), false);
            if (instance == INVALID_HANDLE_VALUE) return kInvalidPipe;
            handle_ = reinterpret_cast<std::intptr_t>(instance);
        }
        HANDLE instance = to_handle(handle_);
        Overlapped overlapped;
        if (!overlapped.ready()) return kInvalidPipe;
        bool connected = ConnectNamedPipe(instance, overlapped.get()) != 0;
        if (!connected) {
            const DWORD code = GetLastError();
            if (code == ERROR_PIPE_CONNECTED) {
                connected = true;  // the client came before we asked
            } else if (code == ERROR_IO_PENDING) {
                const int64_t left = std::max<int64_t>(deadline - now_ms(), 0);
                const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(left);
                if (WaitForSingleObject(overlapped.get()->hEvent, wait) != WAIT_OBJECT_0) {
                    CancelIoEx(instance, overlapped.get());
                }
                // After a cancel, a client that connected in the meantime still counts.
                DWORD ignored = 0;
                connected = GetOverlappedResult(instance, overlapped.get(), &ignored, TRUE) != 0;
            } else if (code == ERROR_NO_DATA) {
                // A client connected and left again before we asked: listen afresh for the
                // time that is left.
                DisconnectNamedPipe(instance);
                if (timeout_ms >= 0 && now_ms() >= deadline) return kInvalidPipe;
                continue;
            }
        }
        if (!connected) return kInvalidPipe;
        // Hand the connected instance out and keep a new one waiting for the next client.
        HANDLE next = create_instance(win::widen(path_), false);
        handle_ =
            next == INVALID_HANDLE_VALUE ? kInvalidPipe : reinterpret_cast<std::intptr_t>(next);
        return reinterpret_cast<PipeHandle>(instance);
    }
}

}  // namespace tessan::platform
