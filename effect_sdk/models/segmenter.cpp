#include "effect_sdk/models/segmenter.h"

#include <algorithm>
#include <cmath>

#include "effect_sdk/models/sampling.h"

namespace tessan::models {

namespace {

inference::Status load_variant(const std::string& path, const char* entry, int width, int height,
                               std::unique_ptr<inference::Network>* network, std::string* why) {
    return inference::Network::load(path, entry, {{1, height, width, 3}}, {{1, height, width, 1}},
                                    network, why);
}

}  // namespace

inference::Status Segmenter::load(const std::string& path, std::string* why) {
    mask_ = nullptr;
    mask_width_ = mask_height_ = 0;
    general_ = {nullptr, 256, 256};
    landscape_ = {nullptr, 256, 144};
    inference::Status status =
        load_variant(path, "general", general_.width, general_.height, &general_.network, why);
    if (status != inference::Status::kOk) return status;
    return load_variant(path, "landscape", landscape_.width, landscape_.height,
                        &landscape_.network, why);
}

bool Segmenter::segment(const RgbaImage& image) {
    if (!image.valid() || !general_.network || !landscape_.network) return false;
    // The variant whose aspect is nearer the picture's (on a logarithmic scale).
    const float aspect = std::log(static_cast<float>(image.width) / image.height);
    const bool wide = std::fabs(aspect - std::log(256.0f / 144.0f)) < std::fabs(aspect);
    Variant& v = wide ? landscape_ : general_;
    sample_region(image, full_roi(image), v.width, v.height, 0.0f, 1.0f, v.network->input(0));
    if (v.network->run() != inference::Status::kOk) {
        mask_ = nullptr;
        return false;
    }
    mask_ = v.network->output(0);
    mask_width_ = v.width;
    mask_height_ = v.height;
    return true;
}

void Segmenter::upsample(uint8_t* alpha, int width, int height, int stride) const {
    if (alpha == nullptr || width <= 0 || height <= 0) return;
    if (mask_ == nullptr) {
        for (int y = 0; y < height; ++y) std::fill_n(alpha + static_cast<size_t>(y) * stride, width, 0);
        return;
    }
    const float sx = static_cast<float>(mask_width_) / width;
    const float sy = static_cast<float>(mask_height_) / height;
    for (int y = 0; y < height; ++y) {
        const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, mask_height_ - 1.0f);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, mask_height_ - 1);
        const float wy = fy - y0;
        const float* r0 = mask_ + static_cast<size_t>(y0) * mask_width_;
        const float* r1 = mask_ + static_cast<size_t>(y1) * mask_width_;
        uint8_t* out = alpha + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, mask_width_ - 1.0f);
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, mask_width_ - 1);
            const float wx = fx - x0;
            const float top = r0[x0] + wx * (r0[x1] - r0[x0]);
            const float bottom = r1[x0] + wx * (r1[x1] - r1[x0]);
            const float v = std::clamp(top + wy * (bottom - top), 0.0f, 1.0f);
            out[x] = static_cast<uint8_t>(v * 255.0f + 0.5f);
        }
    }
}

}  // namespace tessan::models
