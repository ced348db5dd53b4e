// The face effect handle: beauty (skin smoothing, whitening, sharpening), reshape (eye and face
// warp around the face the finder locates) and the colour filter, rendered in OpenGL ES 3 on the
// context current on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect_sdk/gl_api.h"
#include "effect_sdk/call_hooks.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {
namespace {

constexpr const char* kVersion = "tessan-effect 1.0 (OpenGL ES 3, our own models)";
constexpr const char* kFaceSkinModel = "face/tt_face_skin_v1.0.model";
constexpr int kProbeWidth = 96;

const char* const kVertexShader = R"(#version 300 es
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Four bilinear taps around the centre: a box average over 4 x 4 source texels when u_step is
// one source texel.
const char* const kDownShader = R"(#version 300 es
precision highp float;
uniform sampler2D u_src;
uniform vec2 u_step;
in vec2 v_uv;
out vec4 o;
void main() {
    o = 0.25 * (texture(u_src, v_uv - u_step) + texture(u_src, v_uv + u_step) +
                texture(u_src, v_uv + vec2(u_step.x, -u_step.y)) +
                texture(u_src, v_uv + vec2(-u_step.x, u_step.y)));
}
)";

// An 8 x 8 box average in 16 bilinear taps (each tap averages 2 x 2 texels) when u_step is one
// source texel: the base of the smoothing blur, upsampled bilinearly by the final pass.
const char* const kBoxShader = R"(#version 300 es
precision highp float;
uniform sampler2D u_src;
uniform vec2 u_step;
in vec2 v_uv;
out vec4 o;
void main() {
    vec4 s = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            s += texture(u_src, v_uv + u_step * vec2(float(i) * 2.0 - 3.0, float(j) * 2.0 - 3.0));
        }
    }
    o = s * 0.0625;
}
)";

// One axis of a 9-tap Gaussian in five linear fetches.
const char* const kBlurShader = R"(#version 300 es
precision highp float;
uniform sampler2D u_src;
uniform vec2 u_dir;
in vec2 v_uv;
out vec4 o;
void main() {
    vec4 s = texture(u_src, v_uv) * 0.2270270270;
    s += (texture(u_src, v_uv + u_dir * 1.3846153846) + texture(u_src, v_uv - u_dir * 1.3846153846)) * 0.3162162162;
    s += (texture(u_src, v_uv + u_dir * 3.2307692308) + texture(u_src, v_uv - u_dir * 3.2307692308)) * 0.0702702703;
    o = s;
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

struct BeautyMaterial {
    SkinModel skin;
    float edgeLow = 0.05f;
    float edgeHigh = 0.22f;
    float whitenCurve = 0.5f;  // brightness curve c + k c (1 - c)
    float sharpGain = 0.8f;
};

struct ReshapeMaterial {
    float eyeMax = 0.35f;     // bulge amount at eye intensity 1
    float eyeRadius = 0.17f;  // of the face width
    float eyeX = 0.21f;       // eye offset from the centre, of the face width
    float eyeY = 0.40f;       // eye line below the face top, of the face height
    float slimMax = 0.10f;    // horizontal pull at overall intensity 1
};

struct Lut {
    int size = 0;
    std::vector<uint8_t> rgb;
};

struct FaceBox {
    bool found = false;
    float cx = 0, cy = 0, w = 0, h = 0;  // pixels of the frame
};

struct Program {
    GLuint id = 0;
    GLint loc(const char* name) const { return gl().glGetUniformLocation(id, name); }
};

struct FaceEffect {
    std::mutex mutex;
    bool initialized = false;
    int width = 0, height = 0;
    int mode = 0, order = 0;
    SkinModel faceSkin;
    SkinTable faceTable;
    std::string beautyNode, reshapeNode;
    bool nodesSet = false;

    bool beautyOn = false;
    BeautyMaterial beauty;
    bool reshapeOn = false;
    ReshapeMaterial reshape;
    bool filterOn = false;
    Lut lut;
    bool lutDirty = false;

    float smooth = 0, whiten = 0, sharp = 0, filterIntensity = 1.f, eye = 0, cheek = 0;
    FaceBox face;

    // GL objects (made on the rendering thread).
    Program down, blur, box;
    Program finals[8];  // by stage bits: 1 beauty, 2 reshape, 4 filter
    GLuint vao = 0;
    GLuint quarter[2] = {0, 0}, quarterFbo[2] = {0, 0};  // an eighth of the frame size
    int qw = 0, qh = 0;
    GLuint probeTex = 0, probeFbo = 0;
    int pw = 0, ph = 0;
    GLuint outFbo = 0;
    GLuint lutTex = 0;
    std::vector<uint8_t> probePixels;
};

FaceEffect* as_face(bef_effect_handle_t handle) {
    return static_cast<FaceEffect*>(handle);
}

float clamp01(float v) {
    return std::isfinite(v) ? std::min(1.f, std::max(0.f, v)) : 0.f;
}
float clamp11(float v) {
    return std::isfinite(v) ? std::min(1.f, std::max(-1.f, v)) : 0.f;
}

GLuint compile(GLenum type, const char* source, const char* prefix = "") {
    const GLApi& g = gl();
    GLuint shader = g.glCreateShader(type);
    const char* parts[2] = {prefix, source};
    g.glShaderSource(shader, 2, parts, nullptr);
    g.glCompileShader(shader);
    GLint ok = 0;
    g.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        g.glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        std::fprintf(stderr, "libeffect: shader does not compile: %s\n", log);
        g.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool link(Program* program, const char* fragment, const char* prefix = "") {
    const GLApi& g = gl();
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, prefix);
    if (vs == 0 || fs == 0) {
        if (vs) g.glDeleteShader(vs);
        if (fs) g.glDeleteShader(fs);
        return false;
    }
    GLuint id = g.glCreateProgram();
    g.glAttachShader(id, vs);
    g.glAttachShader(id, fs);
    g.glLinkProgram(id);
    g.glDeleteShader(vs);
    g.glDeleteShader(fs);
    GLint ok = 0;
    g.glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        g.glGetProgramInfoLog(id, sizeof(log) - 1, nullptr, log);
        std::fprintf(stderr, "libeffect: program does not link: %s\n", log);
        g.glDeleteProgram(id);
        return false;
    }
    program->id = id;
    return true;
}

