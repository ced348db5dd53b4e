// The ONNX Runtime C++ API as this folder includes it: with no link-time dependency on the
// runtime (runtime.cpp hands the API table over once it has loaded the library).
#pragma once
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT
