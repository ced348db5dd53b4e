// Portrait matting on the CPU: a face-seeded person prior (head ellipse and the body below it)
// combined with how far each colour lies from the colours along the frame's top and sides, then
// smoothed in space and over time. Works at a quarter of the frame size; process_border scales
// the matte up to the destination with a soft edge.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "effect_sdk/call_hooks.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {
namespace {

struct Matting {
    std::mutex mutex;
    bool modelLoaded = false;
    SkinModel skin;
    SkinTable table;
    int divisor = 4;
    float bgLow = 20.f;   // colour distance (0..255 units) that still counts as background
    float bgHigh = 60.f;  // distance from which a colour counts as foreground
    int borderSamples = 24;
    bool temporal = true;
    int previousWeight = 30;  // percent of the previous matte kept each round

    std::vector<uint8_t> small;
    std::vector<float> alpha, scratch;
    std::vector<uint8_t> previous;
    int prevW = 0, prevH = 0;
};

Matting* as_matting(bef_effect_handle_t handle) {
    return static_cast<Matting*>(handle);
}

float smoothstep(float e0, float e1, float x) {
    const float t = std::min(1.f, std::max(0.f, (x - e0) / (e1 - e0)));
    return t * t * (3.f - 2.f * t);
}

void box_blur(std::vector<float>* values, std::vector<float>* scratch, int w, int h) {
    std::vector<float>& v = *values;
    std::vector<float>& s = *scratch;
    s.resize(v.size());
    for (int y = 0; y < h; ++y) {
        const float* row = &v[static_cast<size_t>(y) * w];
        float* out = &s[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) {
            const float a = row[std::max(0, x - 1)], b = row[x], c = row[std::min(w - 1, x + 1)];
            out[x] = (a + b + c) / 3.f;
        }
    }
    for (int y = 0; y < h; ++y) {
        const float* up = &s[static_cast<size_t>(std::max(0, y - 1)) * w];
        const float* mid = &s[static_cast<size_t>(y) * w];
        const float* down = &s[static_cast<size_t>(std::min(h - 1, y + 1)) * w];
        float* out = &v[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) out[x] = (up[x] + mid[x] + down[x]) / 3.f;
    }
}

// Mean colours of small patches along the top edge and the upper two thirds of both sides: what
// the frame shows around a person sitting in front of the camera.
std::vector<float> border_colours(const std::vector<uint8_t>& rgb, int w, int h, int count) {
    std::vector<float> out;
    const int per_side = std::max(1, count / 3);
    auto patch = [&](int cx, int cy) {
        float r = 0, g = 0, b = 0;
        int n = 0;
        for (int y = std::max(0, cy - 1); y <= std::min(h - 1, cy + 1); ++y) {
            for (int x = std::max(0, cx - 1); x <= std::min(w - 1, cx + 1); ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                r += p[0];
                g += p[1];
                b += p[2];
                ++n;
            }
        }
        out.push_back(r / n);
        out.push_back(g / n);
        out.push_back(b / n);
    };
    for (int i = 0; i < per_side; ++i) {
        patch(((2 * i + 1) * w) / (2 * per_side), 1);
        const int y = 1 + (i * (2 * h / 3)) / per_side;
        patch(1, y);
        patch(w - 2, y);
    }
    return out;
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

bef_effect_result_t bef_effect_ai_portrait_matting_create(bef_effect_handle_t* handle) {
    if (enter("bef_effect_ai_portrait_matting_create")) return BEF_RESULT_FAIL;
    if (handle == nullptr) return BEF_RESULT_INVALID_PARAM;
    *handle = new Matting();
    return BEF_RESULT_SUC;
}

void bef_effect_ai_portrait_matting_destroy(bef_effect_handle_t handle) {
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
    if (path == nullptr || kind != 0) return BEF_RESULT_INVALID_PARAM;
    ParamFile file;
    int status = read_param_file(path, "MATTING",
                                 {"divisor", "skin_cb", "skin_cr", "skin_sigma_cb", "skin_sigma_cr",
                                  "background_low", "background_high", "border_samples"},
                                 &file);
    if (status != 0) return status;
    SkinModel skin;
    if (!skin.load(file)) return BEF_RESULT_INVALID_MODEL;
    const int divisor = static_cast<int>(file.number("divisor", 0));
    const float low = static_cast<float>(file.number("background_low", -1));
    const float high = static_cast<float>(file.number("background_high", -1));
    const int samples = static_cast<int>(file.number("border_samples", 0));
    if (divisor < 1 || divisor > 16 || low < 0 || high <= low || high > 442 || samples < 3 ||
        samples > 96) {
        return BEF_RESULT_INVALID_MODEL;
    }
    std::lock_guard<std::mutex> lock(m->mutex);
    m->skin = skin;
    m->table.build(skin);
    m->divisor = divisor;
    m->bgLow = low;
    m->bgHigh = high;
    m->borderSamples = samples;
    m->modelLoaded = true;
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
    if (!m->modelLoaded) return BEF_RESULT_NOT_READY;
    *out_width = std::max(1, width / m->divisor);
    *out_height = std::max(1, height / m->divisor);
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
    if (image == nullptr || result == nullptr || result->alpha == nullptr || pixel_format != 0 ||
        width <= 0 || height <= 0 || width > 8192 || height > 8192 || stride < width * 4) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!m->modelLoaded) return BEF_RESULT_NOT_READY;
    int w = 0, h = 0;
    downsample_rgb(image, width, height, stride, m->divisor, &m->small, &w, &h);
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> mask(n);
    std::vector<uint8_t> skin(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &m->small[i * 3];
        skin[i] = m->table.at(p[0], p[1], p[2]);
        mask[i] = skin[i] > 110 ? 1 : 0;
    }
    const std::vector<Blob> blobs =
        find_blobs(mask.data(), w, h, static_cast<int>(n / 600) + 4, nullptr);
    const int face_index = pick_face(blobs, w, h);

    const std::vector<float> bg = border_colours(m->small, w, h, m->borderSamples);
    const size_t bg_count = bg.size() / 3;
    const float low2 = m->bgLow * m->bgLow, high2 = m->bgHigh * m->bgHigh;

    float fcx = w / 2.f, fcy = h / 3.f, fw = w / 5.f, fh = h / 3.f;
    const bool face = face_index >= 0;
    if (face) {
        const Blob& b = blobs[static_cast<size_t>(face_index)];
        fw = static_cast<float>(b.width());
        fh = std::min(static_cast<float>(b.height()), fw * 1.35f);
        fcx = b.left + fw / 2.f;
        fcy = b.top + fh / 2.f;
    }
    const float chin = fcy + fh / 2.f;
    m->alpha.resize(n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t* p = &m->small[i * 3];
            float dmin = 1e9f;
            for (size_t k = 0; k < bg_count; ++k) {
                const float dr = p[0] - bg[k * 3], dg = p[1] - bg[k * 3 + 1],
                            db = p[2] - bg[k * 3 + 2];
                dmin = std::min(dmin, dr * dr + dg * dg + db * db);
            }
            const float colour = smoothstep(low2, high2, dmin);
            float prior;
            if (face) {
                const float ex = (x - fcx) / (0.62f * fw), ey = (y - fcy) / (0.68f * fh);
                const float head = 1.f - smoothstep(0.8f, 1.25f, ex * ex + ey * ey);
                float body = 0.f;
                if (y > chin - 0.1f * fh) {
                    const float t = std::min(1.f, (y - chin) / (1.2f * fh));
                    const float half = fw * (0.45f + 1.25f * std::max(0.f, t));
                    body = 1.f - smoothstep(half * 0.85f, half * 1.2f, std::fabs(x - fcx));
                }
                prior = std::max(head, body);
            } else {
                // No face: a weak centred prior, so only clearly foreign colours come through.
                const float ex = (x - w / 2.f) / (0.45f * w);
                prior = 0.5f * (1.f - smoothstep(0.6f, 1.f, std::fabs(ex)));
            }
            m->alpha[i] = prior * std::min(1.f, colour + 0.6f * skin[i] / 255.f);
        }
    }
    box_blur(&m->alpha, &m->scratch, w, h);
    box_blur(&m->alpha, &m->scratch, w, h);

