/*
 * On POSIX only the low byte of the exit status reaches the parent, and it reads as signed: 200
 * comes back as 200 − 256 = −56.
 */
#include "fixture.h"
#include "platform/process.h"

namespace tessan::platform::test {
namespace {

using ProcessPosixTest = PlatformTest;

TEST_F(ProcessPosixTest, ExitStatusIsOneSignedByte) {
    ChildProcess child;
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"exit", "200"}));
    int code = 0;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, -56);
}

}  // namespace
}  // namespace tessan::platform::test
