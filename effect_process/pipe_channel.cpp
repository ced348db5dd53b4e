#include "effect_process/pipe_channel.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/host_contract.h"
#include "common/logger.h"
#include "effect_engine/engine_api.h"
#include "effect_process/ffm_info.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform = tessan::platform;

namespace {

// Pipe names are kept to what a wide-character pipe path of the host's platform holds.
constexpr size_t kMaxPipeNameUnits = 127;
constexpr int kBusyWaitMs = 20000;

constexpr size_t kReadBufferSize = 128;
// Reads this short cannot hold anything worth decoding.
constexpr size_t kIgnoredReadSize = 10;

// After a message that switched matting, the matting thread answers with a status message on
// this same pipe; wait for it (at most 100 x 50 ms) so no read is pending while it writes.
constexpr int kMattingWaitRounds = 100;
constexpr int kMattingWaitStepMs = 50;

std::string bounded_pipe_name(const char* name) {
    std::u16string wide = platform::utf8_to_utf16(name ? name : "");
    if (wide.size() > kMaxPipeNameUnits) wide.resize(kMaxPipeNameUnits);
    return platform::utf16_to_utf8(wide);
}

void apply_message(FFmInfo* info, const uint8_t* bytes, int count) {
    setEffectParameters(info, bytes, count);
    EffectEngine* engine = info->effectEngine.load();
    if (!engine) return;
    for (int round = 0; round < kMattingWaitRounds; ++round) {
        if (!effect_engine_matting_changed(engine)) break;
        platform::sleep_ms(kMattingWaitStepMs);
    }
}

}  // namespace

platform::PipeHandle connect_pipe(const char* name) {
    const std::string pipe_name = bounded_pipe_name(name);
    for (;;) {
        int error = 0;
        platform::PipeHandle pipe = platform::pipe_open(pipe_name, &error);
        if (pipe != platform::kInvalidPipe) return pipe;
        if (error != platform::kErrorPipeBusy) {
            std::printf("Could not open pipe. GLE=%d\n", error);
            return platform::kInvalidPipe;
        }
        if (!platform::pipe_wait_available(pipe_name, kBusyWaitMs)) {
            std::printf("Could not open pipe: 20 second wait timed out.");
            std::fflush(stdout);
            return platform::kInvalidPipe;
        }
    }
}

bool pipe_read(platform::PipeHandle pipe, void* buffer, size_t size, size_t* got, int* error) {
    int code = 0;
    const bool ok = platform::pipe_read(pipe, buffer, size, got, &code);
    if (error) *error = code;
    return ok;
}

int pipe_write(platform::PipeHandle pipe, const void* data, size_t size) {
    int error = 0;
    if (!platform::pipe_write(pipe, data, size, &error)) {
        std::printf("WriteFile to pipe failed. GLE=%d\n", error);
        return -1;
    }
    return 0;
}

int ReceiveThreadFunction(void* arg) {
    FFmInfo* info = static_cast<FFmInfo*>(arg);
    if (!info) return 0;
    if (!info->effectEngine.load()) info->ready.store(1);
    // The matting thread releases the gate once it has answered (or found matting off), so the
    // first read never races its first status message.
    while (info->ready.load() == 0) platform::sleep_ms(1);

    uint8_t buffer[kReadBufferSize];
    for (;;) {
        size_t got = 0;
        int error = 0;
        if (!pipe_read(info->pipeStatus, buffer, sizeof buffer, &got, &error) &&
            error != platform::kErrorMoreData) {
            tessan::log_write(2, "ReadFile pipe failed.", __LINE__, "ReceiveThreadFunction");
            info->runFlags.store(0);
            std::printf("ReadFile pipe failed. GLE=%d\n", error);
            std::fflush(stdout);
            return 0;
        }
        if (got <= kIgnoredReadSize) continue;
        // A host that writes several messages back to back may have them arrive in one read:
        // each whole message is applied in turn. Any other length is handed over as it came,
        // and the decoder drops it.
        if (got % tessan::contract::kPipeMessageSize == 0) {
            for (size_t at = 0; at < got; at += tessan::contract::kPipeMessageSize) {
                apply_message(info, buffer + at,
                              static_cast<int>(tessan::contract::kPipeMessageSize));
            }
        } else {
            apply_message(info, buffer, static_cast<int>(got));
        }
    }
}
