// The camera backends and what they share. Each backend lives in a file of its own; the
// platform's table (backends_<os>.cpp) lists the ones it has.
#pragma once
#include <string>

#include "dshow/synthetic_cameras.h"
#include "effect_process/camera/camera.h"

extern const CameraBackend kFileCamera;       // file_camera.cpp
extern const CameraBackend kSyntheticCamera;  // synthetic_camera.cpp
extern const CameraBackend kV4l2Camera;       // v4l2_camera.cpp (Linux)

// True when `name` is a camera declared in TESSAN_SYNTHETIC_CAMERAS: *declared receives the
// declaration, and *device its name, sizes and frame limit.
bool find_declared_camera(const std::string& name, CameraDevice* device,
                          tessan::dshow::SyntheticCamera* declared);

// The FFmpeg "lavfi" graph of a synthetic camera: a moving test picture with a skin-coloured
// face-like patch, YUYV 4:2:2 at 30 frames per second in real time. With frame_limit >= 0 the
// stream ends after that many frames.
std::string synthetic_camera_graph(int width, int height, long long frame_limit);

// The FFmpeg "lavfi" graph of a file camera at `size`: its file looped, scaled into the size with
// its aspect kept (black bars), YUYV 4:2:2 at 30 frames per second in real time, ending after the
// device's frame limit.
std::string file_camera_graph(const CameraDevice& device, CameraSize size);
