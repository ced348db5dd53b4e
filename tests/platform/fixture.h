// Each test gets its own namespace and runtime folder so that parallel runs never meet.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace tessan::platform::test {

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A file path inside this test's private folder.
    std::string temp_path(const std::string& leaf) const { return dir_ + "/" + leaf; }
    void write_file(const std::string& path, const std::string& content) const;
    std::string read_file(const std::string& path) const;

    std::string dir_;
    std::string namespace_;
};

// Number of open file descriptors of this process.
int open_fd_count();

}  // namespace tessan::platform::test