    const bool blend = m->temporal && m->prevW == w && m->prevH == h;
    m->previous.resize(n);
    for (size_t i = 0; i < n; ++i) {
        float a = m->alpha[i] * 255.f;
        if (blend) a = (m->previousWeight * m->previous[i] + (100 - m->previousWeight) * a) / 100.f;
        const uint8_t v = static_cast<uint8_t>(std::min(255.f, std::max(0.f, a + 0.5f)));
        m->previous[i] = v;
        result->alpha[i] = v;
    }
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
    if (as_matting(handle) == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (alpha == nullptr || dest == nullptr || dest->alpha == nullptr || width <= 0 ||
        height <= 0 || dest->width <= 0 || dest->height <= 0 || dest->width > 16384 ||
        dest->height > 16384) {
        return BEF_RESULT_INVALID_PARAM;
    }
    // Edge curve: a soft matte gets a firmer, still feathered border.
    uint8_t curve[256];
    for (int v = 0; v < 256; ++v) {
        curve[v] = static_cast<uint8_t>(std::lround(255.f * smoothstep(0.15f, 0.85f, v / 255.f)));
    }
    const int dw = dest->width, dh = dest->height;
    std::vector<int> x0(static_cast<size_t>(dw)), fx(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        const float sx = std::max(0.f, (x + 0.5f) * width / dw - 0.5f);
        const int ix = std::min(width - 1, static_cast<int>(sx));
        x0[x] = ix;
        fx[x] = static_cast<int>((sx - ix) * 256.f);
    }
    for (int y = 0; y < dh; ++y) {
        const float sy = std::max(0.f, (y + 0.5f) * height / dh - 0.5f);
        const int iy = std::min(height - 1, static_cast<int>(sy));
        const int fy = static_cast<int>((sy - iy) * 256.f);
        const uint8_t* r0 = alpha + static_cast<size_t>(iy) * width;
        const uint8_t* r1 = alpha + static_cast<size_t>(std::min(height - 1, iy + 1)) * width;
        uint8_t* out = dest->alpha + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) {
            const int a = x0[x], b = std::min(width - 1, a + 1), f = fx[x];
            const int top = r0[a] * (256 - f) + r0[b] * f;
            const int bottom = r1[a] * (256 - f) + r1[b] * f;
            out[x] = curve[(top * (256 - fy) + bottom * fy) >> 16];
        }
    }
    return BEF_RESULT_SUC;
}

}  // extern "C"
