// Video input devices as the device enumerator lists them.
#pragma once
#include <string>
#include <vector>

#include "dshow/synthetic_cameras.h"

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

// True with *camera filled when `name` (UTF-8, or the 8-bit form the camera list holds) is one of
// the cameras declared in TESSAN_SYNTHETIC_CAMERAS; the first of them when several share it.
bool find_synthetic_camera(const std::string& name, tessan::dshow::SyntheticCamera* camera);
