/*
 * Windows keeps the whole 32-bit exit code, so 200 and 70000 come back as given and −2 keeps its
 * sign. The native handle is nonzero while the child can still be waited for, and 0 once wait has
 * collected the code.
 */
#include "fixture.h"
#include "platform/process.h"

namespace tessan::platform::test {
namespace {

using ProcessWindowsTest = PlatformTest;

TEST_F(ProcessWindowsTest, ExitCodeIsThirtyTwoBits) {
    struct Case {
        const char* code;
        int expected;
    } cases[] = {{"200", 200}, {"70000", 70000}, {"-2", -2}};
    for (const auto& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"exit", c.code}));
        EXPECT_NE(child.native_handle(), 0);
        int code = 0;
        ASSERT_TRUE(child.wait(10000, &code));
        EXPECT_EQ(code, c.expected) << c.code;
        EXPECT_EQ(child.native_handle(), 0);
    }
}

}  // namespace
}  // namespace tessan::platform::test
