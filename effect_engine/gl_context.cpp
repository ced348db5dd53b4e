/*
 * Builds the effect engine's offscreen EGL context and turns resource names into paths under the
 * program directory. initGLContext picks a display (the window's, or one from headless_display),
 * initialises EGL, then asks create_surface_and_context for ES3 and falls back to ES2, storing the
 * config, surface and context in the GLContext record. Every EGL call goes through the gl::
 * tables, so the modules must be loaded first, which initGLContext checks. A successful init
 * leaves the context current on no thread, so the rendering thread must call makeCurrent before
 * drawing. releaseGLContext undoes all of it and resets the record.
 */
#include "effect_engine/gl_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effect_engine/gl/egl_entry_points.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "effect_engine/gl_modules.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace gl = tessan::gl;

namespace {

void say(const char* text) {
    std::printf("%s\n", text);
}

// Matches whole space-separated tokens only. For example, searching "EGL_EXT_platform_base" first
// hits inside "EGL_EXT_platform_base_x", fails the end test there, and the search goes on. A null
// list, from a failed query, counts as absent.
bool has_extension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const size_t n = std::strlen(name);
    // After a hit that is only part of a longer token, the search resumes n characters on, so a
    // later exact token is still found.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Without a window the context needs a display that works with no display server: Mesa's
// surfaceless platform (pbuffers only). The default display stays the fallback for drivers
// without it; on this kind of machine its eglInitialize fails without a display server.
EGLDisplay headless_display() {
    // EGL_NO_DISPLAY asks for client extensions, which can be queried before any display exists; a
    // null answer is taken as no extensions.
    const char* client = gl::eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        // The EXT entry may be null in the table even when the string lists it, so it is tested
        // before the call.
        if (has_extension(client, "EGL_EXT_platform_base") &&
            gl::eglGetPlatformDisplayEXT != nullptr) {
            EGLDisplay d = gl::eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA,
                                                        EGL_DEFAULT_DISPLAY, nullptr);
            if (d != EGL_NO_DISPLAY) return d;
        }
    }
    // Reached when the surfaceless platform is missing or its display could not be created.
    return gl::eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

