/*
 * Implements the same loopback TCP helpers on Winsock. Each new socket comes from tcp_socket,
 * which starts Winsock once per process and clears handle inheritance; socket_startup and
 * socket_cleanup are a separate counted start-up for callers who want one. Listeners get exclusive
 * address use and are switched to non-blocking, so tcp_accept alternates accept and select until a
 * client arrives or time runs out, turning each accepted socket back to blocking. Waiting is
 * select on one socket, with the failure set also counting as ready.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/thread.h"

namespace tessan::platform {

namespace {

void set_error(int* error, int value) {
    if (error) *error = value;
}

SOCKET to_socket(SocketHandle s) {
    // SocketHandle is an intptr_t, wide enough to hold a SOCKET and round-trip it.
    return static_cast<SOCKET>(s);
}

// The functions of this file start Winsock once for the process and never clean it up; the
// reference they hold is one of Winsock's counted start-ups, so a caller's own WSAStartup and
// WSACleanup pair around it changes nothing for them.
bool ensure_winsock() {
    // Runs once through a function-local static; a failed start-up is remembered, so every later
    // tcp_socket fails with WSANOTINITIALISED.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool make_address(const char* ipv4, uint16_t port, sockaddr_in* address) {
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    // inet_pton parses only dotted-decimal IPv4 here, as on POSIX.
    return ipv4 && inet_pton(AF_INET, ipv4, &address->sin_addr) == 1;
}

// select() on one socket: >0 ready, 0 timed out, <0 failed. A negative timeout waits forever.
int wait_socket(SocketHandle s, bool for_write, int timeout_ms) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(to_socket(s), &ready);
    // The socket is also put in the failure set, so an error or a failed connect counts as ready
    // instead of waiting out the timeout.
    FD_SET(to_socket(s), &failed);
    // Example: 2500 ms becomes 2 s and 500000 µs; with a negative timeout the limit is built but
    // not passed.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores the first argument; the sets tell it which socket to watch.
    return select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed,
                  timeout_ms < 0 ? nullptr : &limit);
}

}  // namespace

SocketStartup socket_startup() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return SocketStartup::Failed;
    // The low byte is the major version and the high byte the minor; a mismatch still counts as a
    // successful start-up that needs one socket_cleanup.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        return SocketStartup::WrongVersion;
    }
    return SocketStartup::Started;
}

void socket_cleanup() {
    WSACleanup();
}

SocketHandle tcp_socket(int* error) {
    if (!ensure_winsock()) {
        set_error(error, WSANOTINITIALISED);
        return kInvalidSocket;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        set_error(error, WSAGetLastError());
        return kInvalidSocket;
    }
    // Children started later (the host starts TessanProcess) must not hold the connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    set_error(error, 0);
    return static_cast<SocketHandle>(s);
}

bool tcp_connect_socket(SocketHandle s, const char* ipv4, uint16_t port, int* error) {
    sockaddr_in address;
    if (!make_address(ipv4, port, &address)) {
        // A bad address is refused before connect with the Win32 code ERROR_INVALID_PARAMETER
        // rather than a WSA code.
        set_error(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    // No interrupted-connect handling here: any failure returns WSAGetLastError() directly.
    if (connect(to_socket(s), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        set_error(error, WSAGetLastError());
        return false;
    }
    set_error(error, 0);
    return true;
}

SocketHandle tcp_connect(const char* ipv4, uint16_t port, int* error) {
    sockaddr_in address;
    if (!make_address(ipv4, port, &address)) {
        set_error(error, ERROR_INVALID_PARAMETER);
        return kInvalidSocket;
    }
    SocketHandle s = tcp_socket(error);
    if (s == kInvalidSocket) return kInvalidSocket;
    if (!tcp_connect_socket(s, ipv4, port, error)) {
        tcp_close(s);
        return kInvalidSocket;
    }
    return s;
}

bool tcp_set_nonblocking(SocketHandle s, bool on) {
    u_long mode = on ? 1 : 0;
    // An invalid handle gives false without calling ioctlsocket; FIONBIO with 1 or 0 sets or
    // clears non-blocking mode.
    return s != kInvalidSocket && ioctlsocket(to_socket(s), FIONBIO, &mode) == 0;
}

long tcp_send(SocketHandle s, const void* data, size_t size, int* error) {
    // send takes an int length, so one call sends at most 2^30 bytes; the returned count says how
    // much of a larger buffer went out.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
    int n = send(to_socket(s), static_cast<const char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) {
        set_error(error, WSAGetLastError());
        return -1;
    }
    set_error(error, 0);
    return n;
}

long tcp_recv(SocketHandle s, void* data, size_t size, int* error) {
    // The same 2^30 cap keeps the length within recv's int parameter.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
    int n = recv(to_socket(s), static_cast<char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) {
        set_error(error, WSAGetLastError());
        return -1;
    }
    set_error(error, 0);
    return n;
}

void tcp_close(SocketHandle s) {
    if (s != kInvalidSocket) closesocket(to_socket(s));
}

SocketHandle tcp_listen(uint16_t port, int* error) {
    SocketHandle s = tcp_socket(error);
    if (s == kInvalidSocket) return kInvalidSocket;
    // SO_REUSEADDR would let a second listener take the port over on Windows; this forbids it.
    BOOL on = TRUE;
    // The result is not checked; bind then goes ahead with or without the option.
    setsockopt(to_socket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(to_socket(s), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(to_socket(s), SOMAXCONN) != 0 || !tcp_set_nonblocking(s, true)) {
        int code = WSAGetLastError();
        // A port held exclusively by another socket may be reported as access denied.
        set_error(error, code == WSAEACCES ? WSAEADDRINUSE : code);
        tcp_close(s);
        return kInvalidSocket;
    }
    set_error(error, 0);
    return s;
}

SocketHandle tcp_accept(SocketHandle listener, int timeout_ms) {
    if (listener == kInvalidSocket) return kInvalidSocket;
    // With a negative timeout the deadline goes unused and select waits without limit.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        // The listener is non-blocking, so a client that vanished between select and accept
        // cannot leave us stuck.
        SOCKET client = accept(to_socket(listener), nullptr, nullptr);
        if (client != INVALID_SOCKET) {
            // Clears inheritance as tcp_socket does, so started child processes do not hold the
            // client.
            SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
            // An accepted socket inherits the listener's non-blocking mode.
            tcp_set_nonblocking(static_cast<SocketHandle>(client), false);
            return static_cast<SocketHandle>(client);
        }
        const int code = WSAGetLastError();
        // No client yet, a client that reset before accept, or an interruption lead to another
        // wait; any other error ends with kInvalidSocket.
        if (code != WSAEWOULDBLOCK && code != WSAECONNRESET && code != WSAEINTR) {
            return kInvalidSocket;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            const int64_t left = deadline - now_ms();
            if (left <= 0) return kInvalidSocket;
            // Capped at 2^30 ms; wait_socket splits it into seconds and microseconds.
            wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        // A select timeout returns 0 and loops back to accept, after which the deadline check ends
        // the wait.
        if (wait_socket(listener, false, wait) < 0) return kInvalidSocket;
    }
}

bool tcp_wait_readable(SocketHandle s, int timeout_ms) {
    if (s == kInvalidSocket) return false;
    // Any ready socket, including one in the failure set, gives true; nothing checks which set
    // fired.
    return wait_socket(s, false, timeout_ms) > 0;
}

uint16_t tcp_local_port(SocketHandle s) {
    sockaddr_in address{};
    int length = sizeof(address);
    // Gives 0 for an invalid socket, a failed getsockname, or an address that is not IPv4.
    if (s == kInvalidSocket ||
        getsockname(to_socket(s), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace tessan::platform
