#include "vcam_filter/host_link.h"

#include <cerrno>
#include <cstdio>

#include "platform/names.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace tessan::vcam {

namespace {

constexpr int kPollIntervalMs = 300;

// Errors that come from creating the socket rather than from connecting it.
bool is_socket_creation_error(int code) {
    switch (code) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EACCES:
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return true;
        default:
            return false;
    }
}

}  // namespace

HostLink::HostLink() : stateMessage_(contract::encode_state(false)) {}

HostLink::~HostLink() {
    if (socketHandle_ != platform::kInvalidSocket) platform::tcp_close(socketHandle_);
}

platform::SocketHandle HostLink::connectToHost() {
    int error = 0;
    platform::SocketHandle s = platform::tcp_connect("127.0.0.1", platform::host_port(), &error);
    if (s == platform::kInvalidSocket) {
        if (is_socket_creation_error(error)) {
            std::printf("socket() called failed! ,error code is: %d", error);
        } else {
            std::printf("connect() called failed! The error code is: %d\n", error);
        }
        std::fflush(stdout);
        return platform::kInvalidSocket;
    }
    // Sends must never hold up a client thread once the link stands.
    platform::tcp_set_nonblocking(s, true);
    return s;
}

void HostLink::setCameraState(uint8_t state) {
    // The watcher and client threads (pins being made and destroyed) meet here; one lock keeps
    // them from opening a connection each and from interleaving their messages.
    std::lock_guard<std::mutex> lock(mutex_);
    cameraActive.exchange(state);
    if (!hostVisible.load()) return;
    if (socketHandle_ == platform::kInvalidSocket) {
        socketHandle_ = connectToHost();
        // Cleared whatever the outcome: the next poll sees the windows "appear" again, which
        // retries a failed connection and repeats the state once a connection stands.
        hostVisible.exchange(0);
    }
    stateMessage_[6] = state;
    if (socketHandle_ != platform::kInvalidSocket) {
        int error = 0;
        // A failed send is ignored: the connection is kept for the life of the process.
        platform::tcp_send(socketHandle_, stateMessage_.data(), stateMessage_.size(), &error);
    }
}

platform::SocketHandle HostLink::socketHandle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return socketHandle_;
}

bool HostLink::pollHostWindows() {
    const bool present = platform::window_exists(contract::kContentWindowTitle) &&
                         platform::window_exists(contract::kCaptureWindowTitle);
    const uint8_t value = present ? 1 : 0;
    if (value != hostVisible.load()) {
        hostVisible.exchange(value);
        setCameraState(hostVisible.load());
    }
    return present;
}

void HostLink::watchHostWindows(const std::atomic<bool>* stop) {
    while (!stop || !stop->load()) {
        pollHostWindows();
        platform::sleep_ms(kPollIntervalMs);
    }
}

}  // namespace tessan::vcam
