// The EGL and OpenGL ES modules of the process and the entry-point tables filled from them
// (effect_engine/gl/), loaded once on the main thread before any GL call.
#pragma once
#include <string>

// The two GL modules, Mesa's on this platform.
inline constexpr const char* kEglModuleName = "libEGL.so.1";
inline constexpr const char* kGlesModuleName = "libGLESv2.so.2";

struct GLModuleNames {
    std::string egl;
    std::string gles;
};

// The modules load_gl_modules loads: a choice made when the program is linked. TessanProcess
// links gl_module_names.cpp (the two names above); the engine's tests link one of their own to
// reach the failure paths.
GLModuleNames gl_module_names();

// Lookups over the two loaded GL modules, for the loaders and the effect library. An extension
// name the module does not export is asked of eglGetProcAddress (extension functions are reached
// only that way); eglGetProcAddress may answer for names the driver does not support, so callers
// test the extension before they call such an entry. Core names come only from the module.
void* egl_lookup(const char* name);
void* gles_lookup(const char* name);

// Loads the modules gl_module_names() gives and fills both tables. Each module is looked for
// beside the program first (resource_root() + name) and then by the system's library search; a
// name with a slash is the full path it is. Returns true when both modules loaded and every entry
// the engine calls is present (at once when they already were); otherwise false with the reason
// in *error, every entry left null and the GL work of the process skipped. A later call after a
// failure tries again. A module once loaded stays loaded until the process ends, so entries taken
// from it stay valid.
bool load_gl_modules(std::string* error);
bool gl_modules_loaded();