// For example, "/opt/app" becomes "/opt/app/", and an empty directory becomes "/".
std::string resource_root() {
    std::string dir = tessan::platform::program_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// For example, u"models\\face.model" becomes "/opt/app/models/face.model". A name whose converted
// form starts with "/" (including one that started with a backslash) is used as an absolute path.
// The result is also null when malloc fails.
char* module_file_path(const char16_t* relative) {
    if (relative == nullptr) return nullptr;
    std::string rel = tessan::platform::utf16_to_utf8(std::u16string_view(relative));
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    std::string full;
    if (!rel.empty() && rel.front() == '/') {
        full = rel;
    } else {
        full = resource_root() + rel;
    }
    // malloc is used so the caller can release the string with free(); the copy includes the
    // terminator.
    char* out = static_cast<char*>(std::malloc(full.size() + 1));
    if (out != nullptr) std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

// The sizes are ignored; the returned record always has the defaults of HiddenGLWindow.
HiddenGLWindow create_hidden_gl_window(int /*width*/, int /*height*/) {
    return HiddenGLWindow{};
}

bool GLContext::initGLContext(void* window) {
    if (initialized) {
        say("u already have glContext, u need releaseGLContext before initGLContext");
        return false;
    }
    // Without the modules every gl:: entry is null, so nothing below could be called.
    if (!gl_modules_loaded()) {
        say("Unable to open connection to local windowing system");
        return false;
    }
    nativeWindow = window;
    // A non-null window is passed to eglGetDisplay as the native display.
    display = window != nullptr ? gl::eglGetDisplay(static_cast<EGLNativeDisplayType>(window))
                                : headless_display();
    if (display == EGL_NO_DISPLAY) {
        say("Unable to open connection to local windowing system");
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!gl::eglInitialize(display, &major, &minor)) {
        say("Unable to initialize EGL");
        return false;
    }
    std::printf("EGL init with version %d.%d\n", major, minor);
    // ES3 is tried first; each failed attempt cleans up its own surface before ES2 is tried.
    if (create_surface_and_context(3)) {
        say("Create ES3 Context Success");
    } else if (create_surface_and_context(2)) {
        say("Create ES2 Context Success");
    } else {
        // initialized stays false, so a later initGLContext may try again.
        display = EGL_NO_DISPLAY;
        say("Create ESX Context Failed");
        return false;
    }
    // Binding once proves the context and surface work together. Unbinding right after lets
    // another thread take the context, because EGL refuses to make a context current on a second
    // thread while it is current on the first.
    bool ok = gl::eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
    if (!ok) {
        say("MakeCurrent failed");
    } else if (!gl::eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        say("MakeCurrent EGL_NO_CONTEXT failed");
        ok = false;
    }
    // Both objects are destroyed and the handles reset, so the record shows no context and a retry
    // starts clean.
    if (!ok) {
        gl::eglDestroyContext(display, context);
        gl::eglDestroySurface(display, surface);
        context = EGL_NO_CONTEXT;
        surface = EGL_NO_SURFACE;
        display = EGL_NO_DISPLAY;
        return false;
    }
    initialized = true;
    say("initialize success!");
    return true;
}

// Must be called on each thread before it issues GL calls; it fails when the context was never
// initialised or the entry is absent.
bool GLContext::makeCurrent() {
    if (!initialized || gl::eglMakeCurrent == nullptr ||
        gl::eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
        say("MakeCurrent failed");
        return false;
    }
    return true;
}

// Any version of 3 or more selects ES3, anything else ES2. esVersion is set before any EGL call,
// so it is set even when this attempt fails.
bool GLContext::create_surface_and_context(int version) {
    EGLint renderable;
    if (version >= 3) {
        renderable = EGL_OPENGL_ES3_BIT;
        esVersion = 3;
    } else {
        renderable = EGL_OPENGL_ES2_BIT;
        esVersion = 2;
    }
    // The window list asks for the pbuffer surface bit too; it is kept as the drivers have always
    // been asked.
    const EGLint window_attribs[] = {EGL_RENDERABLE_TYPE,
                                     renderable,
                                     EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_BUFFER_SIZE,
                                     0,
                                     EGL_RED_SIZE,
                                     5,
                                     EGL_GREEN_SIZE,
                                     6,
                                     EGL_BLUE_SIZE,
                                     5,
                                     EGL_ALPHA_SIZE,
                                     0,
                                     EGL_COLOR_BUFFER_TYPE,
                                     EGL_RGB_BUFFER,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_LEVEL,
                                     0,
                                     EGL_SAMPLE_BUFFERS,
                                     0,
                                     EGL_SAMPLES,
                                     0,
                                     EGL_STENCIL_SIZE,
                                     0,
                                     EGL_TRANSPARENT_TYPE,
                                     EGL_NONE,
                                     EGL_TRANSPARENT_RED_VALUE,
                                     EGL_DONT_CARE,
                                     EGL_TRANSPARENT_GREEN_VALUE,
                                     EGL_DONT_CARE,
                                     EGL_TRANSPARENT_BLUE_VALUE,
                                     EGL_DONT_CARE,
                                     EGL_CONFIG_CAVEAT,
                                     EGL_DONT_CARE,
                                     EGL_CONFIG_ID,
                                     EGL_DONT_CARE,
                                     EGL_MAX_SWAP_INTERVAL,
                                     EGL_DONT_CARE,
                                     EGL_MIN_SWAP_INTERVAL,
                                     EGL_DONT_CARE,
                                     EGL_NATIVE_RENDERABLE,
                                     EGL_DONT_CARE,
                                     EGL_NATIVE_VISUAL_TYPE,
                                     EGL_DONT_CARE,
                                     EGL_NONE};
    // Used when there is no window: 8 bits per colour channel, 8-bit depth and stencil, on a
    // pbuffer surface.
    const EGLint pbuffer_attribs[] = {EGL_RENDERABLE_TYPE,
                                      renderable,
                                      EGL_SURFACE_TYPE,
                                      EGL_PBUFFER_BIT,
                                      EGL_RED_SIZE,
                                      8,
                                      EGL_GREEN_SIZE,
                                      8,
                                      EGL_BLUE_SIZE,
                                      8,
                                      EGL_ALPHA_SIZE,
                                      8,
                                      EGL_DEPTH_SIZE,
                                      8,
                                      EGL_STENCIL_SIZE,
                                      8,
                                      EGL_NONE};
    EGLint count = 0;
    EGLConfig chosen = nullptr;
    // At most one config is asked for. The window list is used only when a native window was
    // given.
    const EGLBoolean chose = gl::eglChooseConfig(
        display, nativeWindow != nullptr ? window_attribs : pbuffer_attribs, &chosen, 1, &count);
    if (!chose) {
        say("some config is wrong");
        return false;
    }
    say("all configs is OK");
    config = chosen;
    if (nativeWindow != nullptr) {
        const EGLint none[] = {EGL_NONE};
        surface = gl::eglCreateWindowSurface(
            display, config, reinterpret_cast<EGLNativeWindowType>(nativeWindow), none);
    } else {
        // The pbuffer takes the record's size, 1280 x 720 unless width and height were changed
        // before init.
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface = gl::eglCreatePbufferSurface(display, config, size);
    }
    if (surface == EGL_NO_SURFACE) {
        // eglGetError reports the error of the last EGL call on this thread, here the failed
        // surface creation.
        switch (gl::eglGetError()) {
            case EGL_BAD_ALLOC:
                say("Not enough resources available");
                break;
            case EGL_BAD_CONFIG:
                say("provided EGLConfig is invalid");
                break;
            case EGL_BAD_MATCH:
                say("Check window and EGLConfig attributes");
                break;
            case EGL_BAD_PARAMETER:
                say("provided EGL_WIDTH and EGL_HEIGHT is invalid");
                break;
            default:
                break;
        }
        say("create surface failed");
        return false;
    }
    // The client version matches the renderable bit chosen above: 3 with ES3 and 2 with ES2.
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, esVersion, EGL_NONE};
    context = gl::eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    if (context == EGL_NO_CONTEXT) {
        if (gl::eglGetError() == EGL_BAD_CONFIG) say("EGL_BAD_CONFIG");
        // The surface is destroyed here so a failed ES3 attempt leaves nothing behind for the ES2
        // attempt to overwrite.
        gl::eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
        return false;
    }
    return true;
}

// Unbinds on the calling thread before destroying the objects. EGL is skipped when the context was
// never initialised or the modules are not loaded, but the record is always reset to its defaults,
// including width and height.
void GLContext::releaseGLContext() {
    if (initialized && gl_modules_loaded()) {
        gl::eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        gl::eglDestroyContext(display, context);
        gl::eglDestroySurface(display, surface);
    }
    *this = GLContext();
}
