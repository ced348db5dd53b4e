// The hand detection calls: the handle with its parameters and the detector behind it
// (hand_detector.h), which fills the result record.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/hand_detector.h"

namespace tessan::effect {
namespace {

// One per create call. The mutex serialises set_model, the parameter map and detect on the same
// handle, as the detector interface asks of its callers.
struct HandHandle {
    std::mutex mutex;
    int maxHands = 1;
    std::map<int, float> params;
    // Each handle gets its own detector, so models loaded through one handle do not serve another.
    std::unique_ptr<HandDetector> detector = make_hand_detector();
};

HandHandle* as_hand(bef_effect_handle_t handle) {
    return static_cast<HandHandle*>(handle);
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

bef_effect_result_t bef_effect_ai_hand_detect_create(bef_effect_handle_t* handle, int mode,
                                                     int max_hands) {
    // When enter returns true, the call fails before its arguments are checked.
    if (enter("bef_effect_ai_hand_detect_create",
              std::to_string(mode) + " " + std::to_string(max_hands))) {
        return BEF_RESULT_FAIL;
    }
    // For example, mode 2 or max_hands 3 returns INVALID_PARAM with *handle untouched; max_hands
    // stays in 1..BEF_MAX_HAND_NUM afterwards.
    if (handle == nullptr || mode < 0 || mode > 1 || max_hands < 1 ||
        max_hands > BEF_MAX_HAND_NUM) {
        return BEF_RESULT_INVALID_PARAM;
    }
    auto* d = new HandHandle();
    d->maxHands = max_hands;
    *handle = d;
    return BEF_RESULT_SUC;
}

void bef_effect_ai_hand_detect_destroy(bef_effect_handle_t handle) {
    // Destroy goes through record rather than enter, so it cannot be refused.
    record("bef_effect_ai_hand_detect_destroy");
    delete as_hand(handle);
}

bef_effect_result_t bef_effect_ai_hand_detect_setmodel(bef_effect_handle_t handle, int kind,
                                                       const char* path) {
    if (enter("bef_effect_ai_hand_detect_setmodel", std::to_string(kind) + " " + quoted(path))) {
        return BEF_RESULT_FAIL;
    }
    HandHandle* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(d->mutex);
    // The detector's status is returned unchanged.
    return d->detector->set_model(kind, path);
}

bef_effect_result_t bef_effect_ai_hand_detect_setparam(bef_effect_handle_t handle, int type,
                                                       float value) {
    if (enter("bef_effect_ai_hand_detect_setparam",
              std::to_string(type) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    HandHandle* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // The engine's tuning values (types 2 to 41): kept for a detector that reads them; the skin
    // detector reads none.
    std::lock_guard<std::mutex> lock(d->mutex);
    // Any type is accepted, and a later value for the same type replaces the earlier one.
    d->params[type] = value;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_hand_detect(bef_effect_handle_t handle, const uint8_t* image,
                                              int pixel_format, int width, int height, int stride,
                                              int orientation, uint64_t detect_config,
                                              bef_ai_hand_info* result, int delay_frames) {
    (void)orientation;
    (void)detect_config;
    (void)delay_frames;
    if (enter("bef_effect_ai_hand_detect")) return BEF_RESULT_FAIL;
    HandHandle* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Only four-byte pixels of format 0 are taken: a width of 640 needs a stride of at least 2560.
    // The 8192 cap keeps width * 4 far from overflowing.
    if (image == nullptr || result == nullptr || pixel_format != 0 || width <= 0 || height <= 0 ||
        width > 8192 || height > 8192 || stride < width * 4) {
        return BEF_RESULT_INVALID_PARAM;
    }
    // The record is zeroed before the readiness check, so a NOT_READY answer still leaves
    // hand_count at 0; parameter errors return earlier and leave it as it was.
    std::memset(result, 0, sizeof(*result));
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->detector->ready()) return BEF_RESULT_NOT_READY;
    d->detector->detect(image, width, height, stride, d->maxHands, result);
    return BEF_RESULT_SUC;
}

}  // extern "C"
