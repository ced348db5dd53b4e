// TessanProcess: started by the host with the camera, the application path, the picture height
// and an initial parameter message; streams the camera into the host's shared memory until the
// host stops it. The exit code is the frame loop's result (-1 for start-up or camera failures).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "common/logger.h"
#include "effect_engine/engine_api.h"
#include "effect_process/camera_discovery.h"
#include "effect_process/camera_open.h"
#include "effect_process/command_line.h"
#include "effect_process/ffm_info.h"
#include "effect_process/frame_loop.h"
#include "effect_process/pipe_channel.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace {

// Process-wide: the application path (printed at start, read nowhere else), the capture record
// shared by every thread, and the receive thread, which is never joined.
std::u16string* app_path = nullptr;
FFmInfo* capture = nullptr;
tessan::platform::Thread* receive_thread = nullptr;

void log_main(int level, const char* message, unsigned line) {
    tessan::log_write(level, message, line, "main");
}

}  // namespace

int main(int argc, char** argv) {
    // Console lines are read by whoever captures them; keep them whole and in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    log_main(0, "========================Into TessanProcess.exe========================", __LINE__);
    if (argc > 2) app_path = new std::u16string(tessan::platform::utf8_to_utf16(argv[2]));
    std::printf("util_app_path => %s \n",
                app_path ? tessan::platform::utf16_to_utf8(*app_path).c_str() : "(null)");

    std::vector<CameraEntry> cameras;
    enumerate_cameras(cameras);

    capture = new FFmInfo();
    if (argc > 1) {
        capture->deviceSpec = argv[1];
    } else {
        log_main(2, "Missing Parameter  Developer Use !", __LINE__);
        if (!cameras.empty()) {
            const std::string url = "video=" + camera_entry_name(cameras[0]);
            char* copy = new char[url.size() + 1];
            std::memcpy(copy, url.c_str(), url.size() + 1);
            capture->deviceSpec = copy;
        }
    }
    capture->outHeight = argc > 3 ? requested_height(argv[3]) : 480;
    capture->runFlags.store(tessan::contract::kFlagRun);

    if (ffm_find_camera(capture) != 0) {
        log_main(2, "ffm_find_camera error", __LINE__);
        std::printf("ffm_find_camera error \n");
        return -1;
    }

    EffectEngine* engine = effect_engine_new();
    const int status =
        engine ? byted_create_handle(engine, ffm_output_width(capture), ffm_output_height(capture))
               : -1;
    if (status != 0) {
        std::printf("byted_create_handle = %d \n", status);
        log_main(2, "byted_create_handle fail!", __LINE__);
        effect_engine_free(engine);
        capture->effectEngine.store(nullptr);
        capture->runFlags.store(tessan::contract::kFlagRun);
    } else {
        capture->effectEngine.store(engine);
        if (argc > 4) {
            uint8_t values[kMaxParameterValues] = {0};
            const int count = split_parameter_values(argv[4], values);
            // Only a whole message of 32 values is applied; a longer list never claims more
            // bytes than were stored.
            setEffectParameters(capture, values,
                                count < kMaxParameterValues ? count : kMaxParameterValues);
        }
    }

    receive_thread = new tessan::platform::Thread();
    if (receive_thread->start(ReceiveThreadFunction, capture)) {
        // Nobody waits for it: it ends with the pipe or with the process.
        receive_thread->detach();
    } else {
        std::printf("Could not start the receive thread.\n");
    }

    const int result = ffm_send_camera_frame(capture);
    log_main(0,
             "========================Leave TessanProcess.exe========================", __LINE__);
    cameras.clear();
    cameras.shrink_to_fit();
    // The worker threads are still running and may be inside the effect library. Returning from
    // main would destroy every module's static objects under them; the process ends here
    // instead, with its console output written out.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
