// Byte-stream pipes between the host and the effect process (a Unix-domain stream socket at
// pipe_socket_path(name)). The host creates and listens; the process connects.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace tessan::platform {

using PipeHandle = int;
constexpr PipeHandle kInvalidPipe = -1;

// Error codes are errno values, with these two mapped names for the cases the callers tell apart.
constexpr int kErrorPipeBusy = 231;  // the server exists but has no free instance (backlog full)
constexpr int kErrorMoreData = 234;  // a read filled the buffer and more bytes are waiting

// One connection attempt. On failure returns kInvalidPipe and sets *error: ENOENT when no server
// listens under that name, EACCES when access is denied, kErrorPipeBusy when the server is busy.
PipeHandle pipe_open(const std::string& name, int* error);

// Waits until a server under `name` can take a connection, at most timeout_ms. True when one can.
bool pipe_wait_available(const std::string& name, int timeout_ms);

// One read of up to `size` bytes. False on failure with *error set (EPIPE when the peer closed).
// Returns true with *got == size and *error == kErrorMoreData when more bytes are already waiting.
bool pipe_read(PipeHandle pipe, void* buffer, size_t size, size_t* got, int* error);

// Writes all `size` bytes (never raises SIGPIPE). False on failure with *error set.
bool pipe_write(PipeHandle pipe, const void* data, size_t size, int* error);

void pipe_close(PipeHandle pipe);

// Waits up to timeout_ms (-1: forever) until a read would not block (data waits or the peer
// closed). Lets a reader thread notice a stop request instead of blocking in pipe_read.
bool pipe_wait_readable(PipeHandle pipe, int timeout_ms);

// Host side: a listening pipe. The socket file is removed when the server is destroyed.
class PipeServer {
  public:
    // Creates the listening socket; replaces a stale socket file. Null with *error on failure.
    static std::unique_ptr<PipeServer> create(const std::string& name, int* error);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Waits up to timeout_ms (-1: forever) for one client. kInvalidPipe on time-out or error.
    PipeHandle accept(int timeout_ms);
    const std::string& path() const { return path_; }

  private:
    PipeServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace tessan::platform
