// Byte-stream pipes between the host and the effect process, named pipe_socket_path(name): a
// Windows named pipe "\\?\pipe\NAME", or a Unix-domain stream socket on POSIX. The host creates
// and listens; the process connects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace tessan::platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using PipeHandle = std::intptr_t;
constexpr PipeHandle kInvalidPipe = -1;

// Error codes are those of platform/errors.h, and these two, which are the system's own codes on
// Windows and mapped to the same values on POSIX.
constexpr int kErrorPipeBusy = 231;  // the server exists but has no free instance (backlog full)
constexpr int kErrorMoreData = 234;  // a read filled the buffer and more bytes are waiting

// One connection attempt. On failure returns kInvalidPipe and sets *error: kErrorNotFound when no
// server listens under that name, kErrorAccessDenied when access is denied, kErrorPipeBusy when
// the server is busy, kErrorNameTooLong for a name the system cannot hold.
PipeHandle pipe_open(const std::string& name, int* error);

// Waits until a server under `name` can take a connection, at most timeout_ms. True when one can.
bool pipe_wait_available(const std::string& name, int timeout_ms);

// One read of up to `size` bytes. False on failure with *error set (kErrorBrokenPipe when the peer
// closed, kErrorBadHandle for an invalid handle).
// Returns true with *got == size and *error == kErrorMoreData when more bytes are already waiting.
bool pipe_read(PipeHandle pipe, void* buffer, size_t size, size_t* got, int* error);

// Writes all `size` bytes (never raises SIGPIPE). False on failure with *error set (kErrorNoData
// when the peer closed, kErrorBadHandle for an invalid handle).
bool pipe_write(PipeHandle pipe, const void* data, size_t size, int* error);

void pipe_close(PipeHandle pipe);

// Waits up to timeout_ms (-1: forever) until a read would not block (data waits or the peer
// closed). Lets a reader thread notice a stop request instead of blocking in pipe_read.
bool pipe_wait_readable(PipeHandle pipe, int timeout_ms);

// Host side: a listening pipe. On POSIX the socket file is removed when the server is destroyed;
// on Windows the server keeps one instance waiting for the next client.
class PipeServer {
  public:
    // Creates the listening socket (POSIX: replaces a stale socket file) or the first pipe
    // instance. Null with *error on failure: kErrorAlreadyExists when a live server has the name.
    static std::unique_ptr<PipeServer> create(const std::string& name, int* error);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Waits up to timeout_ms (-1: forever) for one client. kInvalidPipe on time-out or error.
    PipeHandle accept(int timeout_ms);
    const std::string& path() const { return path_; }

  private:
    PipeServer(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;  // POSIX: the listening socket; Windows: the waiting instance
    std::string path_;
};

}  // namespace tessan::platform
