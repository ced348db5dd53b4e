// TCP sockets on the local machine.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tessan::platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Blocking connect to ipv4:port. kInvalidSocket with *error (errno) on failure; nothing leaks.
SocketHandle tcp_connect(const char* ipv4, uint16_t port, int* error);
bool tcp_set_nonblocking(SocketHandle s, bool on);
// Sends once (never raises SIGPIPE). Bytes sent, or -1 with *error.
long tcp_send(SocketHandle s, const void* data, size_t size, int* error);
// Receives once. Bytes received (0 at end of stream), or -1 with *error (EAGAIN when none waits).
long tcp_recv(SocketHandle s, void* data, size_t size, int* error);
void tcp_close(SocketHandle s);

// Host side: listens on 127.0.0.1:port (SO_REUSEADDR). kInvalidSocket with *error on failure.
SocketHandle tcp_listen(uint16_t port, int* error);
// Waits up to timeout_ms (-1: forever) for a client.
SocketHandle tcp_accept(SocketHandle listener, int timeout_ms);
// Waits up to timeout_ms for data to read on `s`. True when readable (or closed).
bool tcp_wait_readable(SocketHandle s, int timeout_ms);
// Local port of a bound socket (useful after tcp_listen(0, ...)), or 0.
uint16_t tcp_local_port(SocketHandle s);

}  // namespace tessan::platform
