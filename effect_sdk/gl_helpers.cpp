/*
 * Wraps the GL table into the steps the effect passes use: building shader programs, making
 * clamped RGBA textures with framebuffers that draw into them, resizing a render target only when
 * its size changes, and drawing the one full-viewport triangle. Every call goes through gl(), so
 * gl_load must have succeeded first. Several helpers leave GL state behind: make_fbo leaves its
 * framebuffer bound, make_texture and texture_size leave their texture bound on the active unit,
 * and draw leaves its framebuffer and program in place.
 */
#include "effect_sdk/gl_helpers.h"

#include <cstdio>

namespace tessan::effect {

namespace {

// True when `object` compiled or linked (`status`); otherwise its log goes to standard error
// after `failure` and the object is deleted.
bool built(GLuint object, GLenum status, PFNGLGETSHADERIVPROC get, PFNGLGETSHADERINFOLOGPROC log,
           PFNGLDELETESHADERPROC destroy, const char* failure) {
    GLint ok = 0;
    get(object, status, &ok);
    if (ok) return true;
    char text[1024] = {0};
    // Passing one less than the buffer keeps the last zero byte as the terminator; longer logs are
    // cut at 1023 characters.
    log(object, sizeof(text) - 1, nullptr, text);
    std::fprintf(stderr, "libeffect: %s: %s\n", failure, text);
    destroy(object);
    return false;
}

}  // namespace

GLuint compile_shader(GLenum type, const char* source, const char* prefix) {
    const GLApi& g = gl();
    GLuint shader = g.glCreateShader(type);
    // GL joins the strings in order, prefix first; the null length array means each must end in a
    // zero byte, so "no prefix" is "" and never null.
    const char* parts[2] = {prefix, source};
    g.glShaderSource(shader, 2, parts, nullptr);
    g.glCompileShader(shader);
    return built(shader, GL_COMPILE_STATUS, g.glGetShaderiv, g.glGetShaderInfoLog, g.glDeleteShader,
                 "shader does not compile")
               ? shader
               : 0;
}

bool link_program(Program* program, const char* vertex, const char* fragment, const char* prefix) {
    const GLApi& g = gl();
    GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex, "");
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment, prefix);
    if (vs == 0 || fs == 0) {
        if (vs) g.glDeleteShader(vs);
        if (fs) g.glDeleteShader(fs);
        return false;
    }
    GLuint id = g.glCreateProgram();
    g.glAttachShader(id, vs);
    g.glAttachShader(id, fs);
    g.glLinkProgram(id);
    // The shaders stay attached, so deleting them here only frees them once the program itself is
    // deleted.
    g.glDeleteShader(vs);
    g.glDeleteShader(fs);
    // The program getters and deleter share the shader ones' signatures, so the same checker
    // serves both; on failure the program is already deleted and program->id is left as it was.
    if (!built(id, GL_LINK_STATUS, g.glGetProgramiv, g.glGetProgramInfoLog, g.glDeleteProgram,
               "program does not link")) {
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
    // Only level 0 is allocated, so the same filter is used for minifying and magnifying.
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

bool fit_target(RenderTarget* target, int w, int h, GLenum filter) {
    // A fresh target is 0 x 0, so its first call with a real size builds it. For a 640 x 480
    // target, a 640 x 480 call changes nothing and returns false, while 320 x 240 rebuilds it and
    // returns true. A different filter at the same size does not rebuild.
    if (target->width == w && target->height == h) return false;
    const GLApi& g = gl();
    if (target->texture) g.glDeleteTextures(1, &target->texture);
    if (target->framebuffer) g.glDeleteFramebuffers(1, &target->framebuffer);
    target->texture = make_texture(w, h, filter);
    target->framebuffer = make_fbo(target->texture);
    target->width = w;
    target->height = h;
    return true;
}

void draw(const Program& program, GLuint fbo, int w, int h) {
    const GLApi& g = gl();
    g.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.glViewport(0, 0, w, h);
    // Uniforms must be set after glUseProgram on the same id, and textures bound beforehand with
    // bind_texture.
    g.glUseProgram(program.id);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
}

void bind_texture(int unit, GLenum target, GLuint texture) {
    // For unit 2 this selects GL_TEXTURE2, the unit a sampler uniform set to 2 reads.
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
    // A texture without a level-0 image reports 0 x 0; w and h are written even then.
    return tw > 0 && th > 0;
}

}  // namespace tessan::effect
