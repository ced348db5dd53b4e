#include "effect_sdk/models/gesture.h"

#include <algorithm>
#include <cmath>

#include "effect_sdk/models/hand_landmarker.h"

namespace tessan::models {

namespace {

constexpr float kDegrees = 57.2957795f;

// A finger whose joints bend less than this in total is stretched, more than kFolded folded;
// in between it counts as stretched only when its tip is farther from the wrist than its middle
// joint.
constexpr float kStraight = 50.0f;
constexpr float kFolded = 100.0f;
constexpr float kThumbStraight = 60.0f;

Point3F sub(Point3F a, Point3F b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float length(Point3F v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Angle in degrees between the bones a→b and b→c (0 when they are in line).
float bend(Point3F a, Point3F b, Point3F c) {
    const Point3F u = sub(b, a);
    const Point3F v = sub(c, b);
    const float lu = length(u), lv = length(v);
    if (lu <= 0 || lv <= 0) return 0;
    const float cosine = (u.x * v.x + u.y * v.y + u.z * v.z) / (lu * lv);
    return std::acos(std::clamp(cosine, -1.0f, 1.0f)) * kDegrees;
}

struct FingerState {
    bool stretched = false;
    float clarity = 0;  // 0 at the undecided middle, 1 far from it
};

FingerState finger(const std::vector<Point3F>& p, int mcp) {
    const float total =
        bend(p[mcp], p[mcp + 1], p[mcp + 2]) + bend(p[mcp + 1], p[mcp + 2], p[mcp + 3]);
    const Point3F wrist = p[hand::kWrist];
    FingerState s;
    if (total < kStraight) {
        s.stretched = true;
    } else if (total > kFolded) {
        s.stretched = false;
    } else {
        s.stretched = length(sub(p[mcp + 3], wrist)) > length(sub(p[mcp + 1], wrist));
    }
    const float middle = (kStraight + kFolded) / 2;
    s.clarity = std::clamp(std::fabs(total - middle) / (middle - kStraight / 2), 0.0f, 1.0f);
    return s;
}

}  // namespace

Gesture classify_gesture(const std::vector<Point3F>& p) {
    Gesture g;
    if (p.size() != static_cast<size_t>(hand::kPoints)) return g;
    int fingers = 0;
    float clarity = 0;
    for (int mcp : {hand::kIndexMcp, hand::kMiddleMcp, hand::kRingMcp, hand::kPinkyMcp}) {
        const FingerState s = finger(p, mcp);
        fingers += s.stretched ? 1 : 0;
        clarity += s.clarity;
    }
    // The thumb is stretched when its two outer joints are nearly straight and its tip stands
    // away from the hand (farther from the little finger's base than its middle joint is).
    const float thumb_bend = bend(p[hand::kThumbMcp], p[hand::kThumbIp], p[hand::kThumbTip]) +
                             bend(p[hand::kThumbCmc], p[hand::kThumbMcp], p[hand::kThumbIp]) / 2;
    const Point3F pinky = p[hand::kPinkyMcp];
    g.thumb = thumb_bend < kThumbStraight &&
              length(sub(p[hand::kThumbTip], pinky)) > length(sub(p[hand::kThumbIp], pinky));
    // Pointing up: the thumb's direction is mostly upward and its tip is the hand's top.
    const Point3F dir = sub(p[hand::kThumbTip], p[hand::kThumbMcp]);
    const bool topmost = std::all_of(
        p.begin(), p.end(), [&](const Point3F& q) { return q.y >= p[hand::kThumbTip].y - 1e-3f; });
    g.thumb_up = g.thumb && dir.y < 0 && -dir.y > 1.5f * std::fabs(dir.x) && topmost;
    g.fingers = fingers + (g.thumb ? 1 : 0);
    g.confidence = clarity / 4;

    switch (fingers) {
        case 0:
            g.code = g.thumb_up ? kGestureThumbUp : kGestureFist;
            break;
        case 1:
            g.code = kGestureOne;
            break;
        case 2:
            g.code = kGestureVictory;
            break;
        case 3:
            g.code = kGestureThree;
            break;
        default:
            g.code = g.thumb ? kGesturePalm : kGestureFour;
            break;
    }
    return g;
}

float hand_axis_degrees(const std::vector<Point3F>& p) {
    if (p.size() != static_cast<size_t>(hand::kPoints)) return 0;
    const Point3F axis = sub(p[hand::kMiddleMcp], p[hand::kWrist]);
    float degrees = std::atan2(-axis.y, axis.x) * kDegrees;  // y points down in the picture
    if (degrees < 0) degrees += 180.0f;
    return std::min(degrees, 180.0f);
}

}  // namespace tessan::models
