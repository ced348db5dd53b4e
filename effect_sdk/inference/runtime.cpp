/*
 * Loads ONNX Runtime by path at run time and installs its API table for the C++ wrapper.
 * runtime_api_from opens the library, looks up OrtGetApiBase and asks for the API version of the
 * headers. runtime_load does this once per process for the file beside the module, keeping the
 * status and text in statics that later calls return.
 */
#include "effect_sdk/inference/runtime.h"

#include <mutex>

#include "effect_sdk/inference/ort_api.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"

namespace tessan::inference {

const OrtApi* runtime_api_from(const std::string& path, std::string* why) {
    int error = 0;
    void* library = platform::library_load(path, &error);
    if (library == nullptr) {
        if (why != nullptr) *why = "cannot load " + path + ": " + platform::library_error();
        return nullptr;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base =
        reinterpret_cast<GetApiBase>(platform::library_symbol(library, "OrtGetApiBase"));
    const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
    // GetApi gives null when the library does not offer this API version, so an older runtime ends
    // up here too.
    const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
        if (why != nullptr) {
            *why = path + (get_base == nullptr
                               ? " is not ONNX Runtime"
                               : " is older than API version " + std::to_string(ORT_API_VERSION));
        }
        // On failure the library is closed again, so a foreign or old library does not stay
        // loaded.
        platform::library_close(library);
        return nullptr;
    }
    // Kept loaded for the process's lifetime: sessions and the environment point into it.
    return api;
}

Status runtime_load(std::string* why) {
    static std::once_flag once;
    static Status status = Status::kRuntimeMissing;
    static std::string text;
    // call_once makes concurrent first callers wait for a single attempt. A failed load is never
    // retried.
    std::call_once(once, [] {
        const std::string path =
            platform::module_dir(reinterpret_cast<const void*>(&runtime_load)) + "/" +
            kRuntimeFileName;
        const OrtApi* api = runtime_api_from(path, &text);
        if (api != nullptr) {
            // Must come before any Ort:: object is made, because the wrapper's calls go through
            // this table.
            Ort::InitApi(api);
            status = Status::kOk;
        }
    });
    // On success text stays empty, so why is cleared. On failure every call gets the same message.
    if (why != nullptr) *why = text;
    return status;
}

}  // namespace tessan::inference
