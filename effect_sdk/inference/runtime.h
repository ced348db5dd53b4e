// ONNX Runtime, loaded at run time from the folder of the module that uses it (the program's
// bin/ folder, where the build puts libonnxruntime.so.1), so that a missing runtime costs the
// networks and not the process.
#pragma once
#include <string>

#include "effect_sdk/inference/status.h"

struct OrtApi;

namespace tessan::inference {

// Loads the runtime once per process and makes the C++ API usable. Safe from any thread; every
// later call returns the first call's result (and its text in *why).
Status runtime_load(std::string* why);

// Loads the runtime library at `path` and returns its API table, without touching the process's
// runtime: null with *why on a missing file, a foreign library or one older than our headers.
const OrtApi* runtime_api_from(const std::string& path, std::string* why);

// The file name the runtime has beside the program.
constexpr const char* kRuntimeFileName = "libonnxruntime.so.1";

}  // namespace tessan::inference
