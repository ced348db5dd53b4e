// Named sections (POSIX shared memory at shm_object_name(name)). The host creates and sizes them;
// the deliverables open them by name and map views. A view larger than the object fails cleanly
// instead of faulting later, as a file-mapping view would.
#pragma once
#include <cstddef>
#include <string>

namespace tessan::platform {

enum class ShmAccess { Read, Write };

struct ShmHandle {
    int fd = -1;
    bool valid() const { return fd >= 0; }
};

// Host side: creates (or truncates to `size`) the section. Invalid handle with *error on failure.
ShmHandle shm_create(const std::string& name, size_t size, int* error);

// Opens an existing section. Invalid handle with *error (ENOENT when it does not exist).
ShmHandle shm_open_existing(const std::string& name, ShmAccess access, int* error);

// Current size of the object in bytes, or -1.
long long shm_size(ShmHandle handle);

// Maps `length` bytes at `offset`. Null with *error when the object is smaller than
// offset + length (EINVAL), or when mapping fails.
void* shm_map(ShmHandle handle, ShmAccess access, size_t offset, size_t length, int* error);

void shm_unmap(void* view, size_t length);
void shm_close(ShmHandle& handle);

// Host side: removes the name. True when it existed.
bool shm_remove(const std::string& name);

}  // namespace tessan::platform
