// Hand gestures from the 21 landmarks: which fingers are stretched (from the bend at their
// joints, in 3-D), and where the thumb points. The codes are the library's action codes.
#pragma once
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::models {

enum GestureCode {
    kGestureNone = 0,
    kGestureFist = 3,      // no finger stretched
    kGesturePalm = 5,      // all five
    kGestureOne = 6,       // one finger
    kGestureVictory = 10,  // two fingers
    kGestureThumbUp = 12,  // a fist with the thumb stretched and pointing up
    kGestureThree = 16,    // three fingers
    kGestureFour = 17,     // four fingers, thumb folded
};

struct Gesture {
    GestureCode code = kGestureNone;
    float confidence = 0;  // 0..1: how clearly each finger is stretched or folded
    int fingers = 0;       // stretched fingers, thumb included
    bool thumb = false;
    bool thumb_up = false;
};

// `points`: the 21 hand landmarks in picture pixels (y down).
Gesture classify_gesture(const std::vector<Point3F>& points);

// The hand's main axis (wrist to the middle finger's base) as the library reports it: degrees
// 0..180 measured counter-clockwise from the picture's x axis, 90 for a hand pointing up.
float hand_axis_degrees(const std::vector<Point3F>& points);

}  // namespace tessan::models
