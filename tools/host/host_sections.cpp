/*
 * Creates, maps, copies from and removes one named shared-memory section. remove() undoes whatever
 * create() completed, which both create()'s failure path and the destructor rely on.
 */
#include "tools/host/host_sections.h"

#include <cstring>

namespace tessan::host {

HostSection::~HostSection() {
    remove();
}

bool HostSection::create(size_t size, std::string* error) {
    // Recreating removes the earlier section first.
    remove();
    int code = 0;
    handle_ = platform::shm_create(name_, size, &code);
    if (!handle_.valid()) {
        if (error) *error = "cannot create section " + name_ + ": " + std::strerror(code);
        return false;
    }
    // A section of zero bytes exists but has nothing to map.
    if (size > 0) {
        void* view = platform::shm_map(handle_, platform::ShmAccess::Write, 0, size, &code);
        if (!view) {
            if (error) *error = "cannot map section " + name_ + ": " + std::strerror(code);
            remove();
            return false;
        }
        view_ = static_cast<uint8_t*>(view);
    }
    // Set only after mapping succeeded, so remove() unmaps exactly the mapped length.
    size_ = size;
    return true;
}

void HostSection::remove() {
    if (view_) platform::shm_unmap(view_, size_);
    view_ = nullptr;
    if (handle_.valid()) {
        platform::shm_close(handle_);
        platform::shm_remove(name_);
    }
    size_ = 0;
}

std::vector<uint8_t> HostSection::copy(size_t bytes) const {
    // Zero bytes also yields an empty vector.
    if (!view_ || bytes > size_) return {};
    return std::vector<uint8_t>(view_, view_ + bytes);
}

}  // namespace tessan::host
