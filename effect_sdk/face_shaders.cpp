#include "effect_sdk/face_shaders.h"

namespace tessan::effect {

const char* const kVertexShader = R"(#version 300 es
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kStepShaderHead = R"(#version 300 es
precision highp float;
uniform sampler2D u_src;
uniform vec2 u_step;
in vec2 v_uv;
out vec4 o;
)";

// Four bilinear taps around the centre: a box average over 4 x 4 source texels when u_step is
// one source texel.
const char* const kDownShader = R"(void main() {
    o = 0.25 * (texture(u_src, v_uv - u_step) + texture(u_src, v_uv + u_step) +
                texture(u_src, v_uv + vec2(u_step.x, -u_step.y)) +
                texture(u_src, v_uv + vec2(-u_step.x, u_step.y)));
}
)";

// An 8 x 8 box average in 16 bilinear taps (each tap averages 2 x 2 texels) when u_step is one
// source texel: the base of the smoothing blur, upsampled bilinearly by the final pass.
const char* const kBoxShader = R"(void main() {
    vec4 s = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            s += texture(u_src, v_uv + u_step * vec2(float(i) * 2.0 - 3.0, float(j) * 2.0 - 3.0));
        }
    }
    o = s * 0.0625;
}
)";

// Compiled once per combination of stages (BEAUTY, RESHAPE, FILTER defined or not): the software
// rasteriser runs every instruction of a shader, taken branch or not, so a stage that is off must
// not be in the program at all.
const char* const kFinalShader = R"(
precision highp float;
uniform sampler2D u_src;
uniform sampler2D u_blur;
uniform highp sampler3D u_lut;
uniform vec2 u_size;
uniform float u_smooth;
uniform float u_whiten;
uniform float u_sharp;
uniform float u_filter;
uniform vec4 u_skin;
uniform vec2 u_edge;
uniform float u_curve;
uniform float u_lutScale;
uniform float u_lutOffset;
uniform vec4 u_eyes;
uniform vec2 u_eyeParams;
uniform vec4 u_face;
uniform float u_slim;
in vec2 v_uv;
out vec4 o;

// A bell over the skin chroma (about a Gaussian within two sigmas), dark pixels excluded.
float skinWeight(vec3 c) {
    float y = dot(c, vec3(0.299, 0.587, 0.114));
    float cb = 0.5 + (c.b - y) * 0.564;
    float cr = 0.5 + (c.r - y) * 0.713;
    vec2 d = vec2((cb - u_skin.x) * u_skin.z, (cr - u_skin.y) * u_skin.w);
    float w = clamp(1.0 - 0.25 * dot(d, d), 0.0, 1.0);
    return w * w * clamp((y - 0.08) * 8.0, 0.0, 1.0);
}

// The table as a 3D texture (red, green, blue along s, t, r): one trilinear fetch, texel
// centres at 0.5 / N ... (N - 0.5) / N.
vec3 lookup(vec3 c) {
    return texture(u_lut, c * u_lutScale + u_lutOffset).rgb;
}

vec2 bulge(vec2 p, vec2 e, float r, float amount) {
    vec2 d = p - e;
    float t = dot(d, d) / (r * r);
    if (t >= 1.0) return p;
    float k = 1.0 - t;
    return p - d * amount * k * k;
}

vec2 warp(vec2 p) {
    p = bulge(p, u_eyes.xy, u_eyeParams.x, u_eyeParams.y);
    p = bulge(p, u_eyes.zw, u_eyeParams.x, u_eyeParams.y);
    vec2 n = (p - u_face.xy) / (u_face.zw * 1.35);
    float t = dot(n, n);
    if (t < 1.0) {
        float f = (1.0 - t) * (1.0 - t);
        float lower = smoothstep(-0.45, 0.25, n.y);
        p.x += (p.x - u_face.x) * u_slim * f * lower;
    }
    return p;
}

void main() {
#ifdef RESHAPE
    // Drawn over the face's neighbourhood only (its own viewport): window coordinates are the
    // frame's pixel coordinates.
    vec2 uv = warp(gl_FragCoord.xy) / u_size;
    vec4 c = texture(u_src, uv);
#else
    // Unwarped pixels sit on texel centres: an unfiltered fetch is exact and much cheaper.
    vec2 uv = v_uv;
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy), 0);
#endif
    vec3 col = c.rgb;
#ifdef BEAUTY
    {
        vec3 b = texture(u_blur, uv).rgb;
        vec3 diff = c.rgb - b;
        float skin = skinWeight(c.rgb);
        float w = u_smooth * skin * (1.0 - smoothstep(u_edge.x, u_edge.y, length(diff)));
        col = mix(c.rgb, b, w);
        col += u_sharp * diff * (1.0 - w);
        col = clamp(col, 0.0, 1.0);
        // Brightness curve: lifts the mid-tones, keeps black and white.
        vec3 lifted = col + u_curve * col * (1.0 - col);
        col = mix(col, lifted, u_whiten * (0.35 + 0.65 * skin));
    }
#endif
#ifdef FILTER
    col = mix(col, lookup(clamp(col, 0.0, 1.0)), u_filter);
#endif
    o = vec4(clamp(col, 0.0, 1.0), c.a);
}
)";

}  // namespace tessan::effect
