// Each test gets its own namespace and temporary folder so that parallel runs never meet.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace tessan::platform::test {

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A file path inside this test's private folder.
    std::string temp_path(const std::string& leaf) const;
    void write_file(const std::string& path, const std::string& content) const;
    std::string read_file(const std::string& path) const;

    std::string dir_;
    std::string namespace_;
};

// What differs between the systems, in fixture_posix.cpp and fixture_windows.cpp.

// A library every system has, a part of its file name, and a function in it that computes cos.
struct SystemLibrary {
    const char* name;
    const char* stem;
    const char* cosine;
};
extern const SystemLibrary kSystemLibrary;

// A number that stays the same while this process closes every handle it opens: the count of
// its open file descriptors (POSIX) or handles (Windows); under Wine, whose count is always 0,
// the slot the next handle takes, which moves on when handles leak.
int open_handles_mark();
// Whether another open of `path` could take the file lock right now.
bool lock_is_free(const std::string& path);
// Whether the process with this id has ended and been reaped.
bool process_is_gone(int pid);

}  // namespace tessan::platform::test
