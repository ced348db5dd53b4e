/*
 * Implements SharedLibrary. The constructor checks the name against the search type, loads the
 * module through the platform layer and keeps an error text when it fails. The destructor closes
 * the handle, and lookupSymbol resolves exported names.
 */
#include "effect_engine/shared_library.h"

#include <cstring>

#include "platform/dynamic_library.h"

namespace angle {

namespace {
constexpr size_t kNameCapacity = 1024;  // terminator included
}

SharedLibrary::SharedLibrary(const char* name, int searchType) {
    if (name == nullptr || name[0] == '\0') {
        error_ = "empty module name";
        return;
    }
    const size_t length = std::strlen(name);
    // The name must fit the buffer with its terminator: 1023 characters are accepted, 1024 are
    // refused.
    if (length + 1 > kNameCapacity) {
        error_ = "module name too long";
        return;
    }
    const bool has_slash = std::strchr(name, '/') != nullptr;
    if (searchType == kSearchFullPath) {
        // A bare name here would silently fall back to the system search.
        if (!has_slash) {
            error_ = "not a full path";
            return;
        }
    } else if (searchType == kSearchSystem) {
        // A path would bypass the system search.
        if (has_slash) {
            error_ = "not a bare module name";
            return;
        }
    } else {
        error_ = "unknown search type";
        return;
    }
    int code = 0;
    module_ = tessan::platform::library_load(name, &code);
    if (module_ == nullptr) {
        error_ = tessan::platform::library_error();
        // When the platform layer gives no message, the text falls back to strerror of the
        // returned code.
        if (error_.empty()) error_ = std::strerror(code);
    }
}

SharedLibrary::~SharedLibrary() {
    if (module_ != nullptr) tessan::platform::library_close(module_);
}

void* SharedLibrary::lookupSymbol(const char* name) const {
    if (module_ == nullptr || name == nullptr) return nullptr;
    return tessan::platform::library_symbol(module_, name);
}

}  // namespace angle
