// Hand detection on the CPU: skin blobs at a reduced size; the most face-like blob without
// spread fingers is taken for the face and left out; every other blob large enough is a hand.
// The gesture comes from the fingers: the number of separate skin runs across the upper part of
// the hand.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {
namespace {

struct HandDetector {
    std::mutex mutex;
    int maxHands = 1;
    bool detModel = false, boxModel = false, gestureModel = false;
    SkinTable table;
    int divisor = 4;
    int skinThreshold = 110;  // likelihood 0..255 that counts as skin
    float minArea = 0.004f;   // of the reduced picture
    float padding = 0.08f;    // box growth on each side, of the blob size
    float rowsFrom = 0.05f;   // finger rows, as parts of the blob height from its top
    float rowsTo = 0.40f;
    float narrowRatio = 0.35f;  // a single run narrower than this share of the blob is a finger
    std::map<int, float> params;
    std::vector<uint8_t> small;
};

HandDetector* as_hand(bef_effect_handle_t handle) {
    return static_cast<HandDetector*>(handle);
}

struct Fingers {
    int count = 0;
    bool narrowSingle = false;
};

// The count of runs that holds over at least two rows of the finger band (a single row can be
// split by noise).
Fingers count_fingers(const HandDetector& d, const Blob& b, const std::vector<int>& labels, int w) {
    const int from = b.top + static_cast<int>(d.rowsFrom * b.height());
    const int to = std::max(from + 1, b.top + static_cast<int>(d.rowsTo * b.height()));
    int histogram[8] = {0};
    int widest_single = 0;
    for (int y = from; y < to && y < b.bottom; ++y) {
        int runs = 0, run_len = 0, widest = 0;
        bool inside = false;
        for (int x = b.left; x < b.right; ++x) {
            const bool on = labels[static_cast<size_t>(y) * w + x] == b.label;
            if (on) {
                if (!inside) ++runs;
                ++run_len;
                widest = std::max(widest, run_len);
            } else {
                run_len = 0;
            }
            inside = on;
        }
        histogram[std::min(runs, 7)]++;
        if (runs == 1) widest_single = std::max(widest_single, widest);
    }
    Fingers f;
    for (int runs = 7; runs >= 1; --runs) {
        if (histogram[runs] >= 2) {
            f.count = std::min(runs, 5);
            break;
        }
    }
    if (f.count == 1) f.narrowSingle = widest_single < d.narrowRatio * b.width();
    return f;
}

int action_for(const Fingers& f) {
    switch (f.count) {
        case 0:
            return BEF_HAND_ACTION_FIST;
        case 1:
            return f.narrowSingle ? BEF_HAND_ACTION_ONE : BEF_HAND_ACTION_FIST;
        case 2:
            return BEF_HAND_ACTION_VICTORY;
        case 3:
            return BEF_HAND_ACTION_THREE;
        case 4:
            return BEF_HAND_ACTION_FOUR;
        default:
            return BEF_HAND_ACTION_PALM;
    }
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

bef_effect_result_t bef_effect_ai_hand_detect_create(bef_effect_handle_t* handle, int mode,
                                                     int max_hands) {
    if (enter("bef_effect_ai_hand_detect_create",
              std::to_string(mode) + " " + std::to_string(max_hands))) {
        return BEF_RESULT_FAIL;
    }
    if (handle == nullptr || mode < 0 || mode > 1 || max_hands < 1 ||
        max_hands > BEF_MAX_HAND_NUM) {
        return BEF_RESULT_INVALID_PARAM;
    }
    auto* d = new HandDetector();
    d->maxHands = max_hands;
    *handle = d;
    return BEF_RESULT_SUC;
}

void bef_effect_ai_hand_detect_destroy(bef_effect_handle_t handle) {
    record("bef_effect_ai_hand_detect_destroy");
    delete as_hand(handle);
}

bef_effect_result_t bef_effect_ai_hand_detect_setmodel(bef_effect_handle_t handle, int kind,
                                                       const char* path) {
    if (enter("bef_effect_ai_hand_detect_setmodel", std::to_string(kind) + " " + quoted(path))) {
        return BEF_RESULT_FAIL;
    }
    HandDetector* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    ParamFile file;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (kind == 1) {
        const int status = read_param_file(path, "HAND-DET",
                                           {"divisor", "skin_cb", "skin_cr", "skin_sigma_cb",
                                            "skin_sigma_cr", "skin_threshold", "min_area"},
                                           &file);
        if (status != 0) return status;
        SkinModel skin;
        const int divisor = static_cast<int>(file.number("divisor", 0));
        const int threshold = static_cast<int>(file.number("skin_threshold", -1));
        const float min_area = static_cast<float>(file.number("min_area", -1));
        if (!skin.load(file) || divisor < 1 || divisor > 16 || threshold < 1 || threshold > 254 ||
            min_area <= 0 || min_area >= 0.5f) {
            return BEF_RESULT_INVALID_MODEL;
        }
        d->table.build(skin);
        d->divisor = divisor;
        d->skinThreshold = threshold;
        d->minArea = min_area;
        d->detModel = true;
        return BEF_RESULT_SUC;
    }
    if (kind == 2) {
        const int status = read_param_file(path, "HAND-BOX", {"padding"}, &file);
        if (status != 0) return status;
        const float padding = static_cast<float>(file.number("padding", -1));
        if (padding < 0 || padding > 0.5f) return BEF_RESULT_INVALID_MODEL;
        d->padding = padding;
        d->boxModel = true;
        return BEF_RESULT_SUC;
    }
    if (kind == 4) {
        const int status = read_param_file(
            path, "HAND-GESTURE", {"finger_rows_from", "finger_rows_to", "narrow_ratio"}, &file);
        if (status != 0) return status;
        const float from = static_cast<float>(file.number("finger_rows_from", -1));
        const float to = static_cast<float>(file.number("finger_rows_to", -1));
        const float narrow = static_cast<float>(file.number("narrow_ratio", -1));
        if (from < 0 || to <= from || to > 1 || narrow <= 0 || narrow >= 1) {
            return BEF_RESULT_INVALID_MODEL;
        }
        d->rowsFrom = from;
        d->rowsTo = to;
        d->narrowRatio = narrow;
        d->gestureModel = true;
        return BEF_RESULT_SUC;
    }
    return BEF_RESULT_INVALID_PARAM;
}

bef_effect_result_t bef_effect_ai_hand_detect_setparam(bef_effect_handle_t handle, int type,
                                                       float value) {
    if (enter("bef_effect_ai_hand_detect_setparam",
              std::to_string(type) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    HandDetector* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Tuning values of the original detector's pipeline; kept, none changes this detector.
    std::lock_guard<std::mutex> lock(d->mutex);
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
    HandDetector* d = as_hand(handle);
    if (d == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (image == nullptr || result == nullptr || pixel_format != 0 || width <= 0 || height <= 0 ||
        width > 8192 || height > 8192 || stride < width * 4) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::memset(result, 0, sizeof(*result));
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->detModel || !d->boxModel || !d->gestureModel) return BEF_RESULT_NOT_READY;
    int w = 0, h = 0;
    downsample_rgb(image, width, height, stride, d->divisor, &d->small, &w, &h);
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> mask(n), skin(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &d->small[i * 3];
        skin[i] = d->table.at(p[0], p[1], p[2]);
        mask[i] = skin[i] > d->skinThreshold ? 1 : 0;
    }
    std::vector<int> labels;
    const int min_area = std::max(6, static_cast<int>(d->minArea * n));
    const std::vector<Blob> blobs = find_blobs(mask.data(), w, h, min_area, &labels);

    std::vector<Fingers> fingers;
    std::vector<Blob> compact;  // face candidates: blobs without fingers
    std::vector<int> compact_index;
    for (size_t i = 0; i < blobs.size(); ++i) {
        fingers.push_back(count_fingers(*d, blobs[i], labels, w));
        // A raised finger (a narrow single run on top) is no face either.
        if (fingers.back().count == 0 ||
            (fingers.back().count == 1 && !fingers.back().narrowSingle)) {
            compact.push_back(blobs[i]);
            compact_index.push_back(static_cast<int>(i));
        }
    }
    const int face_in_compact = pick_face(compact, w, h);
    const int face =
        face_in_compact >= 0 ? compact_index[static_cast<size_t>(face_in_compact)] : -1;

    int count = 0;
    for (size_t i = 0; i < blobs.size() && count < d->maxHands; ++i) {
        if (static_cast<int>(i) == face) continue;
        const Blob& b = blobs[i];
        double likelihood = 0;
        for (int y = b.top; y < b.bottom; ++y) {
            for (int x = b.left; x < b.right; ++x) {
                const size_t k = static_cast<size_t>(y) * w + x;
                if (labels[k] == b.label) likelihood += skin[k];
            }
        }
        likelihood /= 255.0 * b.area;
        bef_ai_hand& hand = result->p_hands[count];
        const float pad_x = d->padding * b.width(), pad_y = d->padding * b.height();
        const float sx = static_cast<float>(width) / w, sy = static_cast<float>(height) / h;
        hand.id = count;
        hand.left = std::max(0, static_cast<int>((b.left - pad_x) * sx));
        hand.top = std::max(0, static_cast<int>((b.top - pad_y) * sy));
        hand.right = std::min(width, static_cast<int>(std::ceil((b.right + pad_x) * sx)));
        hand.bottom = std::min(height, static_cast<int>(std::ceil((b.bottom + pad_y) * sy)));
        hand.action = action_for(fingers[i]);
        hand.rot_angle = static_cast<float>(b.angle());
        hand.finger_count = fingers[i].count;
        hand.score =
            static_cast<float>(std::min(0.99, 0.35 + 0.5 * likelihood + 0.03 * fingers[i].count));
        hand.action_score = fingers[i].count >= 2 ? 0.8f : 0.5f;
        ++count;
    }
    result->hand_count = count;
    return BEF_RESULT_SUC;
}

}  // extern "C"
