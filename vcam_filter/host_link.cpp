// Host link: the watcher that looks for the host application's two windows, and the TCP
// connection over which the host learns whether the camera is in use.
#include <cerrno>
#include <cstdio>

#include "common/logger.h"
#include "platform/names.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "vcam_filter/vcam_operation.h"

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

platform::SocketHandle VCamOperation::connectToHost() {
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

void VCamOperation::setCameraState(uint8_t state) {
    // The watcher and client threads (pins being made and destroyed) meet here; one lock keeps
    // them from opening a connection each and from interleaving their messages.
    std::lock_guard<std::mutex> lock(linkMutex_);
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

platform::SocketHandle VCamOperation::socketHandle() const {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return socketHandle_;
}

bool VCamOperation::pollHostWindows() {
    const bool present = platform::window_exists(contract::kContentWindowTitle) &&
                         platform::window_exists(contract::kCaptureWindowTitle);
    const uint8_t value = present ? 1 : 0;
    if (value != hostVisible.load()) {
        hostVisible.exchange(value);
        setCameraState(hostVisible.load());
    }
    return present;
}

void VCamOperation::watchHostWindows(const std::atomic<bool>* stop) {
    while (!stop || !stop->load()) {
        pollHostWindows();
        platform::sleep_ms(kPollIntervalMs);
    }
}

int VCamOperation::CheckWindowStateThread(void* arg) {
    static_cast<VCamOperation*>(arg)->watchHostWindows(nullptr);
    return 0;
}

bool VCamOperation::startWatcher() {
    if (!platform::start_detached_thread(&VCamOperation::CheckWindowStateThread, &instance())) {
        log_write(2, "CreateThread Faild!", 72, "VCamOperation::CheckWindowStateThread");
        return false;
    }
    return true;
}

}  // namespace tessan::vcam
