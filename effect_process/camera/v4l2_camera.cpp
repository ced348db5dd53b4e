// Real cameras on Linux: V4L2 device nodes through FFmpeg's "v4l2" input, found by the friendly
// name the device enumerator lists them under.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "effect_process/camera/backends.h"
#include "effect_process/camera_discovery.h"

namespace {

// Takes any name: a name that no device answers to is handed to the input as it stands (so
// "video=/dev/video0" also works), and a missing device then fails to open at every size, like
// an absent camera.
bool find_device(const std::string& name, CameraDevice* device) {
    device->name = name;
    const std::string path = find_camera_device_path(name);
    device->url = path.empty() ? name : path;
    return true;
}

int open_device(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context) {
    const int result = avformat_open_input(context, device.url.c_str(), format, options);
    if (result != 0) return result;
    // A V4L2 driver answers a size it lacks with the nearest one it has; the candidates are
    // meant to be refused instead, so that the next one is tried.
    CameraFormat got;
    if (camera_format(*context, &got) && got.width == size.width && got.height == size.height) {
        return 0;
    }
    camera_close(context);
    return AVERROR(EINVAL);
}

}  // namespace

const CameraBackend kV4l2Camera = {"v4l2", find_device, open_device};
