#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessan::platform {

namespace {

thread_local std::string t_last_error;

void remember_dlerror(const char* fallback) {
    const char* text = dlerror();
    t_last_error = text ? text : fallback;
}

// dlopen does not say why a file failed to load; the errno of opening the file does, and a
// file that opens but does not load is not an executable object.
int load_error_code(const std::string& path) {
    if (path.find('/') == std::string::npos) return ENOENT;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int code = ENOEXEC;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) code = EISDIR;
    close(fd);
    return code;
}

}  // namespace

void* library_load(const std::string& path, int* error) {
    if (path.empty()) {
        // dlopen of an empty name would hand back the main program.
        t_last_error = "empty library path";
        if (error) *error = EINVAL;
        return nullptr;
    }
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (!library) {
        remember_dlerror("cannot load library");
        if (error) *error = load_error_code(path);
        return nullptr;
    }
    if (error) *error = 0;
    return library;
}

void* library_symbol(void* library, const char* name) {
    if (!library || !name) {
        t_last_error = "no library or symbol name";
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) remember_dlerror("symbol not found");
    return symbol;
}

std::string library_error() {
    return t_last_error;
}

void library_close(void* library) {
    if (library) dlclose(library);
}

}  // namespace tessan::platform
