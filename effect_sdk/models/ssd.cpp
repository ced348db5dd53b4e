/*
 * Decodes a single-shot detector's raw box and score tensors into detections. The constructor lays
 * out one anchor centre per output row, and decode reads row i of both outputs against anchor i.
 * decode keeps rows above the score threshold, turns them into boxes and keypoints, sorts them by
 * score and merges overlapping ones. detection_to_image maps a result back to picture pixels
 * through the region the input was sampled from.
 */
#include "effect_sdk/models/ssd.h"

#include <algorithm>
#include <cmath>

namespace tessan::models {

SsdDecoder::SsdDecoder(const SsdConfig& config) : config_(config) {
    // Two anchors per cell and layer (the layer's scale and the interpolated one); with fixed
    // anchor sizes only their centres matter, so equal-stride layers add anchors per cell.
    const size_t n = config.strides.size();
    // Runs of equal strides are grouped. Strides {8, 16, 16, 16} on a 128 input give 16 × 16 cells
    // × 2 plus 8 × 8 cells × 6, that is 512 + 384 = 896 anchors.
    for (size_t layer = 0; layer < n;) {
        size_t last = layer;
        while (last + 1 < n && config.strides[last + 1] == config.strides[layer]) ++last;
        const int per_cell = 2 * static_cast<int>(last - layer + 1);
        // Rounded up, so an input size not divisible by the stride still gets a cell at its edge.
        const int cells = (config.input_size + config.strides[layer] - 1) / config.strides[layer];
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                const PointF centre{(x + 0.5f) / cells, (y + 0.5f) / cells};
                for (int k = 0; k < per_cell; ++k) anchors_.push_back(centre);
            }
        }
        layer = last + 1;
    }
}

std::vector<SsdDetection> SsdDecoder::decode(const float* boxes, const float* scores) const {
    const int values = 4 + 2 * config_.keypoints;
    const float scale = static_cast<float>(config_.input_size);
    // The threshold in logit space, so each anchor is tested before the sigmoid: min_score 0.5
    // gives 0, and 0.75 gives log 3 ≈ 1.1.
    const float min_logit = std::log(config_.min_score / (1.0f - config_.min_score));
    std::vector<SsdDetection> found;
    for (size_t i = 0; i < anchors_.size(); ++i) {
        const float raw = std::clamp(scores[i], -config_.score_clip, config_.score_clip);
        if (!(raw >= min_logit)) continue;  // also drops NaN
        const float* r = boxes + i * values;
        const PointF a = anchors_[i];
        // Offsets are in input pixels and anchors in 0..1, hence the division by input_size; every
        // anchor has size 1, so width and height are used as decoded.
        const float cx = r[0] / scale + a.x;
        const float cy = r[1] / scale + a.y;
        const float w = r[2] / scale;
        const float h = r[3] / scale;
        SsdDetection d;
        d.score = 1.0f / (1.0f + std::exp(-raw));
        d.box = {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
        for (int k = 0; k < config_.keypoints; ++k)
            d.keypoints.push_back({r[4 + 2 * k] / scale + a.x, r[5 + 2 * k] / scale + a.y});
        found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(),
              [](const SsdDetection& a, const SsdDetection& b) { return a.score > b.score; });

    // Weighted suppression: each kept detection is the score-weighted mean of the candidates
    // that overlap the best remaining one, which steadies boxes from frame to frame.
    std::vector<SsdDetection> kept;
    std::vector<bool> used(found.size(), false);
    // Each pass takes the best unused detection and folds in every unused one whose IoU with it
    // reaches min_suppression_iou, each weighted by its own score.
    for (size_t i = 0; i < found.size(); ++i) {
        if (used[i]) continue;
        // merged keeps found[i]'s score; only the box and the keypoints are averaged.
        SsdDetection merged = found[i];
        BoxF sum{};
        std::vector<PointF> kp(merged.keypoints.size());
        float total = 0;
        // Starting at i includes found[i] itself, so total is at least its score.
        for (size_t j = i; j < found.size(); ++j) {
            if (used[j] || box_iou(found[i].box, found[j].box) < config_.min_suppression_iou)
                continue;
            used[j] = true;
            const float w = found[j].score;
            total += w;
            sum.left += w * found[j].box.left;
            sum.top += w * found[j].box.top;
            sum.right += w * found[j].box.right;
            sum.bottom += w * found[j].box.bottom;
            for (size_t k = 0; k < kp.size(); ++k) {
                kp[k].x += w * found[j].keypoints[k].x;
                kp[k].y += w * found[j].keypoints[k].y;
            }
        }
        // Two candidates with scores 0.9 and 0.6 and left edges 0.2 and 0.3 give a left edge of
        // (0.18 + 0.18) / 1.5 = 0.24.
        merged.box = {sum.left / total, sum.top / total, sum.right / total, sum.bottom / total};
        for (size_t k = 0; k < kp.size(); ++k)
            merged.keypoints[k] = {kp[k].x / total, kp[k].y / total};
        kept.push_back(std::move(merged));
    }
    return kept;
}

SsdDetection detection_to_image(const SsdDetection& d, const Roi& roi) {
    SsdDetection out = d;
    const PointF a = roi_point(roi, d.box.left, d.box.top);
    const PointF b = roi_point(roi, d.box.right, d.box.bottom);
    // min and max keep the box ordered even when roi_point returns the two corners swapped.
    out.box = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    for (size_t k = 0; k < d.keypoints.size(); ++k)
        out.keypoints[k] = roi_point(roi, d.keypoints[k].x, d.keypoints[k].y);
    return out;
}

}  // namespace tessan::models
