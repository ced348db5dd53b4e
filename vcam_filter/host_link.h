// The link to the host application: a watcher that looks for the host's two windows, and the TCP
// connection over which the host learns whether the camera is in use. Nothing of COM or of the
// filter in here: the filter module's process-wide object holds one, and another publisher of the
// virtual camera may hold its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/host_contract.h"
#include "platform/socket.h"

namespace tessan::vcam {

class HostLink {
  public:
    HostLink();
    ~HostLink();  // closes the connection
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Both host windows were present at the last change the watcher saw; cleared after every
    // connection attempt so that the next poll sees a change again.
    std::atomic<uint8_t> hostVisible{0};
    // The last state given to setCameraState.
    std::atomic<uint8_t> cameraActive{0};

    // Records the state and, while the host is visible, reports it over the host connection
    // (connecting first when there is none yet). Any thread; calls are serialised, so there is
    // one connection per link and messages never interleave.
    void setCameraState(uint8_t state);

    // Blocking connect to 127.0.0.1 on the host port, switched to non-blocking. Prints the
    // failing step; kInvalidSocket on failure.
    static platform::SocketHandle connectToHost();

    // One round of the watcher: looks both windows up and reports a change. Returns whether both
    // were found. The watcher's thread.
    bool pollHostWindows();

    // The watcher loop: a round every 300 ms until *stop becomes true (never, when null).
    void watchHostWindows(const std::atomic<bool>* stop);

    // The socket the state messages go to (kInvalidSocket until a connection stood).
    platform::SocketHandle socketHandle() const;

  private:
    mutable std::mutex mutex_;
    platform::SocketHandle socketHandle_ = platform::kInvalidSocket;
    contract::StateMessage stateMessage_;
};

}  // namespace tessan::vcam
