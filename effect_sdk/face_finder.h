// Where the face is, for the reshape warp. The face effect reduces each frame on the GPU to a small
// probe picture, reads it back and asks a FaceFinder; the finder behind this interface is the
// skin-colour one (skin_face_finder.cpp), a learned detector can take its place.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessan::effect {

struct FaceBox {
    bool found = false;
    float cx = 0, cy = 0, w = 0, h = 0;  // centre and size, in pixels of the frame
};

class FaceFinder {
  public:
    virtual ~FaceFinder() = default;
    // The face in `rgba` (width x height, packed rows), a reduced view of a frame of
    // frame_width x frame_height; the box in the frame's pixels, found false when there is none.
    // The caller serialises calls.
    virtual FaceBox find(const uint8_t* rgba, int width, int height, int frame_width,
                         int frame_height) = 0;
};

// The finder with its model from the model folder `model_dir` (bef_effect_ai_init's). The
// library's status: BEF_RESULT_FILE_NOT_FIND, BEF_RESULT_INVALID_MODEL when the model is missing
// or malformed.
int load_face_finder(const std::string& model_dir, std::unique_ptr<FaceFinder>* out);

}  // namespace tessan::effect
