/*
 * Tests ChildProcess across systems. start launches the helper program with arguments, extra
 * environment entries and an optional output file. running and wait then follow the child to its
 * exit code, while kill_now and the destructor end it early. Once wait has collected the exit
 * code, a later wait reports nothing left to wait for.
 */
#include "platform/process.h"

#include <algorithm>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using ProcessTest = PlatformTest;

// Strips every '\r' so output compares the same whether its lines end in LF or CR LF.
std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST_F(ProcessTest, ExitCodesAreSigned) {
    struct Case {
        const char* code;
        int expected;
    } cases[] = {{"0", 0}, {"-1", -1}, {"3", 3}, {"127", 127}};
    for (const auto& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"exit", c.code}));
        EXPECT_TRUE(child.running());
        int code = 12345;
        ASSERT_TRUE(child.wait(10000, &code)) << c.code;
        EXPECT_EQ(code, c.expected) << c.code;
        EXPECT_FALSE(child.running());
        EXPECT_FALSE(child.wait(0, &code)) << "nothing left to wait for";
    }
}

TEST_F(ProcessTest, KilledChildReportsTheSignal) {
    ChildProcess child;
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"sleep"}));
    int code = 0;
    // Neither a zero nor a 20 ms wait returns success while the child still sleeps.
    EXPECT_FALSE(child.wait(0, &code));
    EXPECT_FALSE(child.wait(20, &code));
    EXPECT_TRUE(child.running());
    child.kill_now();
    ASSERT_TRUE(child.wait(10000, &code));
    // A killed child reports 128 plus the signal number, here 9, so 137.
    EXPECT_EQ(code, 128 + 9);
}

TEST_F(ProcessTest, DestructorKillsAndReapsARunningChild) {
    int pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"sleep"}));
        pid = child.pid();
        ASSERT_GT(pid, 0);
    }
    // Leaving the scope ran the destructor, which must both kill and reap, so the pid no longer
    // names a process.
    EXPECT_TRUE(process_is_gone(pid));
}

TEST_F(ProcessTest, OutputFileAndEnvironment) {
    ChildProcess child;
    const std::string out = temp_path("out.txt");
    // The argument mixes quotes, backslash runs, a trailing backslash, spaces and non-ASCII text,
    // so it prints back unchanged only if it is passed through exactly; the two names after it are
    // variables the child prints.
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER,
                            {"print", "hello \"quoted\" \\\\server\\ 视频 spaces\\", "TESSAN_EXTRA",
                             "TESSAN_NAMESPACE"},
                            {"TESSAN_EXTRA=given", "TESSAN_NAMESPACE=replaced"}, out));
    int code = -100;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, 0);
    // Text-mode output on Windows ends its lines with CR LF.
    EXPECT_EQ(without_carriage_returns(read_file(out)),
              "hello \"quoted\" \\\\server\\ 视频 spaces\\\n"
              "TESSAN_EXTRA=given\nTESSAN_NAMESPACE=replaced\n");
}

TEST_F(ProcessTest, MissingProgramDoesNotStart) {
    ChildProcess child;
    // A missing program, an empty path and an output file in a directory that does not exist each
    // make start fail and leave the child not running.
    EXPECT_FALSE(child.start(temp_path("no-such-program"), {}));
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.start("", {}));
    EXPECT_FALSE(child.start(PLATFORM_TEST_HELPER, {"exit", "0"}, {}, temp_path("no-dir/out.txt")));
    EXPECT_FALSE(child.running());
}

}  // namespace
}  // namespace tessan::platform::test
