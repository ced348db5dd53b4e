#include "profile_test.h"

namespace tessan::platform::test {

// Our own reader: an empty value reads as 0, numbers saturate, '#' starts a comment, and a
// section that appears twice is one section.
const ProfileCase kOwnWayCases[5] = {
    {"Gesture", "empty", 0},
    {"Gesture", "huge", 2147483647},
    {"Gesture", "tiny", -2147483647 - 1},
    {"Gesture", "# comment", -3},
    {"Gesture", "late", 9},
};

}  // namespace tessan::platform::test
