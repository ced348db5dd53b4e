// The synthetic camera: a declared camera without a file, showing a drawn test picture through
// FFmpeg's "lavfi" input.
#include <algorithm>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "effect_process/camera/backends.h"

namespace {

bool find_device(const std::string& name, CameraDevice* device) {
    tessan::dshow::SyntheticCamera declared;
    return find_declared_camera(name, device, &declared) && !declared.file;
}

int open_device(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context) {
    const std::string graph = synthetic_camera_graph(size.width, size.height, device.frame_limit);
    return avformat_open_input(context, graph.c_str(), format, options);
}

}  // namespace

const CameraBackend kSyntheticCamera = {"lavfi", find_device, open_device};

std::string synthetic_camera_graph(int width, int height, long long frame_limit) {
    // A face-sized patch in a middle skin tone with dark eyes and mouth drifts across the test
    // picture, so every frame differs and detectors have something face-like to look at. A hand
    // showing two spread fingers (a "victory" sign) stands still at the lower right, on the cyan
    // bar and clear of the face's path, for the hand detector.
    const int face_w = std::max(8, width / 4 / 2 * 2);
    const int face_h = std::max(8, face_w * 4 / 3 / 2 * 2);
    const int eye = std::max(2, face_w / 8 / 2 * 2);
    char face[512];
    std::snprintf(face, sizeof face,
                  "color=c=0xC39772:size=%dx%d:rate=30,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x3B2A20:t=fill,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x3B2A20:t=fill,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x8E3B3B:t=fill[face]",
                  face_w, face_h,                                                 // patch
                  face_w / 4 - eye / 2, face_h * 9 / 20, eye, eye,                // left eye
                  face_w * 3 / 4 - eye / 2, face_h * 9 / 20, eye, eye,            // right eye
                  face_w / 3, face_h * 3 / 4, face_w / 3, std::max(2, eye / 2));  // mouth
    const int palm = std::max(8, width / 12 / 2 * 2);
    const int finger_w = std::max(2, palm / 5);
    const int finger_h = palm * 4 / 5;
    const int hand_x = width - width / 32 - palm;
    const int palm_y = height - height / 12 - palm;
    char hand[512];
    std::snprintf(hand, sizeof hand,
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill"
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill"
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill",
                  hand_x, palm_y, palm, palm,                                        // palm
                  hand_x + finger_w / 2, palm_y - finger_h, finger_w, finger_h + 1,  // first finger
                  hand_x + palm - finger_w * 3 / 2, palm_y - finger_h, finger_w,
                  finger_h + 1);  // second finger
    std::string graph = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                        ":rate=30[bg];" + face +
                        ";[bg][face]overlay=x='(W-w)/2+(W-w)/3*sin(n/20)':y='(H-h)/2':"
                        "eval=frame:shortest=1" +
                        hand;
    if (frame_limit >= 0) graph += ",trim=end_frame=" + std::to_string(frame_limit);
    graph += ",format=yuyv422,realtime";
    return graph;
}
