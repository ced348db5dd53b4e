// The portrait matting calls: the handle with its parameters, the matte of a MattingModel
// (matting_model.h) blended with the previous one, and process_border, which scales the matte up
// to the destination with a soft edge.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/matting_model.h"
#include "effect_sdk/sdk_interface.h"

namespace tessan::effect {
namespace {

// The state of one matting handle, guarded by mutex. previous is the last matte returned, as
// bytes, and prevW and prevH are its size. These three are read back for blending.
struct Matting {
    std::mutex mutex;
    std::unique_ptr<MattingModel> model;
    bool temporal = true;
    // set_param keeps this within 0..95.
    int previousWeight = 30;  // percent of the previous matte kept each round

    // The model's float matte, reused across calls so its storage is kept.
    std::vector<float> alpha;
    std::vector<uint8_t> previous;
    int prevW = 0, prevH = 0;
};

// A plain cast with no check that the handle came from create.
Matting* as_matting(bef_effect_handle_t handle) {
    return static_cast<Matting*>(handle);
}

// Clamped cubic ramp from 0 to 1. For example, e0 0.15, e1 0.85 and x 0.3 give t ≈ 0.214 and a
// result ≈ 0.118.
float smoothstep(float e0, float e1, float x) {
    const float t = std::min(1.f, std::max(0.f, (x - e0) / (e1 - e0)));
    return t * t * (3.f - 2.f * t);
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

// The handle belongs to the caller until bef_effect_ai_portrait_matting_destroy deletes it.
bef_effect_result_t bef_effect_ai_portrait_matting_create(bef_effect_handle_t* handle) {
    if (enter("bef_effect_ai_portrait_matting_create")) return BEF_RESULT_FAIL;
    if (handle == nullptr) return BEF_RESULT_INVALID_PARAM;
    *handle = new Matting();
    return BEF_RESULT_SUC;
}

void bef_effect_ai_portrait_matting_destroy(bef_effect_handle_t handle) {
    // Calls record rather than enter, so destroy has no early return and always deletes.
    record("bef_effect_ai_portrait_matting_destroy");
    delete as_matting(handle);
}

bef_effect_result_t bef_effect_ai_portrait_matting_init_model(bef_effect_handle_t handle, int kind,
                                                              const char* path) {
    if (enter("bef_effect_ai_portrait_matting_init_model",
              std::to_string(kind) + " " + quoted(path))) {
        return BEF_RESULT_FAIL;
    }
    Matting* m = as_matting(handle);
    if (m == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Only model kind 0 is accepted.
    if (path == nullptr || kind != 0) return BEF_RESULT_INVALID_PARAM;
    std::unique_ptr<MattingModel> model;
    // Loaded before the lock is taken, so a slow load does not hold up detection. A failed load
    // keeps any earlier model and returns the loader's status unchanged.
    const int status = load_matting_model(path, &model);
    if (status != 0) return status;
    std::lock_guard<std::mutex> lock(m->mutex);
    m->model = std::move(model);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_portrait_matting_set_param(bef_effect_handle_t handle, int type,
                                                             int value) {
    if (enter("bef_effect_ai_portrait_matting_set_param",
              std::to_string(type) + " " + std::to_string(value))) {
        return BEF_RESULT_FAIL;
    }
    Matting* m = as_matting(handle);
    if (m == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(m->mutex);
    switch (type) {
        case 0:  // temporal smoothing on (1) or off (0)
            if (value != 0 && value != 1) return BEF_RESULT_INVALID_PARAM;
            m->temporal = value == 1;
            return BEF_RESULT_SUC;
        case 1:  // share of the previous matte, percent
            // The bound of 95 keeps at least 5 percent of the new matte in every blended value.
            if (value < 0 || value > 95) return BEF_RESULT_INVALID_PARAM;
            m->previousWeight = value;
            return BEF_RESULT_SUC;
        default:
            return BEF_RESULT_INVALID_PARAM;
    }
}

bef_effect_result_t bef_effect_ai_portrait_get_output_shape(bef_effect_handle_t handle, int width,
                                                            int height, int* out_width,
                                                            int* out_height) {
    if (enter("bef_effect_ai_portrait_get_output_shape",
              std::to_string(width) + " " + std::to_string(height))) {
        return BEF_RESULT_FAIL;
    }
    Matting* m = as_matting(handle);
    if (m == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (width <= 0 || height <= 0 || out_width == nullptr || out_height == nullptr) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(m->mutex);
    // BEF_RESULT_NOT_READY until init_model has succeeded.
    if (m->model == nullptr) return BEF_RESULT_NOT_READY;
    m->model->output_shape(width, height, out_width, out_height);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_portrait_matting_do_detect(bef_effect_handle_t handle,
                                                             const uint8_t* image, int pixel_format,
                                                             int width, int height, int stride,
                                                             int orientation, bool flip,
                                                             AlphaPlane* result) {
    (void)orientation;
    (void)flip;
    if (enter("bef_effect_ai_portrait_matting_do_detect")) return BEF_RESULT_FAIL;
    Matting* m = as_matting(handle);
    if (m == nullptr) return BEF_RESULT_INVALID_HANDLE;
    // Only pixel format 0 is accepted, with 4 bytes per pixel per the stride check. The 8192 limit
    // keeps width * 4 far from int overflow.
    if (image == nullptr || result == nullptr || result->alpha == nullptr || pixel_format != 0 ||
        width <= 0 || height <= 0 || width > 8192 || height > 8192 || stride < width * 4) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->model == nullptr) return BEF_RESULT_NOT_READY;
    int w = 0, h = 0;
    // estimate writes the matte into m->alpha and its size into w and h.
    m->model->estimate(image, width, height, stride, &m->alpha, &w, &h);
    // result->alpha must hold w * h bytes; get_output_shape reports that size.
    const size_t n = static_cast<size_t>(w) * h;
    // Blending happens only when the last matte had the same size. The first frame, or a size
    // change, takes the new matte as is.
    const bool blend = m->temporal && m->prevW == w && m->prevH == h;
    m->previous.resize(n);
    for (size_t i = 0; i < n; ++i) {
        float a = m->alpha[i] * 255.f;
        // Weighted average in the 0..255 scale. For example, weight 30, previous 200 and alpha 0.5
        // (127.5) give (6000 + 8925) / 100 = 149.25, which is stored as 149.
        if (blend) a = (m->previousWeight * m->previous[i] + (100 - m->previousWeight) * a) / 100.f;
        // Rounded to nearest and clamped, so an alpha slightly outside 0..1 still fits a byte.
        const uint8_t v = static_cast<uint8_t>(std::min(255.f, std::max(0.f, a + 0.5f)));
        m->previous[i] = v;
        result->alpha[i] = v;
    }
    // The size is recorded even with smoothing off, so turning it on later blends only with a
    // matte of the matching size.
    m->prevW = w;
    m->prevH = h;
    result->width = w;
    result->height = h;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_portrait_process_border(bef_effect_handle_t handle,
                                                          const uint8_t* alpha, int width,
                                                          int height, AlphaPlane* dest) {
    if (enter("bef_effect_ai_portrait_process_border",
              std::to_string(width) + " " + std::to_string(height))) {
        return BEF_RESULT_FAIL;
    }
    // The handle is only checked for null. No handle state or lock is used, since the scaling
    // depends only on the arguments.
    if (as_matting(handle) == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (alpha == nullptr || dest == nullptr || dest->alpha == nullptr || width <= 0 ||
        height <= 0 || dest->width <= 0 || dest->height <= 0 || dest->width > 16384 ||
        dest->height > 16384) {
        return BEF_RESULT_INVALID_PARAM;
    }
    // Edge curve: a soft matte gets a firmer, still feathered border.
    uint8_t curve[256];
    // With this ramp, values up to 38 map to 0, values from 217 up map to 255, and 128 maps to
    // 129.
    for (int v = 0; v < 256; ++v) {
        curve[v] = static_cast<uint8_t>(std::lround(255.f * smoothstep(0.15f, 0.85f, v / 255.f)));
    }
    const int dw = dest->width, dh = dest->height;
    std::vector<int> x0(static_cast<size_t>(dw)), fx(static_cast<size_t>(dw));
    // Maps destination pixel centres onto the source, with fx the fraction in 1/256 steps. For
    // example, width 64 and dw 256 at x = 10 give sx = 2.125, so x0 = 2 and fx = 32.
    for (int x = 0; x < dw; ++x) {
        // Clamping at 0 keeps the first columns on source column 0 instead of a negative
        // coordinate.
        const float sx = std::max(0.f, (x + 0.5f) * width / dw - 0.5f);
        const int ix = std::min(width - 1, static_cast<int>(sx));
        x0[x] = ix;
        fx[x] = static_cast<int>((sx - ix) * 256.f);
    }
    for (int y = 0; y < dh; ++y) {
        const float sy = std::max(0.f, (y + 0.5f) * height / dh - 0.5f);
        const int iy = std::min(height - 1, static_cast<int>(sy));
        const int fy = static_cast<int>((sy - iy) * 256.f);
        // The source is read as tightly packed rows of width bytes. r1 repeats the last row at the
        // bottom edge, as b repeats the last column.
        const uint8_t* r0 = alpha + static_cast<size_t>(iy) * width;
        const uint8_t* r1 = alpha + static_cast<size_t>(std::min(height - 1, iy + 1)) * width;
        uint8_t* out = dest->alpha + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) {
            const int a = x0[x], b = std::min(width - 1, a + 1), f = fx[x];
            const int top = r0[a] * (256 - f) + r0[b] * f;
            const int bottom = r1[a] * (256 - f) + r1[b] * f;
            // Bilinear blend in fixed point: each row term is at most 255 * 256, and the vertical
            // blend at most 255 * 65536. Shifting by 16 therefore returns 0..255 before the edge
            // curve is applied.
            out[x] = curve[(top * (256 - fy) + bottom * fy) >> 16];
        }
    }
    return BEF_RESULT_SUC;
}

}  // extern "C"
