// A host that holds the effect process's pipes and sections and is then killed from outside
// while the process streams. It reports on standard output, one line at a time:
//   ready                 the pipes listen and the sections exist
//   connected             the process has connected both pipes
//   sent                  with --matting: a parameter message that switches matting on was sent
//   status <description>  each status message
// It never ends on its own before the time limit (so that killing it is what ends it).
//
//   system_dying_host [--matting] [LIMIT_SECONDS]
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
    bool matting = false;
    int limit_ms = 60000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--matting") {
            matting = true;
        } else {
            limit_ms = std::atoi(argv[i]) * 1000;
        }
    }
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
    status.start_reader([](const contract::PipeMessage& message) {
        say("status " + host::describe_status(message));
    });
    gesture.start_reader([](const contract::PipeMessage&) {});
    if (matting) {
        // Once the process streams (the converter's alpha of 255 arrived in the picture), so
        // that the test kills this host right after the message. The process answers with a status
        // message, which may meet the pipe already broken.
        contract::ParameterMessage parameters;
        parameters.flags = contract::kFlagRun | contract::kFlagMatting;
        const contract::PipeMessage message = contract::encode_parameters(parameters);
        while (camera.data()[3] != 255 && platform::now_ms() < deadline) platform::sleep_ms(5);
        if (!status.write(message.data(), message.size())) say("error cannot send");
        say("sent");
    }

    while (platform::now_ms() < deadline) platform::sleep_ms(50);
    say("error still alive at the time limit");
    return 4;
}
