// First cut: every call answers "not ready" until the effects are in.
#include <cstring>

#include "effect_sdk/sdk_common.h"

extern "C" {
// These two ignore the lookup function and answer 0, while the calls below return
// BEF_RESULT_NOT_READY.
bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_lookup_t) { return 0; }
bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(bef_effect_lookup_t) { return 0; }
bef_effect_result_t bef_effect_ai_get_version(char* b, int n) {
    // At most n - 1 characters are copied, and a null buffer or a size of zero is ignored.
    if (b && n > 0) std::strncpy(b, "tessan-effect 0.1", static_cast<size_t>(n) - 1);
    return 0;
}
// No handle is written, so callers get nothing to pass on to the other calls.
bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t*) { return BEF_RESULT_NOT_READY; }
// This does nothing because create never hands out a handle.
void bef_effect_ai_destroy(bef_effect_handle_t) {}
bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t, int, int, const char*, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t, int, int) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t, int, int) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t, const char**, int) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t, const char*, const char*, float) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_set_beauty(bef_effect_handle_t, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_set_reshape_face(bef_effect_handle_t, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t, int, float) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_update_reshape_face_intensity(bef_effect_handle_t, float, float) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t, unsigned int, double) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t, unsigned int, unsigned int, double) { return BEF_RESULT_NOT_READY; }
// Hand detection refuses creation, model loading, parameters and detection alike, so result is
// never filled.
bef_effect_result_t bef_effect_ai_hand_detect_create(bef_effect_handle_t*, int, int) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_hand_detect_setmodel(bef_effect_handle_t, int, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_hand_detect_setparam(bef_effect_handle_t, int, float) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_hand_detect(bef_effect_handle_t, const uint8_t*, int, int, int, int, int, uint64_t, bef_ai_hand_info*, int) { return BEF_RESULT_NOT_READY; }
void bef_effect_ai_hand_detect_destroy(bef_effect_handle_t) {}
// Portrait matting answers likewise: no shape is written to the out pointers and no alpha plane is
// filled.
bef_effect_result_t bef_effect_ai_portrait_matting_create(bef_effect_handle_t*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_portrait_matting_init_model(bef_effect_handle_t, int, const char*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_portrait_matting_set_param(bef_effect_handle_t, int, int) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_portrait_get_output_shape(bef_effect_handle_t, int, int, int*, int*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_portrait_matting_do_detect(bef_effect_handle_t, const uint8_t*, int, int, int, int, int, bool, AlphaPlane*) { return BEF_RESULT_NOT_READY; }
bef_effect_result_t bef_effect_ai_portrait_process_border(bef_effect_handle_t, const uint8_t*, int, int, AlphaPlane*) { return BEF_RESULT_NOT_READY; }
void bef_effect_ai_portrait_matting_destroy(bef_effect_handle_t) {}
}
