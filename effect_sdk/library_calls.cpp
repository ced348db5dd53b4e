// The library-wide calls: the GL entry points the host hands over, and the version.
#include <cstdio>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/gl_api.h"
#include "effect_sdk/sdk_interface.h"

namespace {
// Copied by bef_effect_ai_get_version and cut short to fit the caller's buffer.
constexpr const char* kVersion = "tessan-effect 1.0 (OpenGL ES 3, our own models)";
}

using namespace tessan::effect;

extern "C" {

bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_lookup_t lookup) {
    // When enter reports true, the call fails before any entry point is looked up.
    if (enter("bef_effect_ai_load_egl_library_with_func")) return BEF_RESULT_FAIL;
    // A lookup that egl_load rejects is reported as an invalid interface, not as a generic
    // failure.
    return egl_load(lookup) ? BEF_RESULT_SUC : BEF_RESULT_INVALID_INTERFACE;
}

bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(bef_effect_lookup_t lookup) {
    if (enter("bef_effect_ai_load_glesv2_library_with_func")) return BEF_RESULT_FAIL;
    return gl_load(lookup) ? BEF_RESULT_SUC : BEF_RESULT_INVALID_INTERFACE;
}

bef_effect_result_t bef_effect_ai_get_version(char* buffer, int size) {
    if (enter("bef_effect_ai_get_version")) return BEF_RESULT_FAIL;
    // A zero or negative size is refused rather than converted to a huge size_t.
    if (buffer == nullptr || size <= 0) return BEF_RESULT_INVALID_PARAM;
    // snprintf writes at most size - 1 characters and always terminates, so size 1 yields an empty
    // string.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", kVersion);
    return BEF_RESULT_SUC;
}

}  // extern "C"
