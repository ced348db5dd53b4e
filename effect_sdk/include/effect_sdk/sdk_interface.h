// The calls of the effect library (libeffect.so) that the effect engine makes. Every call returns
// a status, 0 for success; handles are opaque. The library renders with the GL entry points that
// the engine hands it through the two load calls, on the thread that renders (the engine's main
// thread); matting and hand detection work on the CPU and may run on other threads.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(TESSAN_EFFECT_BUILD)
#define BEF_SDK_API __attribute__((visibility("default")))
#else
#define BEF_SDK_API
#endif

extern "C" {

typedef int32_t bef_effect_result_t;
typedef void* bef_effect_handle_t;
typedef void* (*bef_effect_lookup_t)(const char* name);

// Status values of the library (anything non-zero is a failure).
enum {
    BEF_RESULT_SUC = 0,
    BEF_RESULT_FAIL = -1,
    BEF_RESULT_FILE_NOT_FIND = -2,
    BEF_RESULT_INVALID_INTERFACE = -3,
    BEF_RESULT_INVALID_HANDLE = -4,
    BEF_RESULT_INVALID_PARAM = -5,
    BEF_RESULT_INVALID_MODEL = -6,
    BEF_RESULT_GL_ERROR = -7,
    BEF_RESULT_NOT_READY = -8,
};

// The alpha plane exchanged with matting: 8-bit samples, row after row, no padding.
struct AlphaPlane {
    uint8_t* alpha;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(AlphaPlane) == 16, "AlphaPlane is pointer, width, height");
static_assert(offsetof(AlphaPlane, width) == 8 && offsetof(AlphaPlane, height) == 12,
              "AlphaPlane layout");

// One detected hand. Box in pixels of the picture given to detection (right and bottom
// exclusive); action is one of the codes below; rot_angle the hand's main axis in degrees (0 to
// 180, 90 = upright); score in 0..1.
struct bef_ai_hand {
    int32_t id;
    int32_t left, top, right, bottom;
    int32_t action;
    float rot_angle;
    float score;
    float action_score;
    int32_t finger_count;
    uint8_t reserved[344 - 40];
};
static_assert(sizeof(bef_ai_hand) == 344, "hand record is 344 bytes");
static_assert(offsetof(bef_ai_hand, left) == 4 && offsetof(bef_ai_hand, top) == 8 &&
                  offsetof(bef_ai_hand, right) == 12 && offsetof(bef_ai_hand, bottom) == 16,
              "box at bytes 4 to 16");
static_assert(offsetof(bef_ai_hand, action) == 20 && offsetof(bef_ai_hand, rot_angle) == 24 &&
                  offsetof(bef_ai_hand, score) == 28,
              "action, angle and score at bytes 20, 24, 28");

#define BEF_MAX_HAND_NUM 2
struct bef_ai_hand_info {
    bef_ai_hand p_hands[BEF_MAX_HAND_NUM];
    int32_t hand_count;
};
static_assert(sizeof(bef_ai_hand_info) == 692, "two hand records and the count");
static_assert(offsetof(bef_ai_hand_info, hand_count) == 688, "hand count at byte 688");

// Hand action codes this library reports.
enum {
    BEF_HAND_ACTION_UNKNOWN = 0,
    BEF_HAND_ACTION_FIST = 3,      // no finger out
    BEF_HAND_ACTION_ONE = 6,       // one finger out
    BEF_HAND_ACTION_VICTORY = 10,  // two fingers out
    BEF_HAND_ACTION_THREE = 16,    // three fingers out
    BEF_HAND_ACTION_FOUR = 17,     // four fingers out
    BEF_HAND_ACTION_PALM = 5,      // open hand, five fingers
};

// Intensity types of bef_effect_ai_set_intensity.
enum {
    BEF_INTENSITY_TYPE_BEAUTY_WHITEN = 1,
    BEF_INTENSITY_TYPE_BEAUTY_SMOOTH = 2,
    BEF_INTENSITY_TYPE_BEAUTY_SHARP = 9,
    BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2 = 12,
};

// GL entry points: the library resolves every GL call it makes through these lookups.
BEF_SDK_API bef_effect_result_t
bef_effect_ai_load_egl_library_with_func(bef_effect_lookup_t lookup);
BEF_SDK_API bef_effect_result_t
bef_effect_ai_load_glesv2_library_with_func(bef_effect_lookup_t lookup);

BEF_SDK_API bef_effect_result_t bef_effect_ai_get_version(char* buffer, int size);

// Face effects (beauty, reshape, colour filter), rendered on the GL context current on the
// calling thread.
BEF_SDK_API bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle);
BEF_SDK_API void bef_effect_ai_destroy(bef_effect_handle_t handle);
BEF_SDK_API bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width,
                                                   int height, const char* model_dir,
                                                   const char* device_name);
