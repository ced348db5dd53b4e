#include "platform/names.h"

#include <stdlib.h>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using NamesTest = PlatformTest;

TEST_F(NamesTest, NamespaceAppliesToPipesSectionsAndWindows) {
    setenv("TESSAN_NAMESPACE", "NS", 1);
    setenv("TESSAN_RUNTIME_DIR", "/run/x/", 1);
    EXPECT_EQ(namespaced("tessan-camera"), "NS.tessan-camera");
    EXPECT_EQ(pipe_socket_path("tessan-status"), "/run/x/NS.tessan-status");
    EXPECT_EQ(shm_object_name("tessan-camera"), "/NS.tessan-camera");
    EXPECT_EQ(window_socket_name("invisible-for-captrue"),
              "tessan-window/NS.invisible-for-captrue");

    unsetenv("TESSAN_NAMESPACE");
    EXPECT_EQ(namespaced("tessan-camera"), "tessan-camera");
    EXPECT_EQ(shm_object_name("tessan-alpha"), "/tessan-alpha");
    EXPECT_EQ(window_socket_name("Tessan视频-内容"), "tessan-window/Tessan视频-内容");
}

TEST_F(NamesTest, RuntimeDirFallsBackToXdgThenTmp) {
    setenv("TESSAN_RUNTIME_DIR", "", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(runtime_dir(), "/run/user/77");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TESSAN_RUNTIME_DIR");
    EXPECT_EQ(runtime_dir(), "/tmp");
    EXPECT_EQ(get_env("TESSAN_RUNTIME_DIR", "fallback"), "fallback");
}

TEST_F(NamesTest, RegistryDirDefaultsUnderHome) {
    unsetenv("TESSAN_REGISTRY_DIR");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(registry_dir(), "/home/someone/.local/share/tessan/registry");
    setenv("TESSAN_REGISTRY_DIR", "/var/reg", 1);
    EXPECT_EQ(registry_dir(), "/var/reg");
}

TEST_F(NamesTest, HostPortOverrideAndMalformedValues) {
    struct Case {
        const char* value;
        uint16_t port;
    } cases[] = {{nullptr, 61500}, {"", 61500},     {"40000", 40000}, {"0", 61500},
                 {"70000", 61500}, {"12ab", 61500}, {"-5", 61500},    {"65535", 65535}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("TESSAN_HOST_PORT", c.value, 1);
        } else {
            unsetenv("TESSAN_HOST_PORT");
        }
        EXPECT_EQ(host_port(), c.port) << (c.value ? c.value : "(unset)");
    }
    unsetenv("TESSAN_HOST_PORT");
}

}  // namespace
}  // namespace tessan::platform::test
