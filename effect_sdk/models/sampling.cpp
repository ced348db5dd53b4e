/*
 * Turns a rotated region of an RGBA picture into a network's float input. sample_region walks each
 * output pixel, maps its centre through the region's rotation into picture coordinates and blends
 * the four nearest picture pixels, writing three values per pixel. letterbox_roi and full_roi
 * build the unrotated regions over the whole picture that callers pass to it.
 */
#include "effect_sdk/models/sampling.h"

#include <algorithm>
#include <cmath>

namespace tessan::models {

void sample_region(const RgbaImage& image, const Roi& roi, int out_width, int out_height, float low,
                   float high, float* out) {
    // Maps bytes 0..255 onto low..high: with low −1 and high 1, a byte of 255 gives 255 × 2 / 255
    // − 1 = 1.
    const float scale = (high - low) / 255.0f;
    const float c = std::cos(roi.rotation);
    const float s = std::sin(roi.rotation);
    // Step of one output pixel along a row and down a column, in picture pixels.
    const float step_x = roi.width / static_cast<float>(out_width);
    const float step_y = roi.height / static_cast<float>(out_height);
    const float max_x = static_cast<float>(image.width - 1);
    const float max_y = static_cast<float>(image.height - 1);
    for (int v = 0; v < out_height; ++v) {
        // Offset of the output row's centre from the region centre in the region's own frame; with
        // out_height 4 and roi.height 8 the rows sit at −3, −1, 1 and 3.
        const float ly = (static_cast<float>(v) + 0.5f) * step_y - 0.5f * roi.height;
        for (int u = 0; u < out_width; ++u) {
            const float lx = (static_cast<float>(u) + 0.5f) * step_x - 0.5f * roi.width;
            // Picture coordinates with pixel centres at integers.
            const float x = roi.cx + lx * c - ly * s - 0.5f;
            const float y = roi.cy + lx * s + ly * c - 0.5f;
            float* px = out + (static_cast<size_t>(v) * out_width + u) * 3;
            // Points more than half a pixel beyond the outermost pixel centres lie outside the
            // picture and get low, the value a byte of 0 maps to.
            if (x < -0.5f || y < -0.5f || x > max_x + 0.5f || y > max_y + 0.5f) {
                px[0] = px[1] = px[2] = low;
                continue;
            }
            // Inside the half-pixel margin the point is clamped, so edge pixels repeat instead of
            // reading past the rows.
            const float cxf = std::clamp(x, 0.0f, max_x);
            const float cyf = std::clamp(y, 0.0f, max_y);
            const int x0 = static_cast<int>(cxf);
            const int y0 = static_cast<int>(cyf);
            // On the last column or row x1 equals x0, so the blend weight has no effect there.
            const int x1 = std::min(x0 + 1, image.width - 1);
            const int y1 = std::min(y0 + 1, image.height - 1);
            const float fx = cxf - static_cast<float>(x0);
            const float fy = cyf - static_cast<float>(y0);
            const uint8_t* r0 = image.pixels + static_cast<size_t>(y0) * image.stride;
            const uint8_t* r1 = image.pixels + static_cast<size_t>(y1) * image.stride;
            for (int ch = 0; ch < 3; ++ch) {
                // Pixels are four bytes apart; only channels 0..2 are read.
                const float top = r0[x0 * 4 + ch] + fx * (r0[x1 * 4 + ch] - r0[x0 * 4 + ch]);
                const float bottom = r1[x0 * 4 + ch] + fx * (r1[x1 * 4 + ch] - r1[x0 * 4 + ch]);
                px[ch] = (top + fy * (bottom - top)) * scale + low;
            }
        }
    }
}

Roi letterbox_roi(const RgbaImage& image) {
    // The side is the longer dimension, so a 640 × 480 picture gives a 640-pixel square centred at
    // (320, 240), with bars above and below.
    const float side = static_cast<float>(std::max(image.width, image.height));
    return {image.width * 0.5f, image.height * 0.5f, side, side, 0.0f};
}

Roi full_roi(const RgbaImage& image) {
    return {image.width * 0.5f, image.height * 0.5f, static_cast<float>(image.width),
            static_cast<float>(image.height), 0.0f};
}

}  // namespace tessan::models
