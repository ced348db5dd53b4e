/*
 * Builds the square, turned regions that the landmark networks read. It can start from a detector
 * box or from landmark points, and uses a rotation that aligns two chosen points with a target
 * angle. It also maps network output back into picture pixels and gives the padded extent of a
 * point set.
 */
#include "effect_sdk/models/roi.h"

#include <algorithm>
#include <cmath>

namespace tessan::models {

namespace {

constexpr float kPi = 3.14159265358979f;

// Wraps any angle into −π..π.
float normalise(float angle) {
    return angle - 2 * kPi * std::floor((angle + kPi) / (2 * kPi));
}

Roi finish(float cx, float cy, float w, float h, float rotation, const RoiRule& rule) {
    // The region is always square. Its side is the object's larger dimension times scale.
    const float side = std::max(w, h) * rule.scale;
    // The shift follows the region's turned y axis, in shares of the object's size.
    cx += -h * rule.shift_y * std::sin(rotation);
    // With rotation 0, h = 40 and shift_y = −0.5, the centre moves 20 pixels up.
    cy += h * rule.shift_y * std::cos(rotation);
    return {cx, cy, side, side, rotation};
}

}  // namespace

float roi_rotation(PointF from, PointF to, float target_angle) {
    // The y difference is negated because picture y points down, which makes the angle
    // counter-clockwise. For example, wrist (0, 100) to middle base (0, 0) gives π/2, so a target
    // of π/2 yields rotation 0.
    return normalise(target_angle - std::atan2(-(to.y - from.y), to.x - from.x));
}

Roi box_to_roi(const BoxF& box, float rotation, const RoiRule& rule) {
    return finish((box.left + box.right) / 2, (box.top + box.bottom) / 2, box.width(), box.height(),
                  rotation, rule);
}

Roi points_to_roi(const std::vector<PointF>& points, float rotation, const RoiRule& rule) {
    if (points.empty()) return {};
    const float c = std::cos(rotation);
    const float s = std::sin(rotation);
    float lo_u = 1e30f, hi_u = -1e30f, lo_v = 1e30f, hi_v = -1e30f;
    for (const PointF& p : points) {
        // The points are projected onto the turned axes so their extent is measured in the
        // region's own frame.
        const float u = p.x * c + p.y * s;   // along the turned x axis
        const float v = -p.x * s + p.y * c;  // along the turned y axis
        lo_u = std::min(lo_u, u);
        hi_u = std::max(hi_u, u);
        lo_v = std::min(lo_v, v);
        hi_v = std::max(hi_v, v);
    }
    const float mu = (lo_u + hi_u) / 2;
    const float mv = (lo_v + hi_v) / 2;
    // The extent's middle is turned back into picture coordinates, the inverse of the projection
    // above.
    return finish(mu * c - mv * s, mu * s + mv * c, hi_u - lo_u, hi_v - lo_v, rotation, rule);
}

BoxF points_extent(const std::vector<Point3F>& points, float padding) {
    if (points.empty()) return {};
    BoxF box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point3F& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    // The padding is a share of the extent added on each side. For example, a width of 100 with
    // padding 0.08 grows by 8 on the left and 8 on the right.
    const float px = box.width() * padding, py = box.height() * padding;
    return {box.left - px, box.top - py, box.right + px, box.bottom + py};
}

void points_from_region(const float* raw, int count, int input_size, const Roi& roi,
                        std::vector<Point3F>* points) {
    const float size = static_cast<float>(input_size);
    points->resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Raw x and y are in network-input pixels, so dividing by input_size gives the region's
        // 0..1 coordinates. z is scaled to picture pixels by the region's width.
        const PointF p = roi_point(roi, raw[i * 3] / size, raw[i * 3 + 1] / size);
        (*points)[i] = {p.x, p.y, raw[i * 3 + 2] / size * roi.width};
    }
}

}  // namespace tessan::models
