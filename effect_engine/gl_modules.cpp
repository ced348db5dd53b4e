#include "effect_engine/gl_modules.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "effect_engine/gl/egl_entry_points.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "effect_engine/gl_context.h"
#include "effect_engine/shared_library.h"

namespace gl = tessan::gl;

namespace {

// One GL module: the name it was asked for and its library object. A library that loaded is never
// destroyed: entries taken from it stay valid until the process ends.
struct Module {
    std::string name;
    angle::SharedLibrary* library = nullptr;

    bool loaded() const { return library != nullptr && library->moduleHandle() != nullptr; }
};

Module g_egl;
Module g_gles;
// Modules replaced by others of another name; kept loaded for the entries taken from them.
std::vector<angle::SharedLibrary*>* g_kept = new std::vector<angle::SharedLibrary*>();
std::atomic<bool> g_loaded{false};
std::mutex g_load_mutex;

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

void* lookup_in(const Module& module, const char* name) {
    if (module.library == nullptr || name == nullptr) return nullptr;
    void* address = module.library->lookupSymbol(name);
    return address != nullptr ? address : proc_address(name);
}

// Loads `name` beside the program, then by the system search; a name with a slash is taken as
// the full path it is.
angle::SharedLibrary* open_library(const std::string& name, std::string* error) {
    using angle::SharedLibrary;
    if (name.find('/') != std::string::npos) {
        auto* lib = new SharedLibrary(name.c_str(), SharedLibrary::kSearchFullPath);
        if (lib->moduleHandle() == nullptr) *error = name + ": " + lib->loadError();
        return lib;
    }
    auto* beside =
        new SharedLibrary((resource_root() + name).c_str(), SharedLibrary::kSearchFullPath);
    if (beside->moduleHandle() != nullptr) return beside;
    delete beside;
    auto* lib = new SharedLibrary(name.c_str(), SharedLibrary::kSearchSystem);
    if (lib->moduleHandle() == nullptr) *error = name + ": " + lib->loadError();
    return lib;
}

// Makes `module` the module of `name`: kept when it already is and loaded, loaded otherwise.
bool open_module(Module* module, const std::string& name, std::string* error) {
    if (module->loaded() && module->name == name) return true;
    if (module->loaded()) {
        g_kept->push_back(module->library);
    } else {
        delete module->library;
    }
    module->name = name;
    module->library = open_library(name, error);
    return module->loaded();
}

void clear_tables() {
    gl::load_egl_entry_points([](const char*) -> void* { return nullptr; });
    gl::load_gles_entry_points([](const char*) -> void* { return nullptr; });
}

}  // namespace

void* egl_lookup(const char* name) {
    return lookup_in(g_egl, name);
}

void* gles_lookup(const char* name) {
    return lookup_in(g_gles, name);
}

bool gl_modules_loaded() {
    return g_loaded.load();
}

bool load_gl_modules(std::string* error) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    const GLModuleNames names = gl_module_names();
    if (g_loaded.load() && g_egl.name == names.egl && g_gles.name == names.gles) return true;
    g_loaded.store(false);
    std::string why;
    if (!open_module(&g_egl, names.egl, &why)) {
        clear_tables();
        if (error) *error = "EGL module not loaded (" + why + ")";
        return false;
    }
    gl::load_egl_entry_points(egl_lookup);
    if (!open_module(&g_gles, names.gles, &why)) {
        clear_tables();
        if (error) *error = "GLES module not loaded (" + why + ")";
        return false;
    }
    gl::load_gles_entry_points(gles_lookup);
    std::string missing = gl::load_egl_entry_points_missing();
    const std::string gles_missing = gl::load_gles_entry_points_missing();
    if (!missing.empty() && !gles_missing.empty()) missing += ", ";
    missing += gles_missing;
    if (!missing.empty()) {
        clear_tables();
        if (error) *error = "GL entry points missing: " + missing;
        return false;
    }
    g_loaded.store(true);
    return true;
}
