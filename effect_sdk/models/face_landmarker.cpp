#include "effect_sdk/models/face_landmarker.h"

#include <cmath>

#include "effect_sdk/models/sampling.h"

namespace tessan::models {

inference::Status FaceLandmarker::load(const std::string& path, const std::string& entry,
                                       std::string* why) {
    return inference::Network::load(path, entry, {{1, kInputSize, kInputSize, 3}},
                                    {{1, 1, 1, mesh::kPoints * 3}, {1, 1, 1, 1}}, &network_, why);
}

bool FaceLandmarker::run(const RgbaImage& image, const Roi& roi, FaceLandmarks* out) {
    if (!network_ || !image.valid()) return false;
    sample_region(image, roi, kInputSize, kInputSize, 0.0f, 1.0f, network_->input(0));
    if (network_->run() != inference::Status::kOk) return false;
    out->presence = 1.0f / (1.0f + std::exp(-network_->output(1)[0]));
    out->points.resize(mesh::kPoints);
    const float* raw = network_->output(0);
    const float size = static_cast<float>(kInputSize);
    for (int i = 0; i < mesh::kPoints; ++i) {
        const PointF p = roi_point(roi, raw[i * 3] / size, raw[i * 3 + 1] / size);
        out->points[i] = {p.x, p.y, raw[i * 3 + 2] / size * roi.width};
    }
    return true;
}

}  // namespace tessan::models
