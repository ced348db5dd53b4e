// The picture the detectors read and the geometry they report, in the picture's pixels.
#pragma once
#include <cstdint>

namespace tessan::models {

// An RGBA picture, 4 bytes per pixel in R, G, B, A order, rows `stride` bytes apart, row 0 on top.
struct RgbaImage {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    bool valid() const {
        return pixels != nullptr && width > 0 && height > 0 && stride >= width * 4;
    }
};

struct PointF {
    float x = 0;
    float y = 0;
};

struct Point3F {
    float x = 0;
    float y = 0;
    float z = 0;
};

struct BoxF {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// A rotated rectangle: the region a network looks at. `rotation` (radians) turns the region's
// x axis clockwise on the picture (y points down).
struct Roi {
    float cx = 0;
    float cy = 0;
    float width = 0;
    float height = 0;
    float rotation = 0;
};

// The picture point at (u, v) of the region, u and v in 0..1 across its width and height.
PointF roi_point(const Roi& roi, float u, float v);

// The part of `box` inside a picture of width × height.
BoxF clamp_box(const BoxF& box, int width, int height);

// Intersection over union of two boxes (0 when either is empty).
float box_iou(const BoxF& a, const BoxF& b);

}  // namespace tessan::models
