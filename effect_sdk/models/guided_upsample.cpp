/*
 * Widens a low-resolution matte to the guide picture's size so its edges follow the picture's
 * brightness edges. The guide's brightness is first averaged down onto the matte's grid. There,
 * box means over each window fit a line a·brightness + b, and a and b are averaged again over the
 * windows covering each sample. The averaged a and b are then scaled bilinearly to full size, one
 * row at a time, and applied to each pixel's own brightness. Member buffers are reused between
 * calls, and several serve more than one purpose in turn.
 */
#include "effect_sdk/models/guided_upsample.h"

#include <algorithm>
#include <cmath>

namespace tessan::models {

namespace {

// Brightness 0..1 of an RGBA pixel (BT.601 weights).
inline float luma(const uint8_t* px) {
    // The weights sum to 1, so white gives 1.0 and black 0.0.
    return (0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]) * (1.0f / 255.0f);
}

// Mean over a (2r+1)² window, clamped at the borders, of an w × h plane: two running sums.
void box_mean(const std::vector<float>& in, int w, int h, int r, std::vector<float>* tmp,
              std::vector<float>* out) {
    tmp->resize(in.size());
    out->resize(in.size());
    // First pass: a horizontal mean along each row into tmp. Second pass: a vertical mean of those
    // into out. The two together give the square window's mean.
    for (int y = 0; y < h; ++y) {
        const float* src = &in[static_cast<size_t>(y) * w];
        float* dst = &(*tmp)[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) {
            // At a border the window is cut off and the divisor counts only the samples inside it.
            // For example, with r = 2 at x = 0, three samples are averaged.
            const int lo = std::max(0, x - r), hi = std::min(w - 1, x + r);
            float sum = 0;
            for (int i = lo; i <= hi; ++i) sum += src[i];
            dst[x] = sum / static_cast<float>(hi - lo + 1);
        }
    }
    for (int y = 0; y < h; ++y) {
        const int lo = std::max(0, y - r), hi = std::min(h - 1, y + r);
        float* dst = &(*out)[static_cast<size_t>(y) * w];
        std::fill_n(dst, w, 0.0f);
        for (int i = lo; i <= hi; ++i) {
            const float* src = &(*tmp)[static_cast<size_t>(i) * w];
            for (int x = 0; x < w; ++x) dst[x] += src[x];
        }
        const float n = static_cast<float>(hi - lo + 1);
        for (int x = 0; x < w; ++x) dst[x] /= n;
    }
}

}  // namespace

