// The sections the host creates for the effect process: "tessan-camera" (RGBA picture) and
// "tessan-alpha" (8-bit matte), sized for the largest picture the host allows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace tessan::host {

inline constexpr int kMaxPictureWidth = 1920;
inline constexpr int kMaxPictureHeight = 1080;
inline constexpr size_t kCameraSectionSize = size_t{kMaxPictureWidth} * kMaxPictureHeight * 4;
inline constexpr size_t kAlphaSectionSize = size_t{kMaxPictureWidth} * kMaxPictureHeight;

// One section the host owns: created (emptied to `size` zero bytes), mapped for reading and
// writing, and removed again when the object goes.
class HostSection {
  public:
    explicit HostSection(std::string name) : name_(std::move(name)) {}
    ~HostSection();
    HostSection(const HostSection&) = delete;
    HostSection& operator=(const HostSection&) = delete;

    bool create(size_t size, std::string* error);
    void remove();

    bool valid() const { return view_ != nullptr; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return view_; }
    uint8_t* data() { return view_; }

    // A copy of the first `bytes` bytes; empty when the section is smaller or absent.
    std::vector<uint8_t> copy(size_t bytes) const;

  private:
    std::string name_;
    platform::ShmHandle handle_;
    uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tessan::host
