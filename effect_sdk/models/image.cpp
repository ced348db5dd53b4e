/*
 * Holds the shared geometry helpers: placing a point of a turned region on the picture, clamping a
 * box to the picture, and the overlap measure used to match boxes.
 */
#include "effect_sdk/models/image.h"

#include <algorithm>
#include <cmath>

namespace tessan::models {

// (u, v) = (0.5, 0.5) is the centre. With rotation π/2, (1, 0.5) lands at (cx, cy + width/2),
// because the region's x axis points down the picture.
PointF roi_point(const Roi& roi, float u, float v) {
    const float x = (u - 0.5f) * roi.width;
    const float y = (v - 0.5f) * roi.height;
    const float c = std::cos(roi.rotation);
    const float s = std::sin(roi.rotation);
    return {roi.cx + x * c - y * s, roi.cy + x * s + y * c};
}

BoxF clamp_box(const BoxF& box, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    return {std::clamp(box.left, 0.0f, w), std::clamp(box.top, 0.0f, h),
            std::clamp(box.right, 0.0f, w), std::clamp(box.bottom, 0.0f, h)};
}

// For example, two 10 × 10 boxes offset by 5 in x overlap by 50 over a union of 150, which gives
// 1/3.
float box_iou(const BoxF& a, const BoxF& b) {
    const float w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const float h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0.0f;
    const float inter = w * h;
    const float uni = a.width() * a.height() + b.width() * b.height() - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

}  // namespace tessan::models
