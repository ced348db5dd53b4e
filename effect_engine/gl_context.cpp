#include "effect_engine/gl_context.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "effect_engine/angle_library.h"
#include "effect_engine/gl/egl_entry_points.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace gl = tessan::gl;

namespace {

// Never destroyed: entries taken from them stay valid until the process ends.
angle::PosixLibrary* g_egl_library = nullptr;
angle::PosixLibrary* g_gles_library = nullptr;
std::atomic<bool> g_loaded{false};
std::mutex g_load_mutex;

void say(const char* text) {
    std::printf("%s\n", text);
}

// Extension entries end in their family's capital letters (EXT, KHR, OES, ...); core entries never
// end in two capitals.
bool is_extension_name(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 2 && std::isupper(static_cast<unsigned char>(name[n - 1])) &&
           std::isupper(static_cast<unsigned char>(name[n - 2]));
}

// Only extension entries are asked of eglGetProcAddress: a core entry comes from its own module,
// so a module that lacks one counts as missing instead of being papered over.
void* proc_address(const char* name) {
    if (gl::eglGetProcAddress == nullptr || name == nullptr || !is_extension_name(name)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(gl::eglGetProcAddress(name));
}

// Loads `name` beside the program, then by the system search; a name with a slash is taken as
// the full path it is.
angle::PosixLibrary* open_module(const std::string& name, std::string* error) {
    if (name.find('/') != std::string::npos) {
        auto* lib = new angle::PosixLibrary(name.c_str(), angle::PosixLibrary::kSearchFullPath);
        if (lib->moduleHandle() == nullptr) *error = name + ": " + lib->loadError();
        return lib;
    }
    auto* beside = new angle::PosixLibrary((resource_root() + name).c_str(),
                                           angle::PosixLibrary::kSearchFullPath);
    if (beside->moduleHandle() != nullptr) return beside;
    delete beside;
    auto* lib = new angle::PosixLibrary(name.c_str(), angle::PosixLibrary::kSearchSystem);
    if (lib->moduleHandle() == nullptr) *error = name + ": " + lib->loadError();
    return lib;
}

template <typename T>
bool require(T entry, const char* name, std::string* missing) {
    if (entry != nullptr) return true;
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
}

// Every entry the engine and the frame path call. The effect library checks its own.
bool required_entries_present(std::string* missing) {
    bool ok = true;
#define TESSAN_REQUIRE(fn) ok = require(gl::fn, #fn, missing) && ok
    TESSAN_REQUIRE(eglGetProcAddress);
    TESSAN_REQUIRE(eglGetDisplay);
    TESSAN_REQUIRE(eglInitialize);
    TESSAN_REQUIRE(eglChooseConfig);
    TESSAN_REQUIRE(eglCreateWindowSurface);
    TESSAN_REQUIRE(eglCreatePbufferSurface);
    TESSAN_REQUIRE(eglCreateContext);
    TESSAN_REQUIRE(eglMakeCurrent);
    TESSAN_REQUIRE(eglGetError);
    TESSAN_REQUIRE(eglDestroySurface);
    TESSAN_REQUIRE(eglDestroyContext);
    TESSAN_REQUIRE(eglQueryString);
    TESSAN_REQUIRE(glGetString);
    TESSAN_REQUIRE(glGenTextures);
    TESSAN_REQUIRE(glBindTexture);
    TESSAN_REQUIRE(glTexParameteri);
    TESSAN_REQUIRE(glTexImage2D);
    TESSAN_REQUIRE(glGenerateMipmap);
    TESSAN_REQUIRE(glReadPixels);
    TESSAN_REQUIRE(glGenFramebuffers);
    TESSAN_REQUIRE(glBindFramebuffer);
    TESSAN_REQUIRE(glFramebufferTexture2D);
    TESSAN_REQUIRE(glCheckFramebufferStatus);
    TESSAN_REQUIRE(glPixelStorei);
    TESSAN_REQUIRE(glFinish);
    TESSAN_REQUIRE(glDeleteTextures);
    TESSAN_REQUIRE(glDeleteFramebuffers);
#undef TESSAN_REQUIRE
    return ok;
}

void clear_tables() {
    gl::load_egl_entry_points([](const char*) -> void* { return nullptr; });
    gl::load_gles_entry_points([](const char*) -> void* { return nullptr; });
}

bool has_extension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const size_t n = std::strlen(name);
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
    const char* client = gl::eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        if (has_extension(client, "EGL_EXT_platform_base") &&
            gl::eglGetPlatformDisplayEXT != nullptr) {
            EGLDisplay d = gl::eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA,
                                                        EGL_DEFAULT_DISPLAY, nullptr);
            if (d != EGL_NO_DISPLAY) return d;
        }
    }
    return gl::eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

