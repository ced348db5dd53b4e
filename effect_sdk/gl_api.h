// The GL entry points this library calls, resolved through the lookups the host hands it
// (bef_effect_ai_load_egl_library_with_func / ..._glesv2_...). Nothing here links a GL module.
#pragma once

// Types, constants and the PFNGL...PROC pointer types only: nothing here links a GL module.
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl31.h>

namespace tessan::effect {

#define TESSAN_EFFECT_GL_FUNCTIONS(X)                            \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                     \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                       \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
    X(PFNGLCREATESHADERPROC, glCreateShader)                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)         \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                     \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)         \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)     \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)               \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                       \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)               \
    X(PFNGLGETERRORPROC, glGetError)                             \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)           \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)             \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
    X(PFNGLGETSTRINGPROC, glGetString)                           \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv) \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                       \
    X(PFNGLREADPIXELSPROC, glReadPixels)                         \
    X(PFNGLSCISSORPROC, glScissor)                               \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                         \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                         \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                   \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                           \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                           \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLVIEWPORTPROC, glViewport)

struct GLApi {
#define TESSAN_DECLARE(type, name) type name = nullptr;
    TESSAN_EFFECT_GL_FUNCTIONS(TESSAN_DECLARE)
#undef TESSAN_DECLARE
};

// The table, filled by the GLES load call. Valid only while gl_ready() is true.
const GLApi& gl();
// True once every entry above was found.
bool gl_ready();
// Fills the table through `lookup`; false (and the table unusable) when an entry is missing.
bool gl_load(void* (*lookup)(const char*));
bool egl_load(void* (*lookup)(const char*));

}  // namespace tessan::effect