void GuidedUpsampler::run(const float* mask, int mw, int mh, const RgbaImage& guide,
                          const GuidedParams& params, uint8_t* alpha, int stride) {
    // Needs at least 2 × 2 samples, because the bilinear step below always reads a sample and its
    // right and lower neighbours.
    if (mask == nullptr || mw < 2 || mh < 2 || !guide.valid() || alpha == nullptr) return;
    const int width = guide.width, height = guide.height;
    const size_t n = static_cast<size_t>(mw) * mh;

    // The guide's brightness averaged over the area each matte sample covers.
    small_.assign(n, 0.0f);
    std::vector<float>& count = tmp_;
    count.assign(n, 0.0f);
    for (int y = 0; y < height; ++y) {
        // Floor division spreads the picture rows evenly over the matte rows. With height 720 and
        // mh 144, rows 5 to 9 all land in matte row 1.
        const int sy = std::min(mh - 1, y * mh / height);
        const uint8_t* row = guide.pixels + static_cast<size_t>(y) * guide.stride;
        float* dst = &small_[static_cast<size_t>(sy) * mw];
        float* cnt = &count[static_cast<size_t>(sy) * mw];
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(mw - 1, x * mw / width);
            dst[sx] += luma(row + x * 4);
            cnt[sx] += 1.0f;
        }
    }
    // The count guards matte samples that no pixel reached. That can happen when the picture is
    // smaller than the matte.
    for (size_t i = 0; i < n; ++i) small_[i] = count[i] > 0 ? small_[i] / count[i] : 0.0f;

    // The fit a·I + b per window, then its mean over the windows that cover each sample.
    std::vector<float>& prod = prod_;
    std::vector<float>& p = p_;
    prod.resize(n);
    p.assign(mask, mask + n);
    box_mean(small_, mw, mh, params.radius, &tmp_, &mean_i_);
    box_mean(p, mw, mh, params.radius, &tmp_, &mean_p_);
    for (size_t i = 0; i < n; ++i) prod[i] = small_[i] * small_[i];
    box_mean(prod, mw, mh, params.radius, &tmp_, &corr_ii_);
    for (size_t i = 0; i < n; ++i) prod[i] = small_[i] * p[i];
    box_mean(prod, mw, mh, params.radius, &tmp_, &corr_ip_);
    a_.resize(n);
    b_.resize(n);
    // Where the window is flat (var ≈ 0), a ≈ 0 and b is the matte's local mean. Across a
    // brightness edge, a is large, so the matte takes on the edge. Epsilon decides which case a
    // window falls in.
    for (size_t i = 0; i < n; ++i) {
        const float var = corr_ii_[i] - mean_i_[i] * mean_i_[i];
        const float cov = corr_ip_[i] - mean_i_[i] * mean_p_[i];
        a_[i] = cov / (var + params.epsilon);
        b_[i] = mean_p_[i] - a_[i] * mean_i_[i];
    }
    // corr_ii_ and corr_ip_ are no longer needed after the fit, so they now hold the mean a and
    // the mean b.
    box_mean(a_, mw, mh, params.radius, &tmp_, &corr_ii_);  // mean a
    box_mean(b_, mw, mh, params.radius, &tmp_, &corr_ip_);  // mean b

    // Full size: the mean fit, scaled bilinearly, applied to each pixel's brightness.
    column_.resize(width);
    column_weight_.resize(width);
    const float sx = static_cast<float>(mw) / width;
    for (int x = 0; x < width; ++x) {
        const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, mw - 1.0f);
        // Capped at mw − 2 so that c + 1 is always a valid column. At fx = mw − 1 this gives
        // column mw − 2 with the full weight, which lands exactly on the last sample. For example,
        // mw = 64 and width = 640 at x = 320 gives fx = 31.55, column 31 and weight 563.
        column_[x] = std::min(static_cast<int>(fx), mw - 2);
        // The weight is stored in 1024ths, rounded.
        column_weight_[x] = static_cast<int>((fx - column_[x]) * 1024.0f + 0.5f);
    }
    // a_ and b_ hold n ≥ mw values and are free once their means are taken, so they can carry one
    // interpolated row.
    std::vector<float>& row_a = a_;  // reused as one row of scaled a and b
    std::vector<float>& row_b = b_;
    const float sy = static_cast<float>(mh) / height;
    for (int y = 0; y < height; ++y) {
        const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, mh - 1.0f);
        // The same cap as for the columns keeps row y0 + 1 (a0[x + mw]) inside the plane.
        const int y0 = std::min(static_cast<int>(fy), mh - 2);
        const float wy = fy - y0;
        const float* a0 = &corr_ii_[static_cast<size_t>(y0) * mw];
        const float* b0 = &corr_ip_[static_cast<size_t>(y0) * mw];
        for (int x = 0; x < mw; ++x) {
            row_a[x] = a0[x] + wy * (a0[x + mw] - a0[x]);
            row_b[x] = b0[x] + wy * (b0[x + mw] - b0[x]);
        }
        const uint8_t* px = guide.pixels + static_cast<size_t>(y) * guide.stride;
        uint8_t* out = alpha + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int c = column_[x];
            const float w = column_weight_[x] * (1.0f / 1024.0f);
            const float a = row_a[c] + w * (row_a[c + 1] - row_a[c]);
            const float b = row_b[c] + w * (row_b[c + 1] - row_b[c]);
            const float v = std::clamp(a * luma(px + x * 4) + b, 0.0f, 1.0f);
            // The fit can leave 0..1, so it is clamped first. Adding 0.5 rounds to the nearest
            // byte.
            out[x] = static_cast<uint8_t>(v * 255.0f + 0.5f);
        }
    }
}

}  // namespace tessan::models
