// Cameras as the effect process sees them: find a named device, open it at a size, learn the size
// and pixel format it delivers, read its frames one packet at a time, close it. Every camera opens
// as an FFmpeg input, so the frame loop and the capture record deal with FFmpeg objects only.
//
// Each kind of camera is a backend in a file of its own (camera/*_camera.cpp), described by a
// CameraBackend entry; the platform's backend table (camera/backends_<os>.cpp) lists the ones
// this platform has, in the order they are asked. Every function here runs on the thread that
// opens the camera (the main thread of TessanProcess), before and during the frame loop.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;
}

struct CameraSize {
    int width = 0;
    int height = 0;
};

// What an open camera delivers.
struct CameraFormat {
    int width = 0;
    int height = 0;
    int pixel_format = -1;  // an AVPixelFormat
};

struct CameraBackend;

// A named device as the backend that serves it knows it.
struct CameraDevice {
    const CameraBackend* backend = nullptr;
    std::string name;  // as asked for, without "video="
    std::string url;   // what the backend opens: a device path, a file camera's file
    // The only sizes the device opens at (the declared cameras); empty: the device decides.
    std::vector<CameraSize> sizes;
    int64_t frame_limit = -1;  // reads end after this many frames; -1 never
    // Nonzero: the device was found but can never open (an FFmpeg error code); its record is
    // written already.
    int error = 0;
    // File cameras: the file holds a single picture, or a video of rate_num / rate_den frames a
    // second.
    bool still = false;
    int rate_num = 30;
    int rate_den = 1;
};

// One kind of camera.
struct CameraBackend {
    const char* input_format;  // the FFmpeg input it opens through: "v4l2", "lavfi", "dshow"
    // True with *device filled when this backend serves the camera called `name` (UTF-8, or the
    // 8-bit form of the camera list).
    bool (*find)(const std::string& name, CameraDevice* device);
    // Opens `device` at `size` through `format`, with the caller's `options`, into *context.
    // Returns 0 or a negative FFmpeg error code; on failure *context is freed and null.
    int (*open)(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context);
};

// The backends of this platform in the order they are asked, ending with a null entry. The last
// one takes any name, so that an unknown camera fails to open the way an absent one does.
extern const CameraBackend* const kCameraBackends[];

// The device that `device_spec` ("video=NAME", or NAME; null is an empty name) names.
CameraDevice camera_find(const char* device_spec);

// The FFmpeg input the device opens through; null when this FFmpeg lacks it.
const AVInputFormat* camera_input_format(const CameraDevice& device);

// Opens the device at `size`: 0, or a negative FFmpeg error code with *context freed and null.
// A device with declared sizes refuses any other, the way a real camera does.
int camera_open(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context);

// Size and pixel format of the first video stream of an open camera. False without one.
bool camera_format(const AVFormatContext* context, CameraFormat* format);

// Reads the next packet; 0 or a negative FFmpeg error code (AVERROR_EOF when a camera ended).
int camera_read(AVFormatContext* context, AVPacket* packet);

// Closes the camera; *context becomes null.
void camera_close(AVFormatContext** context);
