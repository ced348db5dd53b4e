#include "platform/pipe.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/names.h"
#include "platform/thread.h"

namespace tessan::platform {

namespace {

// Every pending connection a server has not accepted yet takes one place; a client that finds
// them all taken sees the server as busy, as with a pipe whose instances are all in use.
constexpr int kBacklog = 16;

void set_error(int* error, int value) {
    if (error) *error = value;
}

bool make_address(const std::string& path, sockaddr_un* address, int* error) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address->sun_path)) {
        set_error(error, path.empty() ? EINVAL : ENAMETOOLONG);
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

bool set_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// One non-blocking connection attempt to the socket at `path`. On failure returns -1 with an
// errno-style code: ENOENT (nothing there, or a socket file nobody listens on), EACCES,
// kErrorPipeBusy (a listener whose queue is full), or whatever else connect reported.
int connect_path(const std::string& path, int* error) {
    sockaddr_un address;
    if (!make_address(path, &address, error)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        set_error(error, errno);
        return -1;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int code = errno;
        close(fd);
        switch (code) {
            case EAGAIN:
                code = kErrorPipeBusy;
                break;
            case ECONNREFUSED:  // a socket file left behind by a server that is gone
            case ENOTDIR:
                code = ENOENT;
                break;
            case EPERM:
                code = EACCES;
                break;
            default:
                break;
        }
        set_error(error, code);
        return -1;
    }
    if (!set_blocking(fd)) {
        set_error(error, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Yes: a listener with room; Full: a listener whose queue is full; Absent: nobody listens on
// that file; Unknown: the kernel could not be asked.
enum class Room { Yes, Full, Absent, Unknown };

// Asks the kernel (sock_diag) whether the listener bound to the socket file `file` has room
// for one more connection, without connecting: a probing connection would reach the server
// as a client of its own.
Room listener_has_room(const struct stat& file) {
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return Room::Unknown;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1u << TCP_LISTEN;
    message.request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_RQLEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl, &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
        close(nl);
        return Room::Unknown;
    }
    // The kernel reports the device of the bound file in its internal encoding.
    const uint32_t wanted_dev = (static_cast<uint32_t>(major(file.st_dev)) << 20) |
                                static_cast<uint32_t>(minor(file.st_dev));
    const uint64_t wanted_ino = file.st_ino;
    Room result = Room::Absent;
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
        ssize_t got = recv(nl, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result = Room::Unknown;
            break;
        }
        size_t left = static_cast<size_t>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                result = Room::Unknown;
                done = true;
                break;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
            auto* diag = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
            int attr_len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*diag)));
            bool vfs_match = false;
            bool have_rqlen = false;
            unix_diag_rqlen rqlen{};
            for (auto* a = reinterpret_cast<rtattr*>(diag + 1); RTA_OK(a, attr_len);
                 a = RTA_NEXT(a, attr_len)) {
                if (a->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(a) >= sizeof(unix_diag_vfs)) {
                    unix_diag_vfs vfs;
                    std::memcpy(&vfs, RTA_DATA(a), sizeof(vfs));
                    vfs_match = vfs.udiag_vfs_ino == wanted_ino && vfs.udiag_vfs_dev == wanted_dev;
                } else if (a->rta_type == UNIX_DIAG_RQLEN &&
                           RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen)) {
                    std::memcpy(&rqlen, RTA_DATA(a), sizeof(rqlen));
                    have_rqlen = true;
                }
            }
            if (vfs_match && have_rqlen) {
                // Mirrors the kernel's own test: a listener is full when its queue is longer
                // than its backlog.
                result = rqlen.udiag_rqueue <= rqlen.udiag_wqueue ? Room::Yes : Room::Full;
            }
        }
    }
    close(nl);
    return result;
}

}  // namespace

PipeHandle pipe_open(const std::string& name, int* error) {
    int fd = connect_path(pipe_socket_path(name), error);
    if (fd < 0) return kInvalidPipe;
    set_error(error, 0);
    return fd;
}