BEF_SDK_API bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle,
                                                                int mode, int order_type);
BEF_SDK_API bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle,
                                                               int width, int height);
BEF_SDK_API bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle,
                                                                 const char** node_paths,
                                                                 int count);
BEF_SDK_API bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle,
                                                                   const char* node_path,
                                                                   const char* key, float value);
BEF_SDK_API bef_effect_result_t bef_effect_ai_set_beauty(bef_effect_handle_t handle,
                                                         const char* path);
BEF_SDK_API bef_effect_result_t bef_effect_ai_set_reshape_face(bef_effect_handle_t handle,
                                                               const char* path);
BEF_SDK_API bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle,
                                                                  const char* path);
BEF_SDK_API bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type,
                                                            float value);
BEF_SDK_API bef_effect_result_t
bef_effect_ai_update_reshape_face_intensity(bef_effect_handle_t handle, float eye, float cheek);
BEF_SDK_API bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle,
                                                                unsigned int texture,
                                                                double seconds);
BEF_SDK_API bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle,
                                                              unsigned int input_texture,
                                                              unsigned int output_texture,
                                                              double seconds);

// Hand detection (CPU).
BEF_SDK_API bef_effect_result_t bef_effect_ai_hand_detect_create(bef_effect_handle_t* handle,
                                                                 int mode, int max_hands);
BEF_SDK_API bef_effect_result_t bef_effect_ai_hand_detect_setmodel(bef_effect_handle_t handle,
                                                                   int kind, const char* path);
BEF_SDK_API bef_effect_result_t bef_effect_ai_hand_detect_setparam(bef_effect_handle_t handle,
                                                                   int type, float value);
BEF_SDK_API bef_effect_result_t bef_effect_ai_hand_detect(bef_effect_handle_t handle,
                                                          const uint8_t* image, int pixel_format,
                                                          int width, int height, int stride,
                                                          int orientation, uint64_t detect_config,
                                                          bef_ai_hand_info* result,
                                                          int delay_frames);
BEF_SDK_API void bef_effect_ai_hand_detect_destroy(bef_effect_handle_t handle);

// Portrait matting (CPU).
BEF_SDK_API bef_effect_result_t bef_effect_ai_portrait_matting_create(bef_effect_handle_t* handle);
BEF_SDK_API bef_effect_result_t
bef_effect_ai_portrait_matting_init_model(bef_effect_handle_t handle, int kind, const char* path);
BEF_SDK_API bef_effect_result_t bef_effect_ai_portrait_matting_set_param(bef_effect_handle_t handle,
                                                                         int type, int value);
BEF_SDK_API bef_effect_result_t bef_effect_ai_portrait_get_output_shape(bef_effect_handle_t handle,
                                                                        int width, int height,
                                                                        int* out_width,
                                                                        int* out_height);
BEF_SDK_API bef_effect_result_t bef_effect_ai_portrait_matting_do_detect(
    bef_effect_handle_t handle, const uint8_t* image, int pixel_format, int width, int height,
    int stride, int orientation, bool flip, AlphaPlane* result);
BEF_SDK_API bef_effect_result_t bef_effect_ai_portrait_process_border(bef_effect_handle_t handle,
                                                                      const uint8_t* alpha,
                                                                      int width, int height,
                                                                      AlphaPlane* dest);
BEF_SDK_API void bef_effect_ai_portrait_matting_destroy(bef_effect_handle_t handle);

}  // extern "C"
