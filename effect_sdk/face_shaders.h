// The GLSL ES 3.00 shaders of the face effect.
#pragma once

namespace tessan::effect {

// One triangle over the whole viewport; v_uv runs 0..1 across it.
extern const char* const kVertexShader;
// What the two reduction passes below begin with: the "#version" line, the source texture
// u_src, the tap spacing u_step; their programs are linked with it as the prefix.
extern const char* const kStepShaderHead;
// The probe pass: a reduction that averages a spread of source texels per output pixel.
extern const char* const kDownShader;
// The base of the smoothing blur: an 8 x 8 box average at an eighth of the frame size.
extern const char* const kBoxShader;
// The final pass: beauty, reshape warp and colour filter, each compiled in only when its macro
// (BEAUTY, RESHAPE, FILTER) is defined before it; the "#version" line comes with that prefix.
extern const char* const kFinalShader;

}  // namespace tessan::effect
