/*
 * Finds skin and face-like regions in small RGB pictures. SkinModel scores a colour by a Gaussian
 * around a chroma centre inside a luma window, and SkinTable caches that score at 32 levels per
 * channel. find_blobs groups nonzero mask pixels into four-connected blobs with their moments,
 * Blob::angle reads an orientation from those moments, and pick_face chooses the likeliest face
 * blob. downsample_rgb box-averages an RGBA picture into a smaller RGB buffer.
 */
#include "effect_sdk/skin.h"

#include <algorithm>
#include <cmath>

namespace tessan::effect {

// Missing keys keep the current values.
bool SkinModel::load(const ParamFile& file) {
    cb = static_cast<float>(file.number("skin_cb", cb));
    cr = static_cast<float>(file.number("skin_cr", cr));
    sigmaCb = static_cast<float>(file.number("skin_sigma_cb", sigmaCb));
    sigmaCr = static_cast<float>(file.number("skin_sigma_cr", sigmaCr));
    lumaMin = static_cast<float>(file.number("skin_luma_min", lumaMin));
    lumaMax = static_cast<float>(file.number("skin_luma_max", lumaMax));
    // The values are stored before this check, so a false return still leaves them in the model.
    const bool sane = cb > 0 && cb < 1 && cr > 0 && cr < 1 && sigmaCb > 0.001f &&
                      sigmaCr > 0.001f && sigmaCb < 1 && sigmaCr < 1 && lumaMin >= 0 &&
                      lumaMax <= 1 && lumaMin < lumaMax;
    return sane;
}

float SkinModel::likelihood(int r, int g, int b) const {
    const float rf = r / 255.f, gf = g / 255.f, bf = b / 255.f;
    // Luma and chroma are in 0..1 with BT.601 weights; chroma is offset so that grey sits at 0.5.
    const float y = 0.299f * rf + 0.587f * gf + 0.114f * bf;
    if (y < lumaMin || y > lumaMax) return 0.f;
    const float pb = 0.5f + (bf - y) * 0.564f;
    const float pr = 0.5f + (rf - y) * 0.713f;
    const float dcb = (pb - cb) / sigmaCb;
    const float dcr = (pr - cr) / sigmaCr;
    // Gives 1 at the centre and exp(−0.5) ≈ 0.61 one sigma away along one axis.
    return std::exp(-0.5f * (dcb * dcb + dcr * dcr));
}

void SkinTable::build(const SkinModel& model) {
    for (int r = 0; r < 32; ++r) {
        for (int g = 0; g < 32; ++g) {
            for (int b = 0; b < 32; ++b) {
                // Each cell is scored at its bin centre: index 5 covers the values 40..47 and is
                // scored at 44.
                const float l = model.likelihood(r * 8 + 4, g * 8 + 4, b * 8 + 4);
                // The index packs r, g and b in five bits each: r 1, g 2, b 3 gives 1024 + 64 + 3
                // = 1091.
                table_[(r << 10) | (g << 5) | b] = static_cast<uint8_t>(l * 255.f + 0.5f);
            }
        }
    }
}

double Blob::angle() const {
    const double mx = cx(), my = cy();
    // Central second moments from the running sums: the mean of squares minus the squared mean.
    const double cxx = sumXX / area - mx * mx;
    const double cyy = sumYY / area - my * my;
    const double cxy = sumXY / area - mx * my;
    // Image y grows downward; report the angle with y up so that an upright hand is 90.
    double theta = 0.5 * std::atan2(-2.0 * cxy, cxx - cyy) * 180.0 / M_PI;
    // Folded into 0..180 because an axis has no direction: −30 becomes 150.
    if (theta < 0) theta += 180.0;
    if (theta >= 180.0) theta -= 180.0;
    return theta;
}

std::vector<Blob> find_blobs(const uint8_t* mask, int w, int h, int min_area,
                             std::vector<int>* labels) {
    std::vector<int> local;
    // With labels null the map lives in a local vector; otherwise the caller's vector is
    // overwritten with w × h entries.
    std::vector<int>& lab = labels != nullptr ? *labels : local;
    lab.assign(static_cast<size_t>(w) * h, 0);
    std::vector<Blob> blobs;
    std::vector<int> stack;
    int next = 1;
    for (int start = 0; start < w * h; ++start) {
        if (mask[start] == 0 || lab[start] != 0) continue;
        Blob blob;
        blob.label = next;
        // left and top start at the far edge so that the first pixel's min sets them.
        blob.left = w;
        blob.top = h;
        stack.clear();
        stack.push_back(start);
        // Pixels are labelled when pushed, not when popped, so each enters the stack once.
        lab[start] = next;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++blob.area;
            blob.left = std::min(blob.left, x);
            blob.top = std::min(blob.top, y);
            blob.right = std::max(blob.right, x + 1);
            blob.bottom = std::max(blob.bottom, y + 1);
            blob.sumX += x;
            blob.sumY += y;
            blob.sumXX += static_cast<double>(x) * x;
            blob.sumYY += static_cast<double>(y) * y;
            blob.sumXY += static_cast<double>(x) * y;
            const int nbr[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1,
                                y + 1 < h ? i + w : -1};
            for (int n : nbr) {
                if (n >= 0 && mask[n] != 0 && lab[n] == 0) {
                    lab[n] = next;
                    stack.push_back(n);
                }
            }
        }
        if (blob.area >= min_area) {
            blobs.push_back(blob);
        } else {
            // Too small: unlabel so callers see only kept blobs.
            for (int y = blob.top; y < blob.bottom; ++y) {
                for (int x = blob.left; x < blob.right; ++x) {
                    if (lab[y * w + x] == next) lab[y * w + x] = 0;
                }
            }
        }
        // Labels of dropped blobs are used up too, so kept labels need not be consecutive.
        ++next;
    }
    // Largest first; std::sort may reorder blobs of equal area.
    std::sort(blobs.begin(), blobs.end(),
              [](const Blob& a, const Blob& b) { return a.area > b.area; });
    return blobs;
}

