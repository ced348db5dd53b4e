// Named sections, named shm_object_name(name): Windows file mappings backed by the paging file,
// or POSIX shared memory. The host creates and sizes them; the deliverables open them by name and
// map views. A view larger than the object fails cleanly instead of faulting later, as a
// file-mapping view does. Windows sections are whole pages: their size, and the limit of a view,
// is the size asked for rounded up to the page size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace tessan::platform {

enum class ShmAccess { Read, Write };

struct ShmHandle {
    std::intptr_t handle = -1;  // a file descriptor on POSIX, a HANDLE on Windows
    bool valid() const { return handle != -1; }
};

// Host side: creates the section. On POSIX an existing object of that name is resized to `size`;
// on Windows an existing section is opened as it is (sections do not change size). Invalid
// handle with *error on failure.
ShmHandle shm_create(const std::string& name, size_t size, int* error);

// Opens an existing section. Invalid handle with *error (kErrorNotFound when it does not exist).
ShmHandle shm_open_existing(const std::string& name, ShmAccess access, int* error);

// Current size of the object in bytes, or -1.
long long shm_size(ShmHandle handle);

// Maps `length` bytes at `offset`. Null with *error when the object is smaller than
// offset + length or length is 0 (kErrorInvalidArgument), when a writable view is asked of a
// read-only handle (kErrorAccessDenied), or when mapping fails.
void* shm_map(ShmHandle handle, ShmAccess access, size_t offset, size_t length, int* error);

void shm_unmap(void* view, size_t length);
void shm_close(ShmHandle& handle);

// Host side: removes the name. True when it existed. A Windows section has no name of its own
// to remove: it goes when its last handle closes, and this only says whether it still exists.
bool shm_remove(const std::string& name);

}  // namespace tessan::platform