GLuint make_texture(int w, int h, GLenum filter) {
    const GLApi& g = gl();
    GLuint tex = 0;
    g.glGenTextures(1, &tex);
    g.glBindTexture(GL_TEXTURE_2D, tex);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return tex;
}

GLuint make_fbo(GLuint tex) {
    const GLApi& g = gl();
    GLuint fbo = 0;
    g.glGenFramebuffers(1, &fbo);
    g.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    return fbo;
}

void release_gl(FaceEffect* fx) {
    if (!gl_ready()) return;
    const GLApi& g = gl();
    for (Program* p : {&fx->down, &fx->blur, &fx->box}) {
        if (p->id) g.glDeleteProgram(p->id);
        p->id = 0;
    }
    for (Program& p : fx->finals) {
        if (p.id) g.glDeleteProgram(p.id);
        p.id = 0;
    }
    GLuint textures[] = {fx->quarter[0], fx->quarter[1], fx->probeTex, fx->lutTex};
    GLuint fbos[] = {fx->quarterFbo[0], fx->quarterFbo[1], fx->probeFbo, fx->outFbo};
    g.glDeleteTextures(4, textures);
    g.glDeleteFramebuffers(4, fbos);
    if (fx->vao) g.glDeleteVertexArrays(1, &fx->vao);
}

