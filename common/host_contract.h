// Everything the deliverables and the host agree on: object names, sizes and the byte layout of
// every message that crosses between them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tessan::contract {

// Named objects the host owns (logical names; platform/names.h maps them to Linux objects).
inline constexpr const char* kStatusPipe = "tessan-status";
inline constexpr const char* kGesturePipe = "tessan-gesture";
inline constexpr const char* kCameraSection = "tessan-camera";
inline constexpr const char* kAlphaSection = "tessan-alpha";
inline constexpr const char* kInvisibleSection = "tessan-invisible";
inline constexpr const char* kContentWindowTitle =
    "Tessan\xE8\xA7\x86\xE9\xA2\x91-\xE5\x86\x85\xE5\xAE\xB9";
inline constexpr const char* kCaptureWindowTitle = "invisible-for-captrue";
inline constexpr uint16_t kDefaultHostPort = 61500;

inline constexpr int kInvisibleWidth = 1280;
inline constexpr int kInvisibleHeight = 720;
inline constexpr size_t kInvisibleSize = 3686400;  // 1280 x 720 x 4, RGBA, top row first

inline constexpr size_t kPipeMessageSize = 32;
inline constexpr size_t kStateMessageSize = 128;
inline constexpr char kMagic[6] = {'T', 'E', 'S', 'S', 'A', 'N'};

using PipeMessage = std::array<uint8_t, kPipeMessageSize>;
using StateMessage = std::array<uint8_t, kStateMessageSize>;

// 16-bit big-endian fields; a wider value keeps its low 16 bits.
void put_be16(uint8_t* at, int value);
int get_be16(const uint8_t* at);

// Status messages, process -> host on the status pipe. A camera-open message carries W and H;
// a matting message also the matte size (0 x 0 while matting is off).
PipeMessage encode_camera_open(int width, int height);
PipeMessage encode_matting_status(int width, int height, int alpha_width, int alpha_height);

struct StatusMessage {
    int width = 0, height = 0, alpha_width = 0, alpha_height = 0;
};
// False when `size` is not 32 or the magic or type byte is wrong.
bool decode_status(const uint8_t* data, size_t size, StatusMessage* out);

// Gesture messages, process -> host on the gesture pipe.
struct GestureMessage {
    uint8_t category = 0;  // 1, 2, or 0 when the action is in no enabled category
    uint8_t value = 0;     // the hand record's float at offset 24, truncated, low byte
    uint8_t action = 0;    // action id (low byte), or 255 when the score is under the threshold
    int box[4] = {0, 0, 0, 0};  // box values 1 to 4 in hand-record order
};
PipeMessage encode_gesture(const GestureMessage& gesture);
bool decode_gesture(const uint8_t* data, size_t size, GestureMessage* out);

// Parameter messages, host -> process on the status pipe (and once on the command line). The flags
// byte (byte 6) becomes the process's runFlags: kFlagRun keeps it streaming, kFlagMatting turns
// matting on; the other bits switch the face effects.
enum ParameterFlags : uint8_t {
    kFlagRun = 0x01,
    kFlagMatting = 0x02,
    kFlagReshape = 0x04,
    kFlagBeauty = 0x08,
    kFlagMakeup = 0x10,
    kFlagFilter = 0x20,
};
// Byte 16 (`hand`) and byte 17 (`categories`).
enum HandFlags : uint8_t {
    kHandDetection = 0x01,
    kHandSecondSwitch = 0x02,
};
enum GestureCategoryFlags : uint8_t {
    kGestureCategory1 = 0x01,
    kGestureCategory2 = 0x02,
};
struct ParameterMessage {
    uint8_t flags = kFlagRun;
    int8_t eye = 0, overall = 0;               // reshape intensities, percent
    int8_t smooth = 0, whiten = 0, sharp = 0;  // beauty intensities, percent
    int8_t makeup1 = 0, makeup2 = 0;
    int8_t filter_index = 0, filter_intensity = 0;
    uint8_t hand = 0;        // bit 0 detection on, bit 1 second switch
    uint8_t categories = 0;  // bit 0 category 1, bit 1 category 2
};
PipeMessage encode_parameters(const ParameterMessage& params);
// Accepts what the process accepts: exactly 32 bytes with 'T' at 0 and 'S' at 3.
bool decode_parameters(const uint8_t* data, size_t size, ParameterMessage* out);

// Camera state messages, filter -> host over TCP: magic, byte 6 = 1 in use / 0 released, rest 0.
StateMessage encode_state(bool in_use);
bool decode_state(const uint8_t* data, size_t size, bool* in_use);

}  // namespace tessan::contract
