// The hand detector of the shipped resource tree: skin blobs at a reduced size; the most
// face-like blob without spread fingers is taken for the face and left out; every other blob large
// enough is a hand. The gesture comes from the fingers: the number of separate skin runs across
// the upper part of the hand.
#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_sdk/hand_detector.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {
namespace {

// Where the fingers are looked for (the gesture model).
struct FingerBand {
    float rowsFrom = 0.05f;  // finger rows, as parts of the blob height from its top
    float rowsTo = 0.40f;
    float narrowRatio = 0.35f;  // a single run narrower than this share of the blob is a finger
};

struct Fingers {
    int count = 0;
    bool narrowSingle = false;
};

// The count of runs that holds over at least two rows of the finger band (a single row can be
// split by noise).
Fingers count_fingers(const FingerBand& d, const Blob& b, const std::vector<int>& labels, int w) {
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

class SkinHandDetector : public HandDetector {
  public:
    int set_model(int kind, const char* path) override {
        switch (kind) {
            case 1:
                return load_detection(path);
            case 2:
                return load_box(path);
            case 4:
                return load_gesture(path);
            default:
                return BEF_RESULT_INVALID_PARAM;
        }
    }

    bool ready() const override { return detModel_ && boxModel_ && gestureModel_; }

    void detect(const uint8_t* rgba, int width, int height, int stride, int max_hands,
                bef_ai_hand_info* result) override {
        int w = 0, h = 0;
        downsample_rgb(rgba, width, height, stride, divisor_, &small_, &w, &h);
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint8_t> mask(n), skin(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &small_[i * 3];
            skin[i] = table_.at(p[0], p[1], p[2]);
            mask[i] = skin[i] > skinThreshold_ ? 1 : 0;
        }
        std::vector<int> labels;
        const int min_area = std::max(6, static_cast<int>(minArea_ * n));
        const std::vector<Blob> blobs = find_blobs(mask.data(), w, h, min_area, &labels);

        std::vector<Fingers> fingers;
        std::vector<Blob> compact;  // face candidates: blobs without fingers
        std::vector<int> compact_index;
        for (size_t i = 0; i < blobs.size(); ++i) {
            fingers.push_back(count_fingers(band_, blobs[i], labels, w));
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
        for (size_t i = 0; i < blobs.size() && count < max_hands; ++i) {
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
            const float pad_x = padding_ * b.width(), pad_y = padding_ * b.height();
            const float sx = static_cast<float>(width) / w, sy = static_cast<float>(height) / h;
            hand.id = count;
            hand.left = std::max(0, static_cast<int>((b.left - pad_x) * sx));
            hand.top = std::max(0, static_cast<int>((b.top - pad_y) * sy));
            hand.right = std::min(width, static_cast<int>(std::ceil((b.right + pad_x) * sx)));
            hand.bottom = std::min(height, static_cast<int>(std::ceil((b.bottom + pad_y) * sy)));
            hand.action = action_for(fingers[i]);
            hand.rot_angle = static_cast<float>(b.angle());
            hand.finger_count = fingers[i].count;
            hand.score = static_cast<float>(
                std::min(0.99, 0.35 + 0.5 * likelihood + 0.03 * fingers[i].count));
            hand.action_score = fingers[i].count >= 2 ? 0.8f : 0.5f;
            ++count;
        }
        result->hand_count = count;
    }

  private:
    // Kind 1: the skin model, the reduction, the skin threshold and the smallest hand.
    int load_detection(const char* path) {
        ParamFile file;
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
        table_.build(skin);
        divisor_ = divisor;
        skinThreshold_ = threshold;
        minArea_ = min_area;
        detModel_ = true;
        return BEF_RESULT_SUC;
    }

    // Kind 2: how far the box reaches beyond the blob.
    int load_box(const char* path) {
        ParamFile file;
        const int status = read_param_file(path, "HAND-BOX", {"padding"}, &file);
        if (status != 0) return status;
        const float padding = static_cast<float>(file.number("padding", -1));
        if (padding < 0 || padding > 0.5f) return BEF_RESULT_INVALID_MODEL;
        padding_ = padding;
        boxModel_ = true;
        return BEF_RESULT_SUC;
    }

    // Kind 4: where the fingers are counted.
    int load_gesture(const char* path) {
        ParamFile file;
        const int status = read_param_file(
            path, "HAND-GESTURE", {"finger_rows_from", "finger_rows_to", "narrow_ratio"}, &file);
        if (status != 0) return status;
        const float from = static_cast<float>(file.number("finger_rows_from", -1));
        const float to = static_cast<float>(file.number("finger_rows_to", -1));
        const float narrow = static_cast<float>(file.number("narrow_ratio", -1));
        if (from < 0 || to <= from || to > 1 || narrow <= 0 || narrow >= 1) {
            return BEF_RESULT_INVALID_MODEL;
        }
        band_.rowsFrom = from;
        band_.rowsTo = to;
        band_.narrowRatio = narrow;
        gestureModel_ = true;
        return BEF_RESULT_SUC;
    }

    bool detModel_ = false, boxModel_ = false, gestureModel_ = false;
    SkinTable table_;
    int divisor_ = 4;
    int skinThreshold_ = 110;  // likelihood 0..255 that counts as skin
    float minArea_ = 0.004f;   // of the reduced picture
    float padding_ = 0.08f;    // box growth on each side, of the blob size
    FingerBand band_;
    std::vector<uint8_t> small_;
};

}  // namespace

std::unique_ptr<HandDetector> make_hand_detector() {
    return std::make_unique<SkinHandDetector>();
}

}  // namespace tessan::effect
