// TCP sockets on the local machine. Error codes are the system's (errno values on POSIX,
// WSAGetLastError() codes on Windows); platform/errors.h names the ones callers tell apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace tessan::platform {

// A file descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// The socket library's start-up, where the system has one: WSAStartup asking for version 2.2 on
// Windows. NotNeeded where there is none (POSIX); Started when it succeeded with version 2.2;
// WrongVersion when it succeeded with another version; Failed when it failed. Every Started and
// WrongVersion is paired with one socket_cleanup() (WSACleanup). The functions below do not need
// it: they start the library for themselves.
enum class SocketStartup { NotNeeded, Started, WrongVersion, Failed };
SocketStartup socket_startup();
void socket_cleanup();

// A new TCP socket (socket(AF_INET, SOCK_STREAM, 0)), or kInvalidSocket with *error.
SocketHandle tcp_socket(int* error);
// Blocking connect of `s` to ipv4:port. False with *error (kErrorInvalidArgument for an address
// that is not dotted IPv4); the socket stays open either way.
bool tcp_connect_socket(SocketHandle s, const char* ipv4, uint16_t port, int* error);

// Both steps in one: kInvalidSocket with *error on failure; nothing leaks.
SocketHandle tcp_connect(const char* ipv4, uint16_t port, int* error);
bool tcp_set_nonblocking(SocketHandle s, bool on);
// Sends once (never raises SIGPIPE). Bytes sent, or -1 with *error.
long tcp_send(SocketHandle s, const void* data, size_t size, int* error);
// Receives once. Bytes received (0 at end of stream), or -1 with *error (kErrorWouldBlock when
// none waits on a non-blocking socket).
long tcp_recv(SocketHandle s, void* data, size_t size, int* error);
void tcp_close(SocketHandle s);

// Host side: listens on 127.0.0.1:port, alone (a second listener on the port fails with
// kErrorAddressInUse). kInvalidSocket with *error on failure.
SocketHandle tcp_listen(uint16_t port, int* error);
// Waits up to timeout_ms (-1: forever) for a client; the accepted socket is blocking.
SocketHandle tcp_accept(SocketHandle listener, int timeout_ms);
// Waits up to timeout_ms for data to read on `s`. True when readable (or closed).
bool tcp_wait_readable(SocketHandle s, int timeout_ms);
// Local port of a bound socket (useful after tcp_listen(0, ...)), or 0.
uint16_t tcp_local_port(SocketHandle s);

}  // namespace tessan::platform
