// A loaded module and its exported symbols: `angle::Library` is what the GL loaders see of a
// module, `angle::SharedLibrary` the one implementation, a shared library loaded through
// platform/dynamic_library.h (Mesa's libEGL.so.1 and libGLESv2.so.2 on this platform). One object
// per GL module; the object owns the module handle (null when loading failed) and frees it when
// destroyed.
#pragma once
#include <string>

namespace angle {

class Library {
  public:
    virtual ~Library() = default;
    // The exported address of `name`, or null when the module is not loaded or lacks the name.
    virtual void* lookupSymbol(const char* name) const = 0;
    virtual void* moduleHandle() const = 0;
};

// Loads through platform/dynamic_library.h. Search type 0: `name` is a full path and is loaded
// from there only. Search type 1: `name` is a bare module name found by the system's library
// search (LD_LIBRARY_PATH, the loader cache, the system directories). Any other search type, an
// empty name or a name that does not fit a 1024-byte buffer yields an object with a null handle;
// construction never fails, a failed load shows only as a null handle.
class SharedLibrary : public Library {
  public:
    static constexpr int kSearchFullPath = 0;
    static constexpr int kSearchSystem = 1;

    SharedLibrary(const char* name, int searchType);
    ~SharedLibrary() override;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    void* lookupSymbol(const char* name) const override;
    void* moduleHandle() const override { return module_; }
    // Why loading failed (empty when it did not).
    const std::string& loadError() const { return error_; }

  private:
    void* module_ = nullptr;
    std::string error_;
};

}  // namespace angle
