// The frame loop: decode, convert to RGBA at the output size, publish in "tessan-camera".
#pragma once

struct FFmInfo;

// Runs on the main thread until streaming stops: 0 when the host stopped it (or a section could
// not be mapped), -1 when the decoder could not be prepared or the camera failed a read.
int ffm_send_camera_frame(FFmInfo* info);
