// The device library missing: the host's JavaScript runtime binds a path where no library is,
// and gets the failure as a value, not a crash.
#include <cerrno>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/system/system_fixture.h"

namespace tessan::system_test {
namespace {

using AddonFaults = SystemTest;

TEST_F(AddonFaults, MissingDeviceLibraryAnswers402WithTheSystemError) {
    const std::string node = TESSAN_NODE_PROGRAM;
    const std::string addon = TESSAN_PERISCOPE_NODE;
    if (node.empty() || addon.empty() || !platform::path_exists(addon))
        GTEST_SKIP() << "node or periscope.node is not built";

    const std::string script = path("bind.js");
    write_file(
        script,
        "'use strict';\n"
        "const addon = require(process.env.PERISCOPE_NODE);\n"
        "const result = addon.CheckDLLRuntime('/nonexistent/libLookout.so');\n"
        "process.stdout.write('RESULT ' + JSON.stringify(result) + '\\n');\n"
        "// The host goes on without the device library: every call answers its sentinel.\n"
        "const after = [addon.StartWatchCamera(() => {}), addon.GetAvailableCameraString(),\n"
        "               addon.CheckOpenCamera('cam'), addon.StopWatchCamera()];\n"
        "process.stdout.write('AFTER ' + JSON.stringify(after) + '\\n');\n");
    std::vector<std::string> environment = {"PERISCOPE_NODE=" + addon};
    // An instrumented addon loads into the uninstrumented node only after the sanitizer
    // runtime; node does not free its heap at exit, so leak checking stays off there.
    const std::string preload = TESSAN_SANITIZER_PRELOAD;
    if (!preload.empty()) {
        environment.push_back("LD_PRELOAD=" + preload);
        environment.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    }
    platform::ChildProcess child;
    ASSERT_TRUE(child.start(node, {script}, environment, path("node.txt")));
    int code = -1;
    ASSERT_TRUE(child.wait(60000, &code)) << read_file(path("node.txt"));
    const std::string out = read_file(path("node.txt"));
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(contains(out,
                         "RESULT {\"code\":402,\"msg\":\"LoadLibraryEx Lookout.dll failed.\","
                         "\"lastErr\":" +
                             std::to_string(ENOENT) + "}\n"))
        << out;
    EXPECT_EQ(count_of(out, "LoadLibraryEx Lookout.dll failed ="), 1) << out;
    EXPECT_TRUE(contains(out, "AFTER [false,\"[]\",-2,true]\n")) << out;
}

}  // namespace
}  // namespace tessan::system_test
