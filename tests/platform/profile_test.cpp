/*
 * Tests profile_get_int against one INI text that every case reads, covering lookups by section
 * and key, value parsing and the fallback for anything missing. The cases every system settles the
 * same way are listed here. kOwnWayCases comes from each system's own test file and holds the
 * answers that differ.
 */
#include "platform/profile.h"

#include "fixture.h"
#include "profile_test.h"

namespace tessan::platform::test {
namespace {

using ProfileTest = PlatformTest;

// The profile file every case reads: what the systems agree on, and what they do each their own
// way (profile_posix_test.cpp and profile_windows_test.cpp).
const char* const kGestureIni =
    "\xEF\xBB\xBF; gesture settings\r\n"
    "[Other]\r\n"
    "gestureScore=11\r\n"
    "\r\n"
    "  [ Gesture ]  \r\n"
    "  GestureScore  =  70  \r\n"
    "negative=-15\n"
    "plus=+8\n"
    "trailing=42abc\n"
    "word=high\n"
    "empty=\n"
    "quoted=\"33\"\n"
    "huge=99999999999999\n"
    "tiny=-99999999999999\n"
    "nokey\n"
    "# comment=5\n"
    "[gesture]\n"
    "late=9\n";

// Section and key names match regardless of case or surrounding spaces, and a sign and leading
// digits are read with the rest ignored. A non-number gives 0 and quotes around a number are
// dropped. A missing section, a missing key or a line without '=' gives the fallback −3.
TEST_F(ProfileTest, ReadsIntegersLikeTheProfileApi) {
    const std::string file = temp_path("gesture.ini");
    write_file(file, kGestureIni);
    struct Case {
        const char* section;
        const char* key;
        int expected;
    } cases[] = {
        {"Gesture", "gestureScore", 70}, {"GESTURE", "GESTURESCORE", 70},
        {"Other", "gestureScore", 11},   {"Gesture", "negative", -15},
        {"Gesture", "plus", 8},          {"Gesture", "trailing", 42},
        {"Gesture", "word", 0},          {"Gesture", "quoted", 33},
        {"Gesture", "missing", -3},      {"Missing", "gestureScore", -3},
        {"Gesture", "nokey", -3},
    };
    for (const auto& c : cases) {
        // Each key is looked up only in its own section, so gestureScore is 11 under Other and 70
        // under Gesture.
        EXPECT_EQ(profile_get_int(file, c.section, c.key, -3), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, WhatEachSystemDoesItsOwnWay) {
    const std::string file = temp_path("gesture.ini");
    write_file(file, kGestureIni);
    for (const auto& c : kOwnWayCases) {
        EXPECT_EQ(profile_get_int(file, c.section, c.key, -3), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, MissingFileGivesTheFallback) {
    EXPECT_EQ(profile_get_int(temp_path("none.ini"), "Gesture", "gestureScore", 0), 0);
    EXPECT_EQ(profile_get_int(temp_path("none.ini"), "Gesture", "gestureScore", 12), 12);
    EXPECT_EQ(profile_get_int("", "Gesture", "gestureScore", 5), 5);
    // Passing the temp directory itself, which cannot be read as a file, also gives the fallback.
    EXPECT_EQ(profile_get_int(dir_, "Gesture", "gestureScore", 6), 6) << "a directory";
}

}  // namespace
}  // namespace tessan::platform::test
