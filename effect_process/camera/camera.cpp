/*
 * Resolves a device spec to the first backend in kCameraBackends that claims the name, then routes
 * opening through that backend after checking the declared sizes and any error recorded during
 * lookup. Reading and closing go straight to FFmpeg. camera_find must run first: camera_open and
 * camera_input_format rely on device.backend, and an unclaimed device has none, so it opens with
 * ENODEV.
 */
#include "effect_process/camera/camera.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "effect_process/camera/backends.h"
#include "effect_process/camera_discovery.h"

namespace {

constexpr const char* kDevicePrefix = "video=";

// Empty sizes accept any request; otherwise only an exact width and height match counts, so asking
// 1280x720 of a device declaring only 640x480 returns false and camera_open fails with EIO.
bool offers(const CameraDevice& device, CameraSize size) {
    if (device.sizes.empty()) return true;
    for (const CameraSize& offered : device.sizes) {
        if (offered.width == size.width && offered.height == size.height) return true;
    }
    return false;
}

}  // namespace

CameraDevice camera_find(const char* device_spec) {
    std::string name = device_spec ? device_spec : "";
    // Only a leading prefix is removed: "video=cam" becomes "cam", while "cam video=" stays as it
    // is.
    if (name.compare(0, std::strlen(kDevicePrefix), kDevicePrefix) == 0) {
        name.erase(0, std::strlen(kDevicePrefix));
    }
    // The first backend whose find succeeds wins, so table order decides which backend serves a
    // name that several would accept.
    for (const CameraBackend* const* backend = kCameraBackends; *backend; ++backend) {
        CameraDevice device;
        if ((*backend)->find(name, &device)) {
            device.backend = *backend;
            return device;
        }
    }
    CameraDevice nobody;
    nobody.name = name;
    return nobody;
}

const AVInputFormat* camera_input_format(const CameraDevice& device) {
    return device.backend ? av_find_input_format(device.backend->input_format) : nullptr;
}

int camera_open(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context) {
    int result = 0;
    if (!device.backend) {
        result = AVERROR(ENODEV);
    } else if (!offers(device, size)) {
        result = AVERROR(EIO);
    } else if (device.error != 0) {
        result = device.error;
    } else {
        return device.backend->open(device, size, format, options, context);
    }
    // Failing like avformat_open_input: the context the caller prepared is gone.
    avformat_free_context(*context);
    *context = nullptr;
    return result;
}

bool camera_format(const AVFormatContext* context, CameraFormat* format) {
    if (!context) return false;
    // Only the first video stream is reported; *format is left untouched when there is none.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        format->width = parameters->width;
        format->height = parameters->height;
        format->pixel_format = parameters->format;
        return true;
    }
    return false;
}

int camera_read(AVFormatContext* context, AVPacket* packet) {
    return av_read_frame(context, packet);
}

void camera_close(AVFormatContext** context) {
    avformat_close_input(context);
}

bool find_declared_camera(const std::string& name, CameraDevice* device,
                          tessan::dshow::SyntheticCamera* declared) {
    if (!find_synthetic_camera(name, declared)) return false;
    device->name = declared->name;
    // Cleared before copying so that earlier sizes don't linger; a declaration with no sizes
    // leaves the list empty, which accepts any size.
    device->sizes.clear();
    for (const tessan::dshow::FrameSize& size : declared->sizes) {
        device->sizes.push_back({size.width, size.height});
    }
    device->frame_limit = declared->fail_after_frames;
    return true;
}
