// The GL modules the engine loads in its tests: Mesa's, unless a test chooses others with
// ScopedGLModules to reach the failure paths of loading.
#include <mutex>

#include "effect_engine/gl_modules.h"
#include "engine_fixture.h"

namespace {

std::mutex g_mutex;
GLModuleNames g_names{kEglModuleName, kGlesModuleName};

}  // namespace

GLModuleNames gl_module_names() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_names;
}

namespace enginetest {

ScopedGLModules::ScopedGLModules(const std::string& egl, const std::string& gles) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_names = GLModuleNames{egl, gles};
}

ScopedGLModules::~ScopedGLModules() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_names = GLModuleNames{kEglModuleName, kGlesModuleName};
}

}  // namespace enginetest
