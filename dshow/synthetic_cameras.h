// The synthetic cameras that TESSAN_SYNTHETIC_CAMERAS declares, for example
// "Desk Camera:640x480,1280x720;Wide Camera:1280x720/90": cameras separated by ';', each a friendly
// name, ':' and a comma-separated list of WIDTHxHEIGHT sizes, optionally followed by "/N" to make
// the camera fail its reads after N frames. The device enumerator lists them after the real
// cameras; the effect process opens them with the same parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessan::dshow {

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize& o) const { return width == o.width && height == o.height; }
};

struct SyntheticCamera {
    std::string name;                // friendly name, UTF-8, surrounding blanks removed
    std::vector<FrameSize> sizes;    // in the order declared, duplicates removed
    int64_t fail_after_frames = -1;  // -1: never fails
};

// Parses the declaration. Robust against any input: an entry without a name or without one valid
// size is skipped; a size that is not two positive integers (at most 16384 each) is skipped; a
// "/N" that is not a non-negative integer is ignored. The name is everything before the last ':'
// of the entry, so names may contain ':'.
std::vector<SyntheticCamera> parse_synthetic_cameras(std::string_view text);

// The cameras of $TESSAN_SYNTHETIC_CAMERAS (empty when unset).
std::vector<SyntheticCamera> synthetic_cameras_from_env();

}  // namespace tessan::dshow
