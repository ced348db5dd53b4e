// The offscreen OpenGL ES context of the effect engine: the program directory the resources and
// modules live in, and the EGL display, surface and context (on the modules of gl_modules.h).
#pragma once
#include <string>

#include "effect_engine/gl_headers.h"

// Where models, materials and modules are looked up: the program directory with forward slashes
// and a trailing "/" ("/" for a program at the root).
std::string resource_root();

// The program directory joined with `relative` (backslashes are taken as separators), in a new
// heap string the caller releases with free(). Null when `relative` is null.
char* module_file_path(const char16_t* relative);

// The hidden window the context would draw to. There is no window system on a headless Linux
// machine: `window` and `deviceContext` stay null and the context renders into a pbuffer. Class
// registration cannot fail here, so `registered` is always true.
struct HiddenGLWindow {
    void* window = nullptr;
    void* deviceContext = nullptr;
    bool registered = true;
};
HiddenGLWindow create_hidden_gl_window(int width, int height);

struct GLContext {
    bool initialized = false;
    int esVersion = 2;
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    EGLDisplay display = EGL_NO_DISPLAY;
    void* nativeWindow = nullptr;
    int width = 1280;
    int height = 720;

    // Opens the display, creates an ES3 (else ES2) context with its surface and checks that it can
    // be made current; leaves it current on no thread. Fails without touching EGL when already
    // initialised. Messages go to standard output.
    bool initGLContext(void* window);
    bool makeCurrent();
    bool create_surface_and_context(int version);
    // Destroys the context and its surface and returns the record to its new state. The process
    // keeps its context for life; this is for an engine freed after a failed creation.
    void releaseGLContext();
};
