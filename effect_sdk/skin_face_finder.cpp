// The skin-colour face finder: the most face-like blob of skin-coloured pixels in the probe
// picture, its height capped at 1.35 widths (the neck joins the face in skin colour).
#include <algorithm>
#include <vector>

#include "effect_sdk/face_finder.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {

namespace {

// The FACE-SKIN model under the model folder.
constexpr const char* kFaceSkinModel = "face/tt_face_skin_v1.0.model";

class SkinFaceFinder : public FaceFinder {
  public:
    // The table is built once per finder, so each find() only looks up likelihoods by 5-bit colour
    // and never evaluates the Gaussian.
    explicit SkinFaceFinder(const SkinModel& model) { table_.build(model); }

    FaceBox find(const uint8_t* rgba, int width, int height, int frame_width,
                 int frame_height) override {
        mask_.resize(static_cast<size_t>(width) * height);
        for (int i = 0; i < width * height; ++i) {
            // Pixels are read as tightly packed RGBA, 4 bytes each with no row stride, and count
            // as skin above a likelihood of 96 of 255.
            mask_[i] = table_.at(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]) > 96 ? 1 : 0;
        }
        const std::vector<Blob> blobs =
            find_blobs(mask_.data(), width, height, (width * height) / 400 + 4, nullptr);
        const int best = pick_face(blobs, width, height);
        if (best < 0) return FaceBox{};
        const Blob& b = blobs[static_cast<size_t>(best)];
        // These scale probe cells to frame pixels: a probe 160 wide for a frame 640 wide gives sx
        // = 4.
        const float sx = static_cast<float>(frame_width) / width;
        const float sy = static_cast<float>(frame_height) / height;
        const float bw = b.width() * sx;
        // The cap trims the height, not the width: a 20 x 40 cell blob with sx = sy = 4 gives bw =
        // 80 and bh = min(160, 108) = 108.
        const float bh = std::min(static_cast<float>(b.height()) * sy, bw * 1.35f);
        // The box keeps the blob's top edge, so the cap removes rows from the bottom, where the
        // neck is.
        return FaceBox{true, (b.left * sx) + bw / 2, b.top * sy + bh / 2, bw, bh};
    }

  private:
    SkinTable table_;
    std::vector<uint8_t> mask_;
};

}  // namespace

int load_face_finder(const std::string& model_dir, std::unique_ptr<FaceFinder>* out) {
    std::string dir(model_dir);
    // A slash is added only to a non-empty folder, so an empty folder leaves the model path
    // relative.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    ParamFile model;
    const int status =
        read_param_file(dir + kFaceSkinModel, "FACE-SKIN",
                        {"skin_cb", "skin_cr", "skin_sigma_cb", "skin_sigma_cr"}, &model);
    // A failure from read_param_file is passed back unchanged, and *out is not touched.
    if (status != 0) return status;
    SkinModel skin;
    if (!skin.load(model)) return BEF_RESULT_INVALID_MODEL;
    *out = std::make_unique<SkinFaceFinder>(skin);
    return BEF_RESULT_SUC;
}

}  // namespace tessan::effect
