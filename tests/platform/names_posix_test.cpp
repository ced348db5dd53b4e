/*
 * Checks the POSIX object names: pipes are socket files under the runtime folder, shared memory
 * names start with a slash, window names sit under tessan-window/, and each gets the namespace
 * prefix while TESSAN_NAMESPACE is set.
 */
#include "fixture.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace tessan::platform::test {
namespace {

using NamesPosixTest = PlatformTest;

TEST_F(NamesPosixTest, ObjectsAreSocketsAndSharedMemory) {
    set_env("TESSAN_NAMESPACE", "NS");
    // The trailing slash here must not be doubled in the joined socket path.
    set_env("TESSAN_RUNTIME_DIR", "/run/x/");
    EXPECT_EQ(pipe_socket_path("tessan-status"), "/run/x/NS.tessan-status");
    EXPECT_EQ(shm_object_name("tessan-camera"), "/NS.tessan-camera");
    EXPECT_EQ(window_socket_name("invisible-for-captrue"),
              "tessan-window/NS.invisible-for-captrue");
    set_env("TESSAN_NAMESPACE", nullptr);
    EXPECT_EQ(shm_object_name("tessan-alpha"), "/tessan-alpha");
    EXPECT_EQ(window_socket_name("Tessan视频-内容"), "tessan-window/Tessan视频-内容");
}

TEST_F(NamesPosixTest, RuntimeDirFallsBackToXdgThenTmp) {
    // An empty TESSAN_RUNTIME_DIR counts as unset, so XDG_RUNTIME_DIR is used; with neither set,
    // /tmp is used.
    set_env("TESSAN_RUNTIME_DIR", "");
    set_env("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(runtime_dir(), "/run/user/77");
    set_env("XDG_RUNTIME_DIR", nullptr);
    set_env("TESSAN_RUNTIME_DIR", nullptr);
    EXPECT_EQ(runtime_dir(), "/tmp");
    EXPECT_EQ(get_env("TESSAN_RUNTIME_DIR", "fallback"), "fallback");
}

TEST_F(NamesPosixTest, RegistryDirDefaultsUnderHome) {
    set_env("TESSAN_REGISTRY_DIR", nullptr);
    // Without TESSAN_REGISTRY_DIR the registry folder is built from HOME, and once the override is
    // set it wins.
    set_env("HOME", "/home/someone");
    EXPECT_EQ(registry_dir(), "/home/someone/.local/share/tessan/registry");
    set_env("TESSAN_REGISTRY_DIR", "/var/reg");
    EXPECT_EQ(registry_dir(), "/var/reg");
}

TEST_F(NamesPosixTest, LogFolders) {
    EXPECT_EQ(path_separator(), '/');
    EXPECT_EQ(log_folder(), "/var/tmp/TessanVideo/");
    EXPECT_EQ(log_fallback_folder(), "/var/tmp/");
}

}  // namespace
}  // namespace tessan::platform::test
