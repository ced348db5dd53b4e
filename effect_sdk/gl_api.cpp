#include "effect_sdk/gl_api.h"

#include <atomic>
#include <mutex>

namespace tessan::effect {

namespace {
GLApi g_api;
std::atomic<bool> g_ready{false};
std::mutex g_mutex;
}  // namespace

const GLApi& gl() {
    return g_api;
}
bool gl_ready() {
    return g_ready.load();
}

bool gl_load(void* (*lookup)(const char*)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ready.store(false);
    if (lookup == nullptr) return false;
    GLApi api;
    bool ok = true;
#define TESSAN_RESOLVE(type, name)                    \
    api.name = reinterpret_cast<type>(lookup(#name)); \
    ok = ok && api.name != nullptr;
    TESSAN_EFFECT_GL_FUNCTIONS(TESSAN_RESOLVE)
#undef TESSAN_RESOLVE
    if (!ok) return false;
    g_api = api;
    g_ready.store(true);
    return true;
}

bool egl_load(void* (*lookup)(const char*)) {
    // Rendering needs only GLES calls on the context the host made current; EGL is asked only
    // whether it answers at all.
    return lookup != nullptr && lookup("eglGetCurrentContext") != nullptr;
}

}  // namespace tessan::effect
