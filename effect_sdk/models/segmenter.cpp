/*
 * Runs one of two person-segmentation networks on a picture and turns the result into an alpha
 * plane. load fills both variants. segment picks the variant by aspect, feeds it the stretched
 * picture and keeps a pointer to the network's output as the mask. upsample and upsample_guided
 * then read the last mask that segment left, so they give a person only after a successful
 * segment.
 */
#include "effect_sdk/models/segmenter.h"

#include <algorithm>
#include <cmath>

#include "effect_sdk/models/sampling.h"

namespace tessan::models {

namespace {

inference::Status load_variant(const std::string& path, const char* entry, int width, int height,
                               std::unique_ptr<inference::Network>* network, std::string* why) {
    // Each variant takes one NHWC RGB input of height × width and gives one single-channel mask of
    // the same size.
    return inference::Network::load(path, entry, {{1, height, width, 3}}, {{1, height, width, 1}},
                                    network, why);
}

}  // namespace

inference::Status Segmenter::load(const std::string& path, std::string* why) {
    // The previous result is cleared first, so after a failed load segment returns false and
    // upsample writes zeros.
    mask_ = nullptr;
    mask_width_ = mask_height_ = 0;
    general_ = {nullptr, 256, 256};
    landscape_ = {nullptr, 256, 144};
    inference::Status status =
        load_variant(path, "general", general_.width, general_.height, &general_.network, why);
    if (status != inference::Status::kOk) return status;
    // The landscape entry is loaded only when the general one succeeded; the first failing status
    // is returned.
    return load_variant(path, "landscape", landscape_.width, landscape_.height, &landscape_.network,
                        why);
}

bool Segmenter::segment(const RgbaImage& image) {
    if (!image.valid() || !general_.network || !landscape_.network) return false;
    // The variant whose aspect is nearer the picture's (on a logarithmic scale).
    const float aspect = std::log(static_cast<float>(image.width) / image.height);
    // Compares the log-aspect's distance to the landscape input (log 256/144 ≈ 0.575) with its
    // distance to the square input (0). A 1920 × 1080 picture has log-aspect ≈ 0.575 and distance
    // 0, so it goes to landscape; a 640 × 640 picture has distance 0.575 against 0 and goes to
    // general, as does any portrait picture.
    const bool wide = std::fabs(aspect - std::log(256.0f / 144.0f)) < std::fabs(aspect);
    Variant& v = wide ? landscape_ : general_;
    // Values 0..1; the whole picture is stretched, so the mask has the variant's aspect, not the
    // picture's.
    sample_region(image, full_roi(image), v.width, v.height, 0.0f, 1.0f, v.network->input(0));
    if (v.network->run() != inference::Status::kOk) {
        // Drops the earlier mask so that upsample does not read the output of a failed run.
        mask_ = nullptr;
        return false;
    }
    mask_ = v.network->output(0);
    mask_width_ = v.width;
    mask_height_ = v.height;
    return true;
}

void Segmenter::upsample(uint8_t* alpha, int width, int height, int stride) {
    // Nothing is written for a null plane or an empty size.
    if (alpha == nullptr || width <= 0 || height <= 0) return;
    // Without a result the plane is cleared to 0, meaning no person anywhere.
    if (mask_ == nullptr) {
        for (int y = 0; y < height; ++y)
            std::fill_n(alpha + static_cast<size_t>(y) * stride, width, 0);
        return;
    }
    // Bilinear with pixel centres aligned. Columns are the same on every row: their source
    // indices and weights (8-bit fixed point) are computed once; each output row blends two
    // mask rows into `row` (0..255 × 256) and then reads it through the column table. The
    // tables stay for the next picture of the same size: nothing is allocated per picture.
    std::vector<int>& x0 = column_;
    std::vector<int>& weight = column_weight_;
    std::vector<int>& row = row_;
    x0.resize(width);
    weight.resize(width);
    // One extra slot keeps row[x0 + 1] in range; it repeats the last value.
    row.resize(static_cast<size_t>(mask_width_) + 1);
    const float sx = static_cast<float>(mask_width_) / width;
    for (int x = 0; x < width; ++x) {
        const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, mask_width_ - 1.0f);
        // x0 is capped at mask_width_ − 2 so that x0 + 1 is a real column; at the right edge fx =
        // mask_width_ − 1 then gives weight 256, taking the neighbour fully. With a 256-wide mask
        // and width 512, x = 0 gives fx = −0.25, clamped to 0, so weight 0.
        x0[x] = std::min(static_cast<int>(fx), mask_width_ - 2 >= 0 ? mask_width_ - 2 : 0);
        weight[x] = static_cast<int>((fx - x0[x]) * 256.0f + 0.5f);
    }
    const float sy = static_cast<float>(mask_height_) / height;
    for (int y = 0; y < height; ++y) {
        const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, mask_height_ - 1.0f);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, mask_height_ - 1);
        const float wy = fy - y0;
        const float* r0 = mask_ + static_cast<size_t>(y0) * mask_width_;
        const float* r1 = mask_ + static_cast<size_t>(y1) * mask_width_;
        for (int x = 0; x < mask_width_; ++x) {
            const float v = std::clamp(r0[x] + wy * (r1[x] - r0[x]), 0.0f, 1.0f);
            // Fixed point 0..255 × 256, so a probability of 1.0 becomes 65280.
            row[x] = static_cast<int>(v * (255.0f * 256.0f) + 0.5f);
        }
        row[mask_width_] = row[mask_width_ - 1];
        uint8_t* out = alpha + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int a = row[x0[x]];
            const int b = row[x0[x] + 1];
            // a × 256 + (b − a) × weight is the value × 65536; adding 2^15 before the shift by 16
            // rounds to 0..255. For a = 0, b = 65280 and weight 128: (65280 × 128 + 32768) >> 16 =
            // 128.
            out[x] = static_cast<uint8_t>((a * 256 + (b - a) * weight[x] + (1 << 15)) >> 16);
        }
    }
}

void Segmenter::upsample_guided(const RgbaImage& picture, uint8_t* alpha, int stride,
                                const GuidedParams& params) {
    // Falls back to the plain bilinear path, which also clears the plane when there is no mask.
    if (mask_ == nullptr || !picture.valid()) {
        upsample(alpha, picture.width, picture.height, stride);
        return;
    }
    // The mask goes in at its own resolution, with the picture as the guide for the edges.
    guided_.run(mask_, mask_width_, mask_height_, picture, params, alpha, stride);
}

}  // namespace tessan::models