std::string resource_root() {
    std::string dir = tessan::platform::program_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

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
    char* out = static_cast<char*>(std::malloc(full.size() + 1));
    if (out != nullptr) std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

HiddenGLWindow create_hidden_gl_window(int /*width*/, int /*height*/) {
    return HiddenGLWindow{};
}

void* egl_lookup(const char* name) {
    if (g_egl_library == nullptr || name == nullptr) return nullptr;
    void* address = g_egl_library->lookupSymbol(name);
    return address != nullptr ? address : proc_address(name);
}

void* gles_lookup(const char* name) {
    if (g_gles_library == nullptr || name == nullptr) return nullptr;
    void* address = g_gles_library->lookupSymbol(name);
    return address != nullptr ? address : proc_address(name);
}

bool gl_modules_loaded() {
    return g_loaded.load();
}

bool load_gl_modules(std::string* error) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    if (g_loaded.load()) return true;
    std::string why;
    const std::string egl_name = tessan::platform::get_env("TESSAN_EGL_MODULE", "libEGL.so.1");
    const std::string gles_name = tessan::platform::get_env("TESSAN_GLES_MODULE", "libGLESv2.so.2");
    if (g_egl_library == nullptr || g_egl_library->moduleHandle() == nullptr) {
        delete g_egl_library;
        g_egl_library = open_module(egl_name, &why);
    }
    if (g_egl_library->moduleHandle() == nullptr) {
        clear_tables();
        if (error) *error = "EGL module not loaded (" + why + ")";
        return false;
    }
    gl::load_egl_entry_points(egl_lookup);
    if (g_gles_library == nullptr || g_gles_library->moduleHandle() == nullptr) {
        delete g_gles_library;
        g_gles_library = open_module(gles_name, &why);
    }
    if (g_gles_library->moduleHandle() == nullptr) {
        clear_tables();
        if (error) *error = "GLES module not loaded (" + why + ")";
        return false;
    }
    gl::load_gles_entry_points(gles_lookup);
    std::string missing;
    if (!required_entries_present(&missing)) {
        clear_tables();
        if (error) *error = "GL entry points missing: " + missing;
        return false;
    }
    g_loaded.store(true);
    return true;
}

bool GLContext::initGLContext(void* window) {
    if (initialized) {
        say("u already have glContext, u need releaseGLContext before initGLContext");
        return false;
    }
    if (!gl_modules_loaded()) {
        say("Unable to open connection to local windowing system");
        return false;
    }
    nativeWindow = window;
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
    if (create_surface_and_context(3)) {
        say("Create ES3 Context Success");
    } else if (create_surface_and_context(2)) {
        say("Create ES2 Context Success");
    } else {
        display = EGL_NO_DISPLAY;
        say("Create ESX Context Failed");
        return false;
    }
    bool ok = gl::eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
    if (!ok) {
        say("MakeCurrent failed");
    } else if (!gl::eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        say("MakeCurrent EGL_NO_CONTEXT failed");
        ok = false;
    }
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

bool GLContext::makeCurrent() {
    if (!initialized || gl::eglMakeCurrent == nullptr ||
        gl::eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
        say("MakeCurrent failed");
        return false;
    }
    return true;
}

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
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface = gl::eglCreatePbufferSurface(display, config, size);
    }
    if (surface == EGL_NO_SURFACE) {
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
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, esVersion, EGL_NONE};
    context = gl::eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    if (context == EGL_NO_CONTEXT) {
        if (gl::eglGetError() == EGL_BAD_CONFIG) say("EGL_BAD_CONFIG");
        gl::eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
        return false;
    }
    return true;
}

void GLContext::releaseGLContext() {
    if (initialized && gl_modules_loaded()) {
        gl::eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        gl::eglDestroyContext(display, context);
        gl::eglDestroySurface(display, surface);
    }
    *this = GLContext();
}