bool pipe_wait_available(const std::string& name, int timeout_ms) {
    const std::string path = pipe_socket_path(name);
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            Room room = listener_has_room(st);
            // Without the diagnostic interface the socket file is the best evidence there is;
            // the caller's next open tells busy from free.
            if (room == Room::Yes || room == Room::Unknown) return true;
        }
        int64_t now = now_ms();
        if (timeout_ms >= 0 && now >= deadline) return false;
        int64_t pause = timeout_ms >= 0 ? std::min<int64_t>(10, deadline - now) : 10;
        sleep_ms(static_cast<int>(pause));
    }
}

bool pipe_read(PipeHandle pipe, void* buffer, size_t size, size_t* got, int* error) {
    if (got) *got = 0;
    if (pipe < 0) {
        set_error(error, EBADF);
        return false;
    }
    if (size == 0) {
        set_error(error, 0);
        return true;
    }
    if (!buffer) {
        set_error(error, EFAULT);
        return false;
    }
    ssize_t n;
    do {
        n = recv(pipe, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        set_error(error, errno == ECONNRESET ? EPIPE : errno);
        return false;
    }
    if (n == 0) {
        set_error(error, EPIPE);
        return false;
    }
    if (got) *got = static_cast<size_t>(n);
    int waiting = 0;
    if (static_cast<size_t>(n) == size && ioctl(pipe, FIONREAD, &waiting) == 0 && waiting > 0) {
        set_error(error, kErrorMoreData);
    } else {
        set_error(error, 0);
    }
    return true;
}

bool pipe_write(PipeHandle pipe, const void* data, size_t size, int* error) {
    if (pipe < 0) {
        set_error(error, EBADF);
        return false;
    }
    if (size > 0 && !data) {
        set_error(error, EFAULT);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(pipe, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_error(error, errno == ECONNRESET ? EPIPE : errno);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    set_error(error, 0);
    return true;
}

void pipe_close(PipeHandle pipe) {
    if (pipe >= 0) close(pipe);
}

std::unique_ptr<PipeServer> PipeServer::create(const std::string& name, int* error) {
    const std::string path = pipe_socket_path(name);
    sockaddr_un address;
    if (!make_address(path, &address, error)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        set_error(error, errno);
        return nullptr;
    }
    auto fail = [&](int code) {
        close(fd);
        set_error(error, code);
        return nullptr;
    };
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EADDRINUSE) return fail(errno);
        // Something is already there. Replace it only when it is a socket nobody listens on
        // (left by a server that died); never remove a live server's socket or another file.
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return fail(EADDRINUSE);
        if (!S_ISSOCK(st.st_mode)) return fail(EADDRINUSE);
        Room room = listener_has_room(st);
        if (room == Room::Yes || room == Room::Full) return fail(EADDRINUSE);
        if (room == Room::Unknown) {
            int probe_error = 0;
            int probe = connect_path(path, &probe_error);
            if (probe >= 0) {
                close(probe);
                return fail(EADDRINUSE);
            }
            if (probe_error != ENOENT) return fail(EADDRINUSE);
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            return fail(errno);
        }
    }
    if (listen(fd, kBacklog) != 0) {
        int code = errno;
        unlink(path.c_str());
        return fail(code);
    }
    set_error(error, 0);
    return std::unique_ptr<PipeServer>(new PipeServer(fd, path));
}

PipeServer::~PipeServer() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
        unlink(path_.c_str());
    }
}

PipeHandle PipeServer::accept(int timeout_ms) {
    if (handle_ < 0) return kInvalidPipe;
    const int fd = static_cast<int>(handle_);
    const int64_t deadline = now_ms() + std::max(timeout_ms, 0);
    for (;;) {
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return client;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            return kInvalidPipe;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) return kInvalidPipe;
            wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, wait);
        if (rc < 0 && errno != EINTR) return kInvalidPipe;
    }
}

bool pipe_wait_readable(PipeHandle pipe, int timeout_ms) {
    if (pipe < 0) return false;
    pollfd p{static_cast<int>(pipe), POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

}  // namespace tessan::platform
