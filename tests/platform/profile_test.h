// Profile cases whose answer differs between the systems, defined beside each system's tests.
#pragma once

namespace tessan::platform::test {

struct ProfileCase {
    const char* section;
    const char* key;
    int expected;
};
extern const ProfileCase kOwnWayCases[5];

}  // namespace tessan::platform::test
