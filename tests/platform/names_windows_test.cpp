#include "fixture.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace tessan::platform::test {
namespace {

using NamesWindowsTest = PlatformTest;

TEST_F(NamesWindowsTest, ObjectsCarryTheirOwnNames) {
    set_env("TESSAN_NAMESPACE", "NS");
    EXPECT_EQ(pipe_socket_path("tessan-status"), "\\\\?\\pipe\\NS.tessan-status");
    EXPECT_EQ(shm_object_name("tessan-camera"), "NS.tessan-camera");
    EXPECT_EQ(window_socket_name("invisible-for-captrue"), "NS.invisible-for-captrue");
    set_env("TESSAN_NAMESPACE", nullptr);
    EXPECT_EQ(pipe_socket_path("tessan-gesture"), "\\\\?\\pipe\\tessan-gesture");
    EXPECT_EQ(shm_object_name("tessan-alpha"), "tessan-alpha");
    EXPECT_EQ(window_socket_name("Tessan视频-内容"), "Tessan视频-内容");
}

TEST_F(NamesWindowsTest, RuntimeAndRegistryFolders) {
    set_env("TESSAN_RUNTIME_DIR", "C:\\run\\x\\");
    // A trailing backslash is dropped from the runtime folder.
    EXPECT_EQ(runtime_dir(), "C:\\run\\x");
    set_env("TESSAN_RUNTIME_DIR", nullptr);
    // Without the override, runtime_dir still names a folder that exists.
    EXPECT_TRUE(is_directory(runtime_dir())) << runtime_dir();
    set_env("TESSAN_REGISTRY_DIR", nullptr);
    // LOCALAPPDATA is saved and put back at the end, since TearDown resets only the TESSAN_
    // variables.
    const std::string local = get_env("LOCALAPPDATA");
    set_env("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local");
    // The default registry folder is LOCALAPPDATA followed by tessan\registry.
    EXPECT_EQ(registry_dir(), "C:\\Users\\someone\\AppData\\Local\\tessan\\registry");
    set_env("TESSAN_REGISTRY_DIR", "D:\\reg");
    EXPECT_EQ(registry_dir(), "D:\\reg");
    set_env("LOCALAPPDATA", local.c_str());
}

TEST_F(NamesWindowsTest, LogFolders) {
    EXPECT_EQ(path_separator(), '\\');
    // The log folders are fixed under the public documents folder.
    EXPECT_EQ(log_folder(), "C:\\Users\\Public\\Documents\\TessanVideo\\");
    EXPECT_EQ(log_fallback_folder(), "C:\\Users\\Public\\Documents\\");
    EXPECT_TRUE(is_directory(log_fallback_folder())) << "every Windows system has it";
}

}  // namespace
}  // namespace tessan::platform::test
