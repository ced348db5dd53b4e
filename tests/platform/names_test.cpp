/*
 * Checks the portable part of names.h: namespaced prefixes an object name with TESSAN_NAMESPACE
 * and a dot, set_env and get_env treat empty values as unset, host_port reads TESSAN_HOST_PORT,
 * and the log folders nest and end with the separator.
 */
#include "platform/names.h"

#include "fixture.h"
#include "platform/paths.h"

namespace tessan::platform::test {
namespace {

using NamesTest = PlatformTest;

TEST_F(NamesTest, NamespaceAppliesToEveryName) {
    set_env("TESSAN_NAMESPACE", "NS");
    EXPECT_EQ(namespaced("tessan-camera"), "NS.tessan-camera");
    for (const std::string& name :
         {pipe_socket_path("tessan-status"), shm_object_name("tessan-camera"),
          window_socket_name("invisible-for-captrue")}) {
        // The exact form of each name differs per system, so only the prefix is checked here.
        EXPECT_NE(name.find("NS."), std::string::npos) << name;
    }
    set_env("TESSAN_NAMESPACE", nullptr);
    EXPECT_EQ(namespaced("tessan-camera"), "tessan-camera");
    EXPECT_EQ(shm_object_name("tessan-alpha").find("NS."), std::string::npos);
}

TEST_F(NamesTest, EnvironmentIsSetReadAndRemoved) {
    EXPECT_TRUE(set_env("TESSAN_EXTRA", "Tessan视频"));
    EXPECT_EQ(get_env("TESSAN_EXTRA"), "Tessan视频");
    EXPECT_TRUE(set_env("TESSAN_EXTRA", ""));
    EXPECT_EQ(get_env("TESSAN_EXTRA", "fallback"), "fallback") << "empty reads as unset";
    EXPECT_TRUE(set_env("TESSAN_EXTRA", nullptr));
    EXPECT_EQ(get_env("TESSAN_EXTRA", "fallback"), "fallback");
    // A null name gives the fallback, and an empty name cannot be set.
    EXPECT_EQ(get_env(nullptr, "fallback"), "fallback");
    EXPECT_FALSE(set_env("", "x"));
}

TEST_F(NamesTest, HostPortOverrideAndMalformedValues) {
    struct Case {
        const char* value;
        uint16_t port;
    } cases[] = {{nullptr, 61500}, {"", 61500},     {"40000", 40000}, {"0", 61500},
                 {"70000", 61500}, {"12ab", 61500}, {"-5", 61500},    {"65535", 65535}};
    for (const auto& c : cases) {
        set_env("TESSAN_HOST_PORT", c.value);
        EXPECT_EQ(host_port(), c.port) << (c.value ? c.value : "(unset)");
    }
    set_env("TESSAN_HOST_PORT", nullptr);
}

TEST_F(NamesTest, LogFoldersEndWithTheSeparator) {
    const std::string folder = log_folder();
    const std::string fallback = log_fallback_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), path_separator());
    EXPECT_EQ(fallback.back(), path_separator());
    // The log folder must be the fallback folder followed by TessanVideo and a separator.
    EXPECT_EQ(folder.compare(0, fallback.size(), fallback), 0) << "the fallback is its parent";
    EXPECT_EQ(folder.substr(fallback.size()), std::string("TessanVideo") + path_separator());
}

}  // namespace
}  // namespace tessan::platform::test
