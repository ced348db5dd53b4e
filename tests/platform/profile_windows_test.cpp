#include "profile_test.h"

namespace tessan::platform::test {

// GetPrivateProfileInt: an empty value gives the fallback, numbers wrap at 32 bits, '#' is an
// ordinary character, and only the first section of a name is read.
const ProfileCase kOwnWayCases[5] = {
    {"Gesture", "empty", -3},    {"Gesture", "huge", 276447231}, {"Gesture", "tiny", -276447231},
    {"Gesture", "# comment", 5}, {"Gesture", "late", -3},
};

}  // namespace tessan::platform::test
