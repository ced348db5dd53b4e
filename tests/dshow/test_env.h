// Per-test registry folder and synthetic cameras, so tests can run side by side.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "dshow/strmif.h"

namespace tessan::dshow::test {

// Gives each test a fresh temp folder named after the test plus a random number, and points the
// registry at "registry" inside it, which is not created here, so an empty store can be observed.
class DshowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterized test names contain '/', which would otherwise make a subfolder.
        for (char& c : name)
            if (c == '/') c = '_';
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("tessan-dshow-" + name + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // Mode 0755 lets a process under another uid, as in the read-only registry test, reach the
        // store.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        registry_ = (dir_ / "registry").string();
        setenv("TESSAN_REGISTRY_DIR", registry_.c_str(), 1);
        // Clears declarations a previous test in the process may have set.
        unsetenv("TESSAN_SYNTHETIC_CAMERAS");
        // Each test initializes COM here and uninitializes it in TearDown.
        CoInitialize(nullptr);
    }
    void TearDown() override {
        CoUninitialize();
        unsetenv("TESSAN_SYNTHETIC_CAMERAS");
        std::error_code ec;
        // Make read-only folders writable again so that they can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        // Errors are collected in ec and ignored, so a failed cleanup never fails the test.
        std::filesystem::remove_all(dir_, ec);
    }
    // Overrides the cameras for the current test; TearDown clears them again.
    void set_cameras(const char* cameras) { setenv("TESSAN_SYNTHETIC_CAMERAS", cameras, 1); }

    std::filesystem::path dir_;
    std::string registry_;
};

}  // namespace tessan::dshow::test
