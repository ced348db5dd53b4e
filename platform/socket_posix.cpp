#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/thread.h"

namespace tessan::platform {

namespace {

void set_error(int* error, int value) {
    if (error) *error = value;
}

// poll() for `events`, restarting after signals with the time that is left. >0 ready, 0 timed
// out, <0 failed.
int poll_one(int fd, short events, int timeout_ms, short* revents) {
    // With a negative timeout the deadline goes unused and each poll waits without limit.
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        pollfd p{fd, events, 0};
        int wait = timeout_ms;
        // Example: a 1000 ms timeout interrupted by a signal after 300 ms restarts poll with about
        // 700 ms.
        if (timeout_ms >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - now_ms()));
        int rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        // revents is written only on the final return, not after an interrupted poll.
        if (revents) *revents = p.revents;
        return rc;
    }
}

bool make_address(const char* ipv4, uint16_t port, sockaddr_in* address) {
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    // inet_pton accepts only dotted-decimal IPv4; a null pointer or a name such as "localhost"
    // gives false.
    return ipv4 && inet_pton(AF_INET, ipv4, &address->sin_addr) == 1;
}

}  // namespace

SocketStartup socket_startup() {
    return SocketStartup::NotNeeded;
}

void socket_cleanup() {}

SocketHandle tcp_socket(int* error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, errno);
        return kInvalidSocket;
    }
    set_error(error, 0);
    return fd;
}

bool tcp_connect_socket(SocketHandle s, const char* ipv4, uint16_t port, int* error) {
    sockaddr_in address;
    if (!make_address(ipv4, port, &address)) {
        set_error(error, EINVAL);
        return false;
    }
    const int fd = static_cast<int>(s);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int code = errno;
        // After EINTR connect is not called again; POLLOUT marks completion, and SO_ERROR then
        // gives its result, 0 for success.
        if (code == EINTR) {
            // The connection goes on in the background; wait for its outcome.
            short revents = 0;
            if (poll_one(fd, POLLOUT, -1, &revents) > 0) {
                socklen_t length = sizeof(code);
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
            }
        }
        // A zero code here can only come from SO_ERROR reporting that the connection succeeded.
        if (code != 0) {
            set_error(error, code);
            return false;
        }
    }
    set_error(error, 0);
    return true;
}

SocketHandle tcp_connect(const char* ipv4, uint16_t port, int* error) {
    sockaddr_in address;
    // The address is checked before any socket exists, so a bad address gives EINVAL with nothing
    // to close.
    if (!make_address(ipv4, port, &address)) {
        set_error(error, EINVAL);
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
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return false;
    // Other status flags are kept; only O_NONBLOCK changes.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

long tcp_send(SocketHandle s, const void* data, size_t size, int* error) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE in *error instead of a SIGPIPE.
        n = send(s, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Folding EWOULDBLOCK into EAGAIN lets callers compare against one value where the two
        // differ.
        set_error(error, errno == EWOULDBLOCK ? EAGAIN : errno);
        return -1;
    }
    set_error(error, 0);
    return static_cast<long>(n);
}

long tcp_recv(SocketHandle s, void* data, size_t size, int* error) {
    ssize_t n;
    do {
        n = recv(s, data, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        set_error(error, errno == EWOULDBLOCK ? EAGAIN : errno);
        return -1;
    }
    set_error(error, 0);
    return static_cast<long>(n);
}

void tcp_close(SocketHandle s) {
    if (s >= 0) close(static_cast<int>(s));
}

SocketHandle tcp_listen(uint16_t port, int* error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        set_error(error, errno);
        return kInvalidSocket;
    }
    int on = 1;
    // SO_REUSEADDR allows rebinding a port whose earlier connections are still in TIME_WAIT; a
    // failure to set it is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to loopback only, so other machines cannot connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        set_error(error, errno);
        close(fd);
        return kInvalidSocket;
    }
    set_error(error, 0);
    return fd;
}

SocketHandle tcp_accept(SocketHandle listener, int timeout_ms) {
    if (listener < 0) return kInvalidSocket;
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        // The listener is non-blocking, so a client that vanished between poll and accept
        // cannot leave us stuck; accepted sockets are blocking.
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return client;
        // No client yet, an interruption, a client that aborted before accept, or a protocol error
        // lead to another wait; any other error ends with kInvalidSocket.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
            errno != EPROTO) {
            return kInvalidSocket;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) return kInvalidSocket;
            // Capped at 2^30 ms so the value passed to poll fits an int.
            wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        // A poll timeout returns 0 and loops back to accept, after which the deadline check ends
        // the wait.
        if (poll_one(listener, POLLIN, wait, nullptr) < 0) return kInvalidSocket;
    }
}

bool tcp_wait_readable(SocketHandle s, int timeout_ms) {
    if (s < 0) return false;
    short revents = 0;
    return poll_one(s, POLLIN, timeout_ms, &revents) > 0 &&
           (revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

uint16_t tcp_local_port(SocketHandle s) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // Gives 0 for an invalid socket, a failed getsockname, or an address that is not IPv4.
    if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace tessan::platform
