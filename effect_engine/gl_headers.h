// The EGL and OpenGL ES types and constants, without the functions: every entry point is called
// through the tables of effect_engine/gl/ (generated at build time from
// tools/gl_entry_points.txt), filled at run time from the loaded modules.
#pragma once

#ifndef EGL_EGL_PROTOTYPES
#define EGL_EGL_PROTOTYPES 0
#endif
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <EGL/egl.h>

#include <EGL/eglext.h>

// gl2ext.h needs the types of gl31.h first.
#include <GLES3/gl31.h>

#include <GLES2/gl2ext.h>
