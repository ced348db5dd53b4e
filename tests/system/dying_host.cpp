// A host that holds the effect process's pipes and sections and is then killed from outside
// while the process streams. It reports on standard output, one line at a time:
//   ready                 the pipes listen and the sections exist
//   connected             the process has connected both pipes
//   status <description>  each status message
// It never ends on its own before the time limit (so that killing it is what ends it).
//
//   system_dying_host [LIMIT_SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/host_contract.h"
#include "platform/thread.h"
#include "tools/host/host_pipes.h"
#include "tools/host/host_sections.h"

using namespace tessan;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int limit_ms = (argc > 1 ? std::atoi(argv[1]) : 60) * 1000;
    host::HostPipe status(contract::kStatusPipe);
    host::HostPipe gesture(contract::kGesturePipe);
    host::HostSection camera(contract::kCameraSection);
    host::HostSection alpha(contract::kAlphaSection);
    std::string error;
    if (!status.create(&error) || !gesture.create(&error) ||
        !camera.create(host::kCameraSectionSize, &error) ||
        !alpha.create(host::kAlphaSectionSize, &error)) {
        say("error " + error);
        return 2;
    }
    say("ready");

    const int64_t deadline = platform::now_ms() + limit_ms;
    while (!(status.connected() && gesture.connected())) {
        if (platform::now_ms() >= deadline) {
            say("error nobody connected");
            return 3;
        }
        status.accept(20);
        gesture.accept(20);
    }
    say("connected");
    status.start_reader(
        [](const contract::PipeMessage& message) { say("status " + host::describe_status(message)); });
    gesture.start_reader([](const contract::PipeMessage&) {});

    while (platform::now_ms() < deadline) platform::sleep_ms(50);
    say("error still alive at the time limit");
    return 4;
}
