// The C calls of the face effect handle: arguments checked, the handle's lock taken, then the
// record changed (face_effect.h) or the GL work done (face_render.cpp).
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/face_effect.h"
#include "effect_sdk/sdk_common.h"

namespace tessan::effect {
namespace {

// The handle is the FaceEffect pointer that bef_effect_ai_create hands out; the callers below test
// it only for null before using it.
FaceEffect* as_face(bef_effect_handle_t handle) {
    return static_cast<FaceEffect*>(handle);
}

// NaN and infinities become 0 rather than a bound: 1.7 gives 1, -0.2 gives 0, and an infinite
// value gives 0.
float clamp01(float v) {
    return std::isfinite(v) ? std::min(1.f, std::max(0.f, v)) : 0.f;
}
// The same for the signed reshape strengths: -3 gives -1, 0.4 stays 0.4, and NaN gives 0.
float clamp11(float v) {
    return std::isfinite(v) ? std::min(1.f, std::max(-1.f, v)) : 0.f;
}

// The material switches (beauty, reshape, filter): the call is recorded, the handle and the path
// checked, the lock taken; an empty path switches the effect off, any other is a material folder
// that `load` reads into the record, switching the effect on when it loads. A material that does
// not load leaves the effect as it was.
template <typename Load>
bef_effect_result_t switch_material(const char* call, bef_effect_handle_t handle, const char* path,
                                    bool FaceEffect::*on, Load load) {
    // The hook runs before any check, so a forced failure is reported even for a null handle or a
    // null path.
    if (enter(call, quoted(path))) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    // The lock is held across the load, and the render calls take the same mutex, so they never
    // run while a material is being read in.
    std::lock_guard<std::mutex> lock(fx->mutex);
    // An empty path never touches the file system. It clears only the switch, so the material
    // already loaded into the record stays there.
    if (path[0] == '\0') {
        fx->*on = false;
        return BEF_RESULT_SUC;
    }
    // A non-zero load status becomes the call's result, and the switch keeps its old value.
    const int status = load(fx, path);
    if (status != 0) return status;
    fx->*on = true;
    return BEF_RESULT_SUC;
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

// If the hook fails the call, *handle is left untouched. Otherwise a fresh record with default
// fields is stored there, and bef_effect_ai_destroy deletes it.
bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle) {
    if (enter("bef_effect_ai_create")) return BEF_RESULT_FAIL;
    if (handle == nullptr) return BEF_RESULT_INVALID_PARAM;
    *handle = new FaceEffect();
    return BEF_RESULT_SUC;
}

// There is no status to return, so the hook only records the call. A null handle is ignored.
// release_gl is given the record, so it runs before the delete.
void bef_effect_ai_destroy(bef_effect_handle_t handle) {
    record("bef_effect_ai_destroy");
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return;
    release_gl(fx);
    delete fx;
}

bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width, int height,
                                       const char* model_dir, const char* device_name) {
    if (enter("bef_effect_ai_init", std::to_string(width) + " " + std::to_string(height) + " " +
                                        quoted(model_dir) + " " + quoted(device_name))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Each side must be 1 to 8192, the same range bef_effect_ai_set_width_height uses. device_name
    // goes into the call record only and is checked nowhere.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || model_dir == nullptr) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(fx->mutex);
    // Steps run in order: folder exists, face finder loads, GL context usable, programs built. The
    // first one that fails returns its code, and initialized stays as it was.
    if (!is_directory(model_dir)) return BEF_RESULT_FILE_NOT_FIND;
    const int status = load_face_finder(model_dir, &fx->finder);
    if (status != 0) return status;
    if (!gl_ready()) return BEF_RESULT_INVALID_INTERFACE;
    // The programs are built once. A non-zero down program id means they exist, so a second init
    // reuses them.
    if (fx->down.id == 0 && !build_programs(fx)) return BEF_RESULT_GL_ERROR;
    // The size is stored only after every step has passed, so a failed init keeps the earlier
    // size.
    fx->width = width;
    fx->height = height;
    fx->initialized = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode,
                                                    int order_type) {
    if (enter("bef_effect_ai_composer_set_mode",
              std::to_string(mode) + " " + std::to_string(order_type))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // mode and order_type each accept only 0 or 1. Any other value fails before the lock and
    // changes nothing. Init is not required first.
    if (mode < 0 || mode > 1 || order_type < 0 || order_type > 1) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    fx->mode = mode;
    fx->order = order_type;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width,
                                                   int height) {
    if (enter("bef_effect_ai_set_width_height",
              std::to_string(width) + " " + std::to_string(height))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Init is not required first. Clearing face.found drops a face position that was found at the
    // old size.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    fx->width = width;
    fx->height = height;
    fx->face.found = false;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle,
                                                     const char** node_paths, int count) {
    std::string args = std::to_string(count);
    // The call record lists at most the first 16 paths, and none for a null array or a count of 0
    // or less. The range check on count only comes after the hook.
    for (int i = 0; node_paths != nullptr && i < count && i < 16; ++i) {
        args += " " + quoted(node_paths[i]);
    }
    if (enter("bef_effect_ai_composer_set_nodes", args)) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (node_paths == nullptr || count < 0 || count > 16) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    // Node files are read only after a successful init.
    if (!fx->initialized) return BEF_RESULT_NOT_READY;
    // Both paths are gathered in locals and stored only when every node loads as beauty or
    // reshape, so one bad node leaves the previous pair in place. For a repeated kind the last
    // path wins, and a kind not listed becomes empty.
    std::string beauty, reshape;
    for (int i = 0; i < count; ++i) {
        std::string effect;
        const int status = load_composer_node(node_paths[i], &effect);
        if (status != 0) return status;
        if (effect == "beauty") {
            beauty = node_paths[i];
        } else if (effect == "reshape") {
            reshape = node_paths[i];
        } else {
            return BEF_RESULT_INVALID_MODEL;
        }
    }
    fx->beautyNode = beauty;
    fx->reshapeNode = reshape;
    // nodesSet gates bef_effect_ai_process_texture. A count of 0 still sets it, with both nodes
    // empty.
    fx->nodesSet = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle,
                                                       const char* node_path, const char* key,
                                                       float value) {
    if (enter("bef_effect_ai_composer_update_node",
              quoted(node_path) + " " + quoted(key) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (node_path == nullptr || key == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    const std::string node(node_path), k(key);
    // A node matches only as the exact string stored by set_nodes. An empty stored node never
    // matches, not even an empty node_path.
    if (!fx->beautyNode.empty() && node == fx->beautyNode) {
        // These are the same fields bef_effect_ai_set_intensity writes, so whichever call comes
        // last wins.
        if (k == "smooth") {
            fx->smooth = clamp01(value);
        } else if (k == "whiten") {
            fx->whiten = clamp01(value);
        } else if (k == "sharp") {
            fx->sharp = clamp01(value);
        } else {
            return BEF_RESULT_INVALID_PARAM;
        }
        return BEF_RESULT_SUC;
    }
    if (!fx->reshapeNode.empty() && node == fx->reshapeNode) {
        // Overall writes cheek and Eye writes eye, the same fields
        // bef_effect_ai_update_reshape_face_intensity sets.
        if (k == "Internal_Deform_Overall") {
            fx->cheek = clamp11(value);
        } else if (k == "Internal_Deform_Eye") {
            fx->eye = clamp11(value);
        } else {
            return BEF_RESULT_INVALID_PARAM;
        }
        return BEF_RESULT_SUC;
    }
    // A node_path that is neither stored node fails here, just as an unknown key does above.
    return BEF_RESULT_INVALID_PARAM;
}

bef_effect_result_t bef_effect_ai_set_beauty(bef_effect_handle_t handle, const char* path) {
    return switch_material("bef_effect_ai_set_beauty", handle, path, &FaceEffect::beautyOn,
                           [](FaceEffect* fx, const char* folder) {
                               // The empty-path case clears beautyOn only; whatever sits in
                               // fx->beauty is kept.
                               return load_beauty_material(folder, &fx->beauty);
                           });
}

bef_effect_result_t bef_effect_ai_set_reshape_face(bef_effect_handle_t handle, const char* path) {
    return switch_material("bef_effect_ai_set_reshape_face", handle, path, &FaceEffect::reshapeOn,
                           [](FaceEffect* fx, const char* folder) {
                               return load_reshape_material(folder, &fx->reshape);
                           });
}

bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle,
                                                      const char* path) {
    return switch_material("bef_effect_ai_set_color_filter_v2", handle, path, &FaceEffect::filterOn,
                           [](FaceEffect* fx, const char* folder) {
                               // The flag is set under the same lock as the table load, so a
                               // render sees either both or neither.
                               const int status = load_colour_table(folder, &fx->lut);
                               // The table goes to the GPU at the next render, on the
                               // rendering thread.
                               if (status == 0) fx->lutDirty = true;
                               return status;
                           });
}

bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value) {
    // Init is not required first. type selects one field, and an unknown type fails without a
    // change. A value of 2.5 stores 1.
    if (enter("bef_effect_ai_set_intensity", std::to_string(type) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    switch (type) {
        case BEF_INTENSITY_TYPE_BEAUTY_WHITEN:
            fx->whiten = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_BEAUTY_SMOOTH:
            fx->smooth = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_BEAUTY_SHARP:
            fx->sharp = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2:
            fx->filterIntensity = clamp01(value);
            return BEF_RESULT_SUC;
        default:
            return BEF_RESULT_INVALID_PARAM;
    }
}

bef_effect_result_t bef_effect_ai_update_reshape_face_intensity(bef_effect_handle_t handle,
                                                                float eye, float cheek) {
    if (enter("bef_effect_ai_update_reshape_face_intensity",
              fmt_float(eye) + " " + fmt_float(cheek))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    // Both values change together under one lock. For example, (0.3, -1.5) stores eye 0.3 and
    // cheek -1.
    fx->eye = clamp11(eye);
    fx->cheek = clamp11(cheek);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle,
                                                    unsigned int texture, double seconds) {
    (void)seconds;
    if (enter("bef_effect_ai_algorithm_texture")) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    // This needs a completed init and a usable GL context; otherwise it returns NOT_READY and
    // changes nothing. The seconds argument plays no part.
    if (!fx->initialized || !gl_ready()) return BEF_RESULT_NOT_READY;
    // Only the warp needs to know where the face is: without it the read-back is saved.
    if (!fx->reshapeOn || (fx->eye == 0 && fx->cheek == 0)) {
        // Clearing found means no face position from an earlier frame stays marked as found.
        fx->face.found = false;
        return BEF_RESULT_SUC;
    }
    // The status from locate_face is the call's result.
    return locate_face(fx, texture);
}

bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle,
                                                  unsigned int input_texture,
                                                  unsigned int output_texture, double seconds) {
    (void)seconds;
    if (enter("bef_effect_ai_process_texture")) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    // This needs both init and set_nodes to have succeeded. A texture id of 0 names no GL texture
    // object, so it is refused.
    if (!fx->initialized || !fx->nodesSet || !gl_ready()) return BEF_RESULT_NOT_READY;
    if (input_texture == 0 || output_texture == 0) return BEF_RESULT_INVALID_PARAM;
    // The status from render is returned as is. The seconds argument plays no part.
    return render(fx, input_texture, output_texture);
}

}  // extern "C"
