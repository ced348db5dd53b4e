// Portrait matting's model: the person's matte of one picture. The matting calls
// (matting.cpp) add what any model needs around it: the handle's parameters, blending with the
// previous matte, and the border scaled to the destination. The model behind this interface is a
// colour and shape heuristic (skin_matting.cpp); a learned segmentation model can take its place.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace tessan::effect {

class MattingModel {
  public:
    virtual ~MattingModel() = default;
    // The matte's size for a picture of width x height.
    virtual void output_shape(int width, int height, int* out_width, int* out_height) const = 0;
    // The matte of `rgba` (width x height, `stride` bytes a row): *out_width x *out_height values
    // 0..1 (1 the person), row after row, into *alpha. The caller serialises calls.
    virtual void estimate(const uint8_t* rgba, int width, int height, int stride,
                          std::vector<float>* alpha, int* out_width, int* out_height) = 0;
};

// The model in the file `path` (model kind 0): the library's status, BEF_RESULT_FILE_NOT_FIND
// when it cannot be read, BEF_RESULT_INVALID_MODEL when it is malformed.
int load_matting_model(const char* path, std::unique_ptr<MattingModel>* out);

}  // namespace tessan::effect
