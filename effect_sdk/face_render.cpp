// The face effect's GL passes: the probe picture the face finder reads back, the blur base of the
// smoothing, and the final pass, drawn through the warping program only where the warp moves
// pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect_sdk/face_effect.h"
#include "effect_sdk/face_shaders.h"

namespace tessan::effect {

namespace {

// The probe picture the face finder examines is this many pixels across.
constexpr int kProbeWidth = 96;

// Intermediate targets for the frame size; made once, again only when the size changes.
bool ensure_targets(FaceEffect* fx) {
    const int blur_w = std::max(1, fx->width / 8), blur_h = std::max(1, fx->height / 8);
    const int pw = kProbeWidth;
    const int ph = std::max(8, static_cast<int>(std::lround(kProbeWidth * fx->height /
                                                            static_cast<double>(fx->width))));
    const GLApi& g = gl();
    fit_target(&fx->blur, blur_w, blur_h, GL_LINEAR);
    if (fit_target(&fx->probe, pw, ph, GL_NEAREST)) {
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

}  // namespace

bool build_programs(FaceEffect* fx) {
    if (!link_program(&fx->down, kVertexShader, kDownShader, kStepShaderHead) ||
        !link_program(&fx->box, kVertexShader, kBoxShader, kStepShaderHead)) {
        return false;
    }
    for (int stages = 0; stages < 8; ++stages) {
        std::string prefix = "#version 300 es\n";
        if (stages & 1) prefix += "#define BEAUTY\n";
        if (stages & 2) prefix += "#define RESHAPE\n";
        if (stages & 4) prefix += "#define FILTER\n";
        if (!link_program(&fx->finals[stages], kVertexShader, kFinalShader, prefix.c_str())) {
            return false;
        }
    }
    return true;
}

void release_gl(FaceEffect* fx) {
    if (!gl_ready()) return;
    const GLApi& g = gl();
    for (Program* p : {&fx->down, &fx->box}) {
        if (p->id) g.glDeleteProgram(p->id);
        p->id = 0;
    }
    for (Program& p : fx->finals) {
        if (p.id) g.glDeleteProgram(p.id);
        p.id = 0;
    }
    GLuint textures[] = {fx->blur.texture, fx->probe.texture, fx->lutTex};
    GLuint fbos[] = {fx->blur.framebuffer, fx->probe.framebuffer, fx->outFbo};
    g.glDeleteTextures(3, textures);
    g.glDeleteFramebuffers(3, fbos);
    if (fx->vao) g.glDeleteVertexArrays(1, &fx->vao);
}

bef_effect_result_t locate_face(FaceEffect* fx, GLuint texture) {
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
    g.glUniform2f(fx->down.loc("u_step"), 0.25f / fx->probe.width, 0.25f / fx->probe.height);
    draw(fx->down, fx->probe.framebuffer, fx->probe.width, fx->probe.height);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.glReadPixels(0, 0, fx->probe.width, fx->probe.height, GL_RGBA, GL_UNSIGNED_BYTE,
                   fx->probePixels.data());
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glBindVertexArray(0);
    bind_texture(0, GL_TEXTURE_2D, 0);
    if (g.glGetError() != GL_NO_ERROR) return BEF_RESULT_GL_ERROR;
    FaceBox now = fx->finder->find(fx->probePixels.data(), fx->probe.width, fx->probe.height,
                                   fx->width, fx->height);
    if (!now.found) {
        fx->face.found = false;
        return BEF_RESULT_SUC;
    }
    // Smoothed over frames to keep the warp steady.
    if (fx->face.found) {
        const float k = 0.6f;
        now.cx = k * now.cx + (1 - k) * fx->face.cx;
        now.cy = k * now.cy + (1 - k) * fx->face.cy;
        now.w = k * now.w + (1 - k) * fx->face.w;
        now.h = k * now.h + (1 - k) * fx->face.h;
    }
    fx->face = now;
    return BEF_RESULT_SUC;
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
        draw(fx->box, fx->blur.framebuffer, fx->blur.width, fx->blur.height);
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
    bind_texture(1, GL_TEXTURE_2D, fx->blur.texture);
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

}  // namespace tessan::effect
