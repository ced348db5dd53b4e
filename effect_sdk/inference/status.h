// Outcome of loading or running a network. The effect library turns these into its BEF_RESULT_*
// codes (not found -2, malformed -6, the rest -1).
#pragma once

namespace tessan::inference {

enum class Status {
    kOk = 0,
    kNotFound,        // the model file does not exist or cannot be opened
    kMalformed,       // not a model pack, no such entry, not a network, or the wrong shapes
    kRuntimeMissing,  // ONNX Runtime could not be loaded
    kFailed,          // the runtime failed to create a session or to run it
};

const char* status_name(Status status);

}  // namespace tessan::inference
