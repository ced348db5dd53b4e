// The 468 face landmarks (MediaPipe's face mesh, 192 × 192) inside a region around a face, and
// the network's confidence that a face is there.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/image.h"

namespace tessan::models {

// A few landmark indices of the mesh the effects use.
namespace mesh {
constexpr int kPoints = 468;
constexpr int kRightEyeOuter = 33;  // the person's right eye, outer corner
constexpr int kRightEyeInner = 133;
constexpr int kLeftEyeInner = 362;
constexpr int kLeftEyeOuter = 263;
constexpr int kRightEyeTop = 159;
constexpr int kRightEyeBottom = 145;
constexpr int kLeftEyeTop = 386;
constexpr int kLeftEyeBottom = 374;
constexpr int kNoseTip = 1;
constexpr int kUpperLip = 13;
constexpr int kLowerLip = 14;
constexpr int kChin = 152;
constexpr int kForehead = 10;
}  // namespace mesh

struct FaceLandmarks {
    float presence = 0;           // 0..1
    std::vector<Point3F> points;  // picture pixels; z in pixels too, smaller is nearer
};

class FaceLandmarker {
  public:
    static constexpr int kInputSize = 192;

    inference::Status load(const std::string& path, const std::string& entry, std::string* why);

    // Landmarks of the face inside `roi`. False on a runtime failure.
    bool run(const RgbaImage& image, const Roi& roi, FaceLandmarks* out);

  private:
    std::unique_ptr<inference::Network> network_;
};

}  // namespace tessan::models
