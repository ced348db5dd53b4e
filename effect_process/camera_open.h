// Opening the camera: pipes, input format, size candidates, stream, decoder, output size.
#pragma once
#include <vector>

struct FFmInfo;

// Connects both pipes, opens the camera at the first size candidate it accepts, finds the video
// stream and its decoder, derives outWidth, clears "tessan-camera" and sends the camera-open
// status message. 0 on success, -1 on any failure (after its record and console line).
int ffm_find_camera(FFmInfo* info);

// The "video_size" values tried for a requested height, best first.
std::vector<const char*> camera_size_candidates(int out_height);

// Width for `out_height` at the camera's aspect ratio, rounded up by its remainder modulo 4
// (1280 x 720 at 480 gives 854). -1 when the camera size is not positive.
int derive_out_width(int camera_width, int camera_height, int out_height);
