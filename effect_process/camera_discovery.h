// Video input devices as the device enumerator lists them.
#pragma once
#include <string>
#include <vector>

// One listed camera: its friendly name as 8-bit characters (the low byte of every UTF-16 unit).
// Zero-terminated when shorter than the field; a longer name fills all 260 bytes without a
// terminator, so readers bound their reads by the field size.
struct CameraEntry {
    char name[260];
};

// Clears `list` and appends one entry per video input device whose name could be read, in
// enumeration order. Returns the number of devices that gave a property bag.
int enumerate_cameras(std::vector<CameraEntry>& list);

// Copies a zero-terminated UTF-16 name into `entry` (zero-filled first), one byte per unit,
// stopping at a zero unit or after 260 units.
void copy_camera_name(const char16_t* name, CameraEntry* entry);

// The name of `entry` as a string, read no further than the field.
std::string camera_entry_name(const CameraEntry& entry);

// Device path of the video input device whose friendly name (UTF-8) is `name`; empty when none.
std::string find_camera_device_path(const std::string& name);

// A camera declared in TESSAN_SYNTHETIC_CAMERAS.
struct SyntheticCamera {
    struct Size {
        int width = 0;
        int height = 0;
    };
    std::string name;
    std::vector<Size> sizes;     // the only sizes it opens at
    long long frame_limit = -1;  // reads fail after this many frames; -1 never
};

// True with *camera filled when `name` (UTF-8) is one of the declared synthetic cameras.
bool find_synthetic_camera(const std::string& name, SyntheticCamera* camera);
