#include "platform/window.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/names.h"

namespace tessan::platform {

namespace {

// Abstract socket address: a leading NUL, then the name (not NUL-terminated). The kernel drops
// such a name with the last socket that holds it, so a marker never outlives its process.
bool window_address(const std::string& title, sockaddr_un* address, socklen_t* length) {
    const std::string name = window_socket_name(title);
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

}  // namespace

WindowMarker::~WindowMarker() {
    hide();
}

bool WindowMarker::show(const std::string& title) {
    hide();
    sockaddr_un address;
    socklen_t length;
    if (!window_address(title, &address, &length)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Nobody accepts on the marker: lookers only test whether the name is held. Their
    // connections queue up to the backlog, after which further attempts see "busy", which
    // still tells them the marker is there.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    native_ = fd;
    return true;
}

void WindowMarker::hide() {
    if (native_ >= 0) close(static_cast<int>(native_));
    native_ = -1;
}

bool window_exists(const std::string& title) {
    sockaddr_un address;
    socklen_t length;
    if (!window_address(title, &address, &length)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    bool exists = rc == 0 || errno == EAGAIN;
    close(fd);
    return exists;
}

}  // namespace tessan::platform
