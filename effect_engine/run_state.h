// What the effect process's threads share with the effect engine: the host's two pipes, the link
// to the engine, the run flags and the release of the receive thread. The process's capture
// record FFmInfo begins with it and adds the camera's FFmpeg objects, which the engine never sees.
// There is no lock: each field is written whole by one thread and polled by the others.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/pipe.h"

struct EffectEngine;

struct RunState {
    // Client ends of "tessan-status" (status messages out, parameter messages in) and
    // "tessan-gesture" (gesture messages out).
    tessan::platform::PipeHandle pipeStatus = tessan::platform::kInvalidPipe;
    tessan::platform::PipeHandle pipeGesture = tessan::platform::kInvalidPipe;
    // Null while the process streams without effects.
    std::atomic<EffectEngine*> effectEngine{nullptr};
    // Non-zero releases the receive thread.
    std::atomic<uint8_t> ready{0};
    // Byte 6 of the last parameter message, sign-extended: bits contract::kFlagRun,
    // contract::kFlagMatting ... (common/host_contract.h).
    std::atomic<int32_t> runFlags{0};
};

// The block the frame loop hands to the matting and gesture threads; they use only `info`.
struct WorkerThreadArgs {
    RunState* info;
    void* alphaFrame;  // the frame loop's W x H gray frame
    uint8_t* alphaView;
};
