// The filter module's process-wide object: the link to the host application (window watcher,
// TCP state messages) and the frame source that fills every sample, either with the host's
// picture from shared memory or with the placeholder picture.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "common/scaler.h"
#include "platform/socket.h"

struct AVFrame;

namespace tessan::vcam {

class VCamOperation {
  public:
    VCamOperation();
    ~VCamOperation();
    VCamOperation(const VCamOperation&) = delete;
    VCamOperation& operator=(const VCamOperation&) = delete;

    // The one object of the module, created on first use and never destroyed: the watcher
    // thread and streaming threads of clients may run while the process exits.
    static VCamOperation& instance();

    // ---- Host link ------------------------------------------------------------------------

    // Both host windows were present at the last change the watcher saw; cleared after every
    // connection attempt so that the next poll sees a change again.
    std::atomic<uint8_t> hostVisible{0};
    // The last state given to setCameraState.
    std::atomic<uint8_t> cameraActive{0};

    // Records the state and, while the host is visible, reports it over the host connection
    // (connecting first when there is none yet). Serialised: one connection per object.
    void setCameraState(uint8_t state);

    // Blocking connect to 127.0.0.1 on the host port, switched to non-blocking. Prints the
    // failing step; kInvalidSocket on failure.
    static platform::SocketHandle connectToHost();

    // One round of the watcher: looks both windows up and reports a change. Returns whether both
    // were found.
    bool pollHostWindows();

    // The watcher loop: a round every 300 ms until *stop becomes true (never, when null).
    void watchHostWindows(const std::atomic<bool>* stop);

    // Starts the never-ending watcher of the process-wide object on a thread of its own; an
    // error record when the thread cannot be created.
    static bool startWatcher();
    static int CheckWindowStateThread(void* arg);

    // The socket the state messages go to (kInvalidSocket until a connection stood).
    platform::SocketHandle socketHandle() const;

    // ---- Frame source ---------------------------------------------------------------------

    // Full path of the placeholder picture; set before getTessanPngInFrame.
    void setPlaceholderPath(const std::string& path);
    const std::string& placeholderPath() const { return placeholderPath_; }

    // Decodes the placeholder picture once. Failures are recorded and leave no picture.
    void getTessanPngInFrame();
    bool hasPlaceholderPicture() const { return placeholderPicture_ != nullptr; }

    // Writes one bottom-up 24-bit picture of width x height into buffer (capacity bytes):
    // the host's picture (B,G,R) while the host is visible and the camera in use, else the
    // placeholder (R,G,B). A picture that does not fit, a non-positive size, or a host section
    // that cannot be mapped leaves the buffer as it was. Serialised between streaming threads.
    void fillFrame(int width, int height, uint8_t* buffer, size_t capacity);

    // Colour of every byte of the placeholder when no picture could be decoded.
    static constexpr uint8_t kNoPictureGrey = 0x40;

  private:
    bool fillFromHost(int width, int height, uint8_t* buffer);
    void fillFromPlaceholder(int width, int height, uint8_t* buffer, size_t n);

    // Host link.
    mutable std::mutex linkMutex_;
    platform::SocketHandle socketHandle_ = platform::kInvalidSocket;
    contract::StateMessage stateMessage_;

    // Frame source.
    std::mutex frameMutex_;
    std::string placeholderPath_;
    AVFrame* placeholderPicture_ = nullptr;
    // The placeholder converted to RGB24 at placeholderWidth_ x placeholderHeight_, rows
    // already bottom-up.
    std::vector<uint8_t> placeholderBuffer_;
    int placeholderWidth_ = 0;
    int placeholderHeight_ = 0;
    // Size of the last host picture delivered (announced once per change).
    int outputWidth_ = 1280;
    int outputHeight_ = 720;
    Scaler hostScaler_{Scaler::Method::Bicubic};
    // The scaled host picture as three planes (G, B, R) before it is interleaved into a sample.
    std::vector<uint8_t> hostPlanes_;
    Scaler placeholderScaler_{Scaler::Method::Bicubic};
};

}  // namespace tessan::vcam
