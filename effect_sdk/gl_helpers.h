// Small helpers over the library's GL table (gl_api.h): shader programs, textures, framebuffers
// and full-viewport draws. They run on the thread whose GL context is current.
#pragma once
#include "effect_sdk/gl_api.h"

namespace tessan::effect {

struct Program {
    GLuint id = 0;
    GLint loc(const char* name) const { return gl().glGetUniformLocation(id, name); }
};

// A compiled shader of `type` from `prefix` followed by `source`, or 0 (its log on standard error).
GLuint compile_shader(GLenum type, const char* source, const char* prefix);
// Links `vertex` with `prefix` + `fragment` into program->id. False (its log on standard error)
// when either does not compile or the program does not link.
bool link_program(Program* program, const char* vertex, const char* fragment,
                  const char* prefix = "");

// An RGBA texture of w x h without contents, clamped at its edges, with `filter` both ways.
GLuint make_texture(int w, int h, GLenum filter);
// A framebuffer drawing into `tex`; left bound.
GLuint make_fbo(GLuint tex);

// A texture and the framebuffer that draws into it.
struct RenderTarget {
    GLuint texture = 0, framebuffer = 0;
    int width = 0, height = 0;
};
// Makes `target` w x h (filtered with `filter`): made anew only when its size differs. True when
// it was.
bool fit_target(RenderTarget* target, int w, int h, GLenum filter);
// Draws the one full-viewport triangle with `program` into `fbo` over w x h.
void draw(const Program& program, GLuint fbo, int w, int h);
void bind_texture(int unit, GLenum target, GLuint texture);
// The size of level 0 of a 2D texture; false when it has none.
bool texture_size(GLuint texture, int* w, int* h);

}  // namespace tessan::effect