int pick_face(const std::vector<Blob>& blobs, int w, int h) {
    int best = -1;
    double best_score = 0;
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Blob& b = blobs[i];
        const double aspect = static_cast<double>(b.height()) / b.width();
        // A candidate must have a fill() of at least 0.45 and be 0.7 to 2.6 times as tall as it is
        // wide.
        if (b.fill() < 0.45 || aspect < 0.7 || aspect > 2.6) continue;
        // Blobs centred in the bottom quarter are skipped.
        if (b.cy() > 0.75 * h) continue;
        if (b.width() < w / 20 || b.height() < h / 20) continue;
        // Larger and higher blobs score more: on a 480-high picture, an area of 1000 at cy 120
        // scores 1000 × (1.25 − 0.25) = 1000, and at cy 300 only 625.
        const double score = b.area * (1.25 - b.cy() / h);
        if (score > best_score) {
            best_score = score;
            best = static_cast<int>(i);
        }
    }
    // −1 when no blob passes.
    return best;
}

void downsample_rgb(const uint8_t* rgba, int width, int height, int stride, int factor,
                    std::vector<uint8_t>* out, int* out_w, int* out_h) {
    // The output size rounds down and is at least 1; rows past the end are clamped to the last
    // row.
    const int ow = std::max(1, width / factor);
    const int oh = std::max(1, height / factor);
    out->resize(static_cast<size_t>(ow) * oh * 3);
    const int area = factor * factor;
    // One accumulator row is reused for every output row.
    std::vector<uint32_t> acc(static_cast<size_t>(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int dy = 0; dy < factor; ++dy) {
            const int y = std::min(height - 1, oy * factor + dy);
            const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
            for (int ox = 0; ox < ow; ++ox) {
                const uint8_t* p = row + static_cast<size_t>(ox) * factor * 4;
                uint32_t r = 0, g = 0, b = 0;
                for (int dx = 0; dx < factor; ++dx, p += 4) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                acc[ox * 3] += r;
                acc[ox * 3 + 1] += g;
                acc[ox * 3 + 2] += b;
            }
        }
        uint8_t* o = out->data() + static_cast<size_t>(oy) * ow * 3;
        // Integer division truncates: a block summing to 1023 over 16 pixels gives 63.
        for (int i = 0; i < ow * 3; ++i) o[i] = static_cast<uint8_t>(acc[i] / area);
    }
    *out_w = ow;
    *out_h = oh;
}

}  // namespace tessan::effect