// Intermediate targets for the frame size; made once, again only when the size changes.
bool ensure_targets(FaceEffect* fx) {
    const int qw = std::max(1, fx->width / 8), qh = std::max(1, fx->height / 8);
    const int pw = kProbeWidth;
    const int ph = std::max(8, static_cast<int>(std::lround(kProbeWidth * fx->height /
                                                            static_cast<double>(fx->width))));
    const GLApi& g = gl();
    if (fx->qw != qw || fx->qh != qh) {
        if (fx->quarter[0]) g.glDeleteTextures(2, fx->quarter);
        if (fx->quarterFbo[0]) g.glDeleteFramebuffers(2, fx->quarterFbo);
        for (int i = 0; i < 2; ++i) {
            fx->quarter[i] = make_texture(qw, qh, GL_LINEAR);
            fx->quarterFbo[i] = make_fbo(fx->quarter[i]);
        }
        fx->qw = qw;
        fx->qh = qh;
    }
    if (fx->pw != pw || fx->ph != ph) {
        if (fx->probeTex) g.glDeleteTextures(1, &fx->probeTex);
        if (fx->probeFbo) g.glDeleteFramebuffers(1, &fx->probeFbo);
        fx->probeTex = make_texture(pw, ph, GL_NEAREST);
        fx->probeFbo = make_fbo(fx->probeTex);
        fx->pw = pw;
        fx->ph = ph;
        fx->probePixels.assign(static_cast<size_t>(pw) * ph * 4, 0);
    }
    if (fx->outFbo == 0) g.glGenFramebuffers(1, &fx->outFbo);
    if (fx->vao == 0) g.glGenVertexArrays(1, &fx->vao);
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void upload_lut(FaceEffect* fx) {
    const GLApi& g = gl();
    if (fx->lutTex == 0) g.glGenTextures(1, &fx->lutTex);
    g.glBindTexture(GL_TEXTURE_3D, fx->lutTex);
    // Red fastest, then green, then blue: the file's order is the 3D texture's. Four bytes a
    // texel (the rasteriser samples RGBA8 natively).
    const size_t texels = static_cast<size_t>(fx->lut.size) * fx->lut.size * fx->lut.size;
    std::vector<uint8_t> rgba(texels * 4, 255);
    for (size_t i = 0; i < texels; ++i) std::memcpy(&rgba[i * 4], &fx->lut.rgb[i * 3], 3);
    const int n = fx->lut.size;
    g.glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, n, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g.glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g.glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    g.glBindTexture(GL_TEXTURE_3D, 0);
    fx->lutDirty = false;
}

void draw(const Program& program, GLuint fbo, int w, int h) {
    const GLApi& g = gl();
    g.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.glViewport(0, 0, w, h);
    g.glUseProgram(program.id);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
}

void bind_texture(int unit, GLenum target, GLuint texture) {
    gl().glActiveTexture(GL_TEXTURE0 + unit);
    gl().glBindTexture(target, texture);
}

bool texture_size(GLuint texture, int* w, int* h) {
    const GLApi& g = gl();
    g.glBindTexture(GL_TEXTURE_2D, texture);
    GLint tw = 0, th = 0;
    g.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    g.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    *w = tw;
    *h = th;
    return tw > 0 && th > 0;
}

// A material is a folder holding one file of ours of the given name and kind.
int read_material(const char* path, const char* file, const char* kind, ParamFile* out) {
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    if (!is_directory(path)) return BEF_RESULT_FILE_NOT_FIND;
    return read_param_file(std::string(path) + "/" + file, kind, {}, out);
}

// filter.lut: 8 bytes "TSNLUT01", a little-endian uint32 size N (2..64), then N^3 RGB triplets,
// red fastest, then green, then blue.
int read_lut(const std::string& path, Lut* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return BEF_RESULT_FILE_NOT_FIND;
    char magic[8];
    uint8_t size_bytes[4];
    if (!in.read(magic, 8) || std::memcmp(magic, "TSNLUT01", 8) != 0 ||
        !in.read(reinterpret_cast<char*>(size_bytes), 4)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    const uint32_t n = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                       (static_cast<uint32_t>(size_bytes[3]) << 24);
    if (n < 2 || n > 64) return BEF_RESULT_INVALID_MODEL;
    Lut lut;
    lut.size = static_cast<int>(n);
    lut.rgb.resize(static_cast<size_t>(n) * n * n * 3);
    if (!in.read(reinterpret_cast<char*>(lut.rgb.data()),
                 static_cast<std::streamsize>(lut.rgb.size()))) {
        return BEF_RESULT_INVALID_MODEL;
    }
    if (in.peek() != std::char_traits<char>::eof()) return BEF_RESULT_INVALID_MODEL;
    *out = std::move(lut);
    return BEF_RESULT_SUC;
}

// The face in a probe picture: the most face-like skin blob, its height capped at 1.35 widths
// (the neck joins the face in skin colour). Smoothed over frames to keep the warp steady.
void find_face(FaceEffect* fx) {
    const int pw = fx->pw, ph = fx->ph;
    std::vector<uint8_t> mask(static_cast<size_t>(pw) * ph);
    const uint8_t* px = fx->probePixels.data();
    for (int i = 0; i < pw * ph; ++i) {
        mask[i] = fx->faceTable.at(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]) > 96 ? 1 : 0;
    }
    const std::vector<Blob> blobs = find_blobs(mask.data(), pw, ph, (pw * ph) / 400 + 4, nullptr);
    const int best = pick_face(blobs, pw, ph);
    if (best < 0) {
        fx->face.found = false;
        return;
    }
    const Blob& b = blobs[static_cast<size_t>(best)];
    const float sx = static_cast<float>(fx->width) / pw, sy = static_cast<float>(fx->height) / ph;
    const float bw = b.width() * sx;
    const float bh = std::min(static_cast<float>(b.height()) * sy, bw * 1.35f);
    FaceBox now{true, (b.left * sx) + bw / 2, b.top * sy + bh / 2, bw, bh};
    if (fx->face.found) {
        const float k = 0.6f;
        now.cx = k * now.cx + (1 - k) * fx->face.cx;
        now.cy = k * now.cy + (1 - k) * fx->face.cy;
        now.w = k * now.w + (1 - k) * fx->face.w;
        now.h = k * now.h + (1 - k) * fx->face.h;
    }
    fx->face = now;
}

// The warp's shape in the frame's pixels, as the final shader takes it.
struct Warp {
    float eyes[4];    // left eye x, y, right eye x, y
    float eyeRadius;  // of each bulge
    float eyeAmount;  // bulge strength, > 0 enlarges
    float face[4];    // centre x, y, half width, half height
    float slim;       // horizontal pull toward the centre, > 0 slims
};

Warp warp_of(const FaceEffect* fx) {
    const FaceBox& f = fx->face;
    const ReshapeMaterial& r = fx->reshape;
    const float eye_y = f.cy - f.h / 2 + r.eyeY * f.h;
    Warp w{};
    w.eyes[0] = f.cx - r.eyeX * f.w;
    w.eyes[1] = eye_y;
    w.eyes[2] = f.cx + r.eyeX * f.w;
    w.eyes[3] = eye_y;
    w.eyeRadius = std::max(1.f, r.eyeRadius * f.w);
    w.eyeAmount = fx->eye * r.eyeMax;
    w.face[0] = f.cx;
    w.face[1] = f.cy;
    w.face[2] = std::max(1.f, f.w / 2);
    w.face[3] = std::max(1.f, f.h / 2);
    w.slim = fx->cheek * r.slimMax;
    return w;
}

void set_final_uniforms(FaceEffect* fx, const Program& p) {
    const GLApi& g = gl();
    g.glUseProgram(p.id);
    g.glUniform1i(p.loc("u_src"), 0);
    g.glUniform1i(p.loc("u_blur"), 1);
    g.glUniform1i(p.loc("u_lut"), 2);
    g.glUniform2f(p.loc("u_size"), static_cast<float>(fx->width), static_cast<float>(fx->height));
    g.glUniform1f(p.loc("u_smooth"), fx->smooth);
    g.glUniform1f(p.loc("u_whiten"), fx->whiten);
    g.glUniform1f(p.loc("u_sharp"), fx->sharp * fx->beauty.sharpGain);
    g.glUniform1f(p.loc("u_filter"), fx->filterIntensity);
    const SkinModel& s = fx->beauty.skin;
    g.glUniform4f(p.loc("u_skin"), s.cb, s.cr, 1.f / s.sigmaCb, 1.f / s.sigmaCr);
    g.glUniform2f(p.loc("u_edge"), fx->beauty.edgeLow, fx->beauty.edgeHigh);
    g.glUniform1f(p.loc("u_curve"), fx->beauty.whitenCurve);
    const float n = static_cast<float>(std::max(2, fx->lut.size));
    g.glUniform1f(p.loc("u_lutScale"), (n - 1.f) / n);
    g.glUniform1f(p.loc("u_lutOffset"), 0.5f / n);
    const Warp w = warp_of(fx);
    g.glUniform4f(p.loc("u_eyes"), w.eyes[0], w.eyes[1], w.eyes[2], w.eyes[3]);
    g.glUniform2f(p.loc("u_eyeParams"), w.eyeRadius, w.eyeAmount);
    g.glUniform4f(p.loc("u_face"), w.face[0], w.face[1], w.face[2], w.face[3]);
    g.glUniform1f(p.loc("u_slim"), w.slim);
}

// The pixels the warp can move, with a margin of two pixels, clipped to the frame; empty when
// it moves none. Outside the eye circles nothing moves, nor above the line where the face pull
// fades to nothing (-0.45 of the ellipse's half height) or outside its ellipse.
void warp_bounds(const FaceEffect* fx, int* x0, int* y0, int* x1, int* y1) {
    const Warp w = warp_of(fx);
    float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
    auto extend = [&](float ax, float ay, float bx, float by) {
        lo_x = std::min(lo_x, ax);
        lo_y = std::min(lo_y, ay);
        hi_x = std::max(hi_x, bx);
        hi_y = std::max(hi_y, by);
    };
    if (w.eyeAmount != 0) {
        for (int i = 0; i < 4; i += 2) {
            extend(w.eyes[i] - w.eyeRadius, w.eyes[i + 1] - w.eyeRadius, w.eyes[i] + w.eyeRadius,
                   w.eyes[i + 1] + w.eyeRadius);
        }
    }
    if (w.slim != 0) {
        const float ax = w.face[2] * 1.35f, ay = w.face[3] * 1.35f;
        extend(w.face[0] - ax, w.face[1] - 0.45f * ay, w.face[0] + ax, w.face[1] + ay);
    }
    *x0 = *y0 = *x1 = *y1 = 0;
    if (!(lo_x <= hi_x && lo_y <= hi_y)) return;
    const float fw = static_cast<float>(fx->width), fh = static_cast<float>(fx->height);
    *x0 = static_cast<int>(std::max(0.f, std::floor(lo_x) - 2));
    *y0 = static_cast<int>(std::max(0.f, std::floor(lo_y) - 2));
    *x1 = static_cast<int>(std::min(fw, std::ceil(hi_x) + 2));
    *y1 = static_cast<int>(std::min(fh, std::ceil(hi_y) + 2));
}

bef_effect_result_t render(FaceEffect* fx, GLuint input, GLuint output) {
    const GLApi& g = gl();
    int iw = 0, ih = 0, ow = 0, oh = 0;
    if (!texture_size(input, &iw, &ih) || !texture_size(output, &ow, &oh)) {
        return BEF_RESULT_INVALID_PARAM;
    }
    if (iw != fx->width || ih != fx->height || ow != fx->width || oh != fx->height) {
        return BEF_RESULT_INVALID_PARAM;
    }
    ensure_targets(fx);
    if (fx->lutDirty) upload_lut(fx);
    g.glDisable(GL_BLEND);
    g.glDisable(GL_DEPTH_TEST);
    g.glDisable(GL_SCISSOR_TEST);
    g.glBindVertexArray(fx->vao);

    const bool beauty = fx->beautyOn && (fx->smooth > 0 || fx->whiten > 0 || fx->sharp > 0);
    const bool reshape = fx->reshapeOn && fx->face.found && (fx->eye != 0 || fx->cheek != 0);
    const bool filter = fx->filterOn && fx->lut.size > 0 && fx->filterIntensity > 0;

    if (beauty) {
        // The blur: one small pass to an eighth of the size; the final pass upsamples it.
        bind_texture(0, GL_TEXTURE_2D, input);
        g.glUseProgram(fx->box.id);
        g.glUniform1i(fx->box.loc("u_src"), 0);
        g.glUniform2f(fx->box.loc("u_step"), 1.f / fx->width, 1.f / fx->height);
        draw(fx->box, fx->quarterFbo[0], fx->qw, fx->qh);
    }

    g.glBindFramebuffer(GL_FRAMEBUFFER, fx->outFbo);
    g.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    if (g.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return BEF_RESULT_GL_ERROR;
    }
    // The warp moves pixels only around the face: the frame outside the face's neighbourhood is
    // drawn without it, the neighbourhood with it, in a viewport of its own. Every pixel is
    // shaded once.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (reshape) warp_bounds(fx, &x0, &y0, &x1, &y1);
    const bool warped = x1 > x0 && y1 > y0;
    const int base = (beauty ? 1 : 0) | (filter ? 4 : 0);
    bind_texture(0, GL_TEXTURE_2D, input);
    bind_texture(1, GL_TEXTURE_2D, fx->quarter[0]);
    bind_texture(2, GL_TEXTURE_3D, filter ? fx->lutTex : 0);
    set_final_uniforms(fx, fx->finals[base]);
    if (!warped) {
        draw(fx->finals[base], fx->outFbo, fx->width, fx->height);
    } else {
        // The bands above and below the neighbourhood, then left and right of it.
        const int bands[4][4] = {{0, 0, fx->width, y0},
                                 {0, y1, fx->width, fx->height - y1},
                                 {0, y0, x0, y1 - y0},
                                 {x1, y0, fx->width - x1, y1 - y0}};
        g.glViewport(0, 0, fx->width, fx->height);
        g.glEnable(GL_SCISSOR_TEST);
        for (const auto& band : bands) {
            if (band[2] <= 0 || band[3] <= 0) continue;
            g.glScissor(band[0], band[1], band[2], band[3]);
            g.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        g.glDisable(GL_SCISSOR_TEST);
        const Program& warp = fx->finals[base | 2];
        set_final_uniforms(fx, warp);
        g.glViewport(x0, y0, x1 - x0, y1 - y0);
        g.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    bind_texture(2, GL_TEXTURE_3D, 0);
    bind_texture(1, GL_TEXTURE_2D, 0);
    bind_texture(0, GL_TEXTURE_2D, 0);
    g.glBindVertexArray(0);
    g.glUseProgram(0);
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return g.glGetError() == GL_NO_ERROR ? BEF_RESULT_SUC : BEF_RESULT_GL_ERROR;
}

}  // namespace
}  // namespace tessan::effect

using namespace tessan::effect;

extern "C" {

bef_effect_result_t bef_effect_ai_load_egl_library_with_func(bef_effect_lookup_t lookup) {
    if (enter("bef_effect_ai_load_egl_library_with_func")) return BEF_RESULT_FAIL;
    return egl_load(lookup) ? BEF_RESULT_SUC : BEF_RESULT_INVALID_INTERFACE;
}

bef_effect_result_t bef_effect_ai_load_glesv2_library_with_func(bef_effect_lookup_t lookup) {
    if (enter("bef_effect_ai_load_glesv2_library_with_func")) return BEF_RESULT_FAIL;
    return gl_load(lookup) ? BEF_RESULT_SUC : BEF_RESULT_INVALID_INTERFACE;
}

bef_effect_result_t bef_effect_ai_get_version(char* buffer, int size) {
    if (enter("bef_effect_ai_get_version")) return BEF_RESULT_FAIL;
    if (buffer == nullptr || size <= 0) return BEF_RESULT_INVALID_PARAM;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", kVersion);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_create(bef_effect_handle_t* handle) {
    if (enter("bef_effect_ai_create")) return BEF_RESULT_FAIL;
    if (handle == nullptr) return BEF_RESULT_INVALID_PARAM;
    *handle = new FaceEffect();
    return BEF_RESULT_SUC;
}

void bef_effect_ai_destroy(bef_effect_handle_t handle) {
    record("bef_effect_ai_destroy");
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return;
    release_gl(fx);
    delete fx;
}

bef_effect_result_t bef_effect_ai_init(bef_effect_handle_t handle, int width, int height,
                                       const char* model_dir, const char* device_name) {
    if (enter("bef_effect_ai_init", std::to_string(width) + " " + std::to_string(height) + " " +
                                        quoted(model_dir) + " " + quoted(device_name))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || model_dir == nullptr) {
        return BEF_RESULT_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (!is_directory(model_dir)) return BEF_RESULT_FILE_NOT_FIND;
    ParamFile model;
    std::string dir(model_dir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    int status = read_param_file(dir + kFaceSkinModel, "FACE-SKIN",
                                 {"skin_cb", "skin_cr", "skin_sigma_cb", "skin_sigma_cr"}, &model);
    if (status != 0) return status;
    if (!fx->faceSkin.load(model)) return BEF_RESULT_INVALID_MODEL;
    fx->faceTable.build(fx->faceSkin);
    if (!gl_ready()) return BEF_RESULT_INVALID_INTERFACE;
    if (fx->down.id == 0) {
        if (!link(&fx->down, kDownShader) || !link(&fx->blur, kBlurShader) ||
            !link(&fx->box, kBoxShader)) {
            return BEF_RESULT_GL_ERROR;
        }
        for (int stages = 0; stages < 8; ++stages) {
            std::string prefix = "#version 300 es\n";
            if (stages & 1) prefix += "#define BEAUTY\n";
            if (stages & 2) prefix += "#define RESHAPE\n";
            if (stages & 4) prefix += "#define FILTER\n";
            if (!link(&fx->finals[stages], kFinalShader, prefix.c_str()))
                return BEF_RESULT_GL_ERROR;
        }
    }
    fx->width = width;
    fx->height = height;
    fx->initialized = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode,
                                                    int order_type) {
    if (enter("bef_effect_ai_composer_set_mode",
              std::to_string(mode) + " " + std::to_string(order_type))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (mode < 0 || mode > 1 || order_type < 0 || order_type > 1) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    fx->mode = mode;
    fx->order = order_type;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width,
                                                   int height) {
    if (enter("bef_effect_ai_set_width_height",
              std::to_string(width) + " " + std::to_string(height))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    fx->width = width;
    fx->height = height;
    fx->face.found = false;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle,
                                                     const char** node_paths, int count) {
    std::string args = std::to_string(count);
    for (int i = 0; node_paths != nullptr && i < count && i < 16; ++i) {
        args += " " + quoted(node_paths[i]);
    }
    if (enter("bef_effect_ai_composer_set_nodes", args)) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (node_paths == nullptr || count < 0 || count > 16) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (!fx->initialized) return BEF_RESULT_NOT_READY;
    std::string beauty, reshape;
    for (int i = 0; i < count; ++i) {
        ParamFile node;
        const int status = read_material(node_paths[i], "node.cfg", "COMPOSER-NODE", &node);
        if (status != 0) return status;
        auto it = node.values.find("effect");
        if (it == node.values.end()) return BEF_RESULT_INVALID_MODEL;
        if (it->second == "beauty") {
            beauty = node_paths[i];
        } else if (it->second == "reshape") {
            reshape = node_paths[i];
        } else {
            return BEF_RESULT_INVALID_MODEL;
        }
    }
    fx->beautyNode = beauty;
    fx->reshapeNode = reshape;
    fx->nodesSet = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_composer_update_node(bef_effect_handle_t handle,
                                                       const char* node_path, const char* key,
                                                       float value) {
    if (enter("bef_effect_ai_composer_update_node",
              quoted(node_path) + " " + quoted(key) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (node_path == nullptr || key == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    const std::string node(node_path), k(key);
    if (!fx->beautyNode.empty() && node == fx->beautyNode) {
        if (k == "smooth") {
            fx->smooth = clamp01(value);
        } else if (k == "whiten") {
            fx->whiten = clamp01(value);
        } else if (k == "sharp") {
            fx->sharp = clamp01(value);
        } else {
            return BEF_RESULT_INVALID_PARAM;
        }
        return BEF_RESULT_SUC;
    }
    if (!fx->reshapeNode.empty() && node == fx->reshapeNode) {
        if (k == "Internal_Deform_Overall") {
            fx->cheek = clamp11(value);
        } else if (k == "Internal_Deform_Eye") {
            fx->eye = clamp11(value);
        } else {
            return BEF_RESULT_INVALID_PARAM;
        }
        return BEF_RESULT_SUC;
    }
    return BEF_RESULT_INVALID_PARAM;
}

bef_effect_result_t bef_effect_ai_set_beauty(bef_effect_handle_t handle, const char* path) {
    if (enter("bef_effect_ai_set_beauty", quoted(path))) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (path[0] == '\0') {
        fx->beautyOn = false;
        return BEF_RESULT_SUC;
    }
    ParamFile file;
    const int status = read_material(path, "beauty.cfg", "BEAUTY", &file);
    if (status != 0) return status;
    BeautyMaterial m;
    if (!m.skin.load(file)) return BEF_RESULT_INVALID_MODEL;
    m.edgeLow = static_cast<float>(file.number("edge_low", m.edgeLow));
    m.edgeHigh = static_cast<float>(file.number("edge_high", m.edgeHigh));
    m.whitenCurve = static_cast<float>(file.number("whiten_curve", m.whitenCurve));
    m.sharpGain = static_cast<float>(file.number("sharp_gain", m.sharpGain));
    if (!(m.edgeLow >= 0 && m.edgeLow < m.edgeHigh && m.whitenCurve > 0.f && m.whitenCurve <= 1.f &&
          m.sharpGain >= 0 && m.sharpGain <= 4.f)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    fx->beauty = m;
    fx->beautyOn = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_reshape_face(bef_effect_handle_t handle, const char* path) {
    if (enter("bef_effect_ai_set_reshape_face", quoted(path))) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (path[0] == '\0') {
        fx->reshapeOn = false;
        return BEF_RESULT_SUC;
    }
    ParamFile file;
    const int status = read_material(path, "reshape.cfg", "RESHAPE", &file);
    if (status != 0) return status;
    ReshapeMaterial m;
    m.eyeMax = static_cast<float>(file.number("eye_max", m.eyeMax));
    m.eyeRadius = static_cast<float>(file.number("eye_radius", m.eyeRadius));
    m.eyeX = static_cast<float>(file.number("eye_x", m.eyeX));
    m.eyeY = static_cast<float>(file.number("eye_y", m.eyeY));
    m.slimMax = static_cast<float>(file.number("slim_max", m.slimMax));
    if (!(m.eyeMax >= 0 && m.eyeMax <= 0.6f && m.eyeRadius > 0 && m.eyeRadius <= 0.5f &&
          m.eyeX >= 0 && m.eyeX <= 0.5f && m.eyeY >= 0 && m.eyeY <= 1 && m.slimMax >= 0 &&
          m.slimMax <= 0.3f)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    fx->reshape = m;
    fx->reshapeOn = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle,
                                                      const char* path) {
    if (enter("bef_effect_ai_set_color_filter_v2", quoted(path))) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (path[0] == '\0') {
        fx->filterOn = false;
        return BEF_RESULT_SUC;
    }
    if (!is_directory(path)) return BEF_RESULT_FILE_NOT_FIND;
    Lut lut;
    const int status = read_lut(std::string(path) + "/filter.lut", &lut);
    if (status != 0) return status;
    // The table goes to the GPU at the next render, on the rendering thread.
    fx->lut = std::move(lut);
    fx->lutDirty = true;
    fx->filterOn = true;
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value) {
    if (enter("bef_effect_ai_set_intensity", std::to_string(type) + " " + fmt_float(value))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    switch (type) {
        case BEF_INTENSITY_TYPE_BEAUTY_WHITEN:
            fx->whiten = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_BEAUTY_SMOOTH:
            fx->smooth = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_BEAUTY_SHARP:
            fx->sharp = clamp01(value);
            return BEF_RESULT_SUC;
        case BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2:
            fx->filterIntensity = clamp01(value);
            return BEF_RESULT_SUC;
        default:
            return BEF_RESULT_INVALID_PARAM;
    }
}

bef_effect_result_t bef_effect_ai_update_reshape_face_intensity(bef_effect_handle_t handle,
                                                                float eye, float cheek) {
    if (enter("bef_effect_ai_update_reshape_face_intensity",
              fmt_float(eye) + " " + fmt_float(cheek))) {
        return BEF_RESULT_FAIL;
    }
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    fx->eye = clamp11(eye);
    fx->cheek = clamp11(cheek);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_algorithm_texture(bef_effect_handle_t handle,
                                                    unsigned int texture, double seconds) {
    (void)seconds;
    if (enter("bef_effect_ai_algorithm_texture")) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (!fx->initialized || !gl_ready()) return BEF_RESULT_NOT_READY;
    // Only the warp needs to know where the face is: without it the read-back is saved.
    if (!fx->reshapeOn || (fx->eye == 0 && fx->cheek == 0)) {
        fx->face.found = false;
        return BEF_RESULT_SUC;
    }
    const GLApi& g = gl();
    int tw = 0, th = 0;
    if (!texture_size(texture, &tw, &th) || tw != fx->width || th != fx->height) {
        return BEF_RESULT_INVALID_PARAM;
    }
    ensure_targets(fx);
    g.glBindVertexArray(fx->vao);
    bind_texture(0, GL_TEXTURE_2D, texture);
    g.glUseProgram(fx->down.id);
    g.glUniform1i(fx->down.loc("u_src"), 0);
    // Taps a quarter of a probe cell apart: each probe pixel averages a spread of the source.
    g.glUniform2f(fx->down.loc("u_step"), 0.25f / fx->pw, 0.25f / fx->ph);
    draw(fx->down, fx->probeFbo, fx->pw, fx->ph);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.glReadPixels(0, 0, fx->pw, fx->ph, GL_RGBA, GL_UNSIGNED_BYTE, fx->probePixels.data());
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glBindVertexArray(0);
    bind_texture(0, GL_TEXTURE_2D, 0);
    if (g.glGetError() != GL_NO_ERROR) return BEF_RESULT_GL_ERROR;
    find_face(fx);
    return BEF_RESULT_SUC;
}

bef_effect_result_t bef_effect_ai_process_texture(bef_effect_handle_t handle,
                                                  unsigned int input_texture,
                                                  unsigned int output_texture, double seconds) {
    (void)seconds;
    if (enter("bef_effect_ai_process_texture")) return BEF_RESULT_FAIL;
    FaceEffect* fx = as_face(handle);
    if (fx == nullptr) return BEF_RESULT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(fx->mutex);
    if (!fx->initialized || !fx->nodesSet || !gl_ready()) return BEF_RESULT_NOT_READY;
    if (input_texture == 0 || output_texture == 0) return BEF_RESULT_INVALID_PARAM;
    return render(fx, input_texture, output_texture);
}

}  // extern "C"
