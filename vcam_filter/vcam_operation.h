// The filter module's process-wide object: it holds the link to the host application (window
// watcher, TCP state messages) and the frame source that fills every sample, and gives them the
// operations the module's other parts call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "vcam_filter/frame_source.h"
#include "vcam_filter/host_link.h"

namespace tessan::vcam {

class VCamOperation {
  public:
    VCamOperation() = default;
    VCamOperation(const VCamOperation&) = delete;
    VCamOperation& operator=(const VCamOperation&) = delete;

    // The one object of the module, created on first use and never destroyed: the watcher
    // thread and streaming threads of clients may run while the process exits.
    static VCamOperation& instance();

    HostLink& hostLink() { return hostLink_; }
    FrameSource& frameSource() { return frameSource_; }

    // ---- Host link ------------------------------------------------------------------------

    // Called with 1 when a pin is made, with 0 when it goes, and by the watcher.
    void setCameraState(uint8_t state) { hostLink_.setCameraState(state); }

    // Starts the never-ending watcher of the process-wide object on a thread of its own; an
    // error record when the thread cannot be created.
    static bool startWatcher();
    static int CheckWindowStateThread(void* arg);

    // ---- Frame source ---------------------------------------------------------------------

    // Full path of the placeholder picture; set before getTessanPngInFrame.
    void setPlaceholderPath(const std::string& path);
    std::string placeholderPath() const;

    // Decodes the placeholder picture once. Failures are recorded and leave no picture.
    void getTessanPngInFrame();

    // The picture of a sample: width x height as a bottom-up 24-bit DIB.
    static FrameFormat sampleFormat(int width, int height);

    // Writes one sample picture into buffer (capacity bytes): the host's picture (B,G,R) while
    // the host is visible and the camera in use, else the placeholder (R,G,B). A picture that
    // does not fit, a non-positive size, or a host section that cannot be mapped leaves the
    // buffer as it was. A pin's streaming thread.
    void fillFrame(int width, int height, uint8_t* buffer, size_t capacity);

  private:
    HostLink hostLink_;
    FrameSource frameSource_;
    mutable std::mutex pathMutex_;
    std::string placeholderPath_;
};

}  // namespace tessan::vcam
