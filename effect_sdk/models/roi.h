// Where a landmark network looks next: the rotated square region around a detection or around
// the landmarks of the previous frame, turned so the object stands upright in it.
#pragma once
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::models {

struct RoiRule {
    float target_angle = 0;  // radians: the direction from → to should have in the region
    float scale = 1.0f;      // the region's side over the object's longer side
    float shift_y = 0;       // along the region's own y axis, in shares of its side
};

// The angle that turns the vector `from` → `to` to `target_angle`, in −π..π.
float roi_rotation(PointF from, PointF to, float target_angle);

// A square region of side scale × the box's longer side, turned by `rotation`, centred on the
// box shifted by shift_y along the turned y axis.
Roi box_to_roi(const BoxF& box, float rotation, const RoiRule& rule);

// The same around points: their extent measured along the turned axes.
Roi points_to_roi(const std::vector<PointF>& points, float rotation, const RoiRule& rule);

// The extent of landmarks, grown by `padding` × its size on each side.
BoxF points_extent(const std::vector<Point3F>& points, float padding = 0.0f);

// A landmark network's output (count × x, y, z in input pixels of a square input of
// `input_size`) as picture points of the region it looked at; z is scaled like x.
void points_from_region(const float* raw, int count, int input_size, const Roi& roi,
                        std::vector<Point3F>* points);

}  // namespace tessan::models
