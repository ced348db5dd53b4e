// The synthetic cameras that TESSAN_SYNTHETIC_CAMERAS declares, for example
// "Desk Camera:640x480,1280x720;Wide Camera:1280x720/90;Photo:1280x720=/data/portrait.png":
// cameras separated by ';', each a friendly name, ':' and a comma-separated list of WIDTHxHEIGHT
// sizes, optionally followed by "/N" to make the camera fail its reads after N frames, and
// optionally by '=' and the path of a picture or video that the camera shows instead of its drawn
// test picture (a file camera). The device enumerator lists them after the real cameras; the
// effect process opens them with the same parsing.
#pragma once

#include <cstdint>
#include <optional>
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
    // A file camera's picture or video, exactly as written after the entry's first '=' (it may
    // be empty, and then names no file that opens); none for the drawn test picture.
    std::optional<std::string> file;
};

// Parses the declaration. Robust against any input: an entry without a name or without one valid
// size is skipped; a size that is not two positive integers (at most 16384 each) is skipped; a
// "/N" that is not a non-negative integer is ignored. The path is everything after the entry's
// first '=' (so it may hold ':', ',', '/' and '=', and names cannot hold '='); the name is
// everything before the last ':' ahead of it, so names may contain ':'.
std::vector<SyntheticCamera> parse_synthetic_cameras(std::string_view text);

// The cameras of $TESSAN_SYNTHETIC_CAMERAS (empty when unset).
std::vector<SyntheticCamera> synthetic_cameras_from_env();

}  // namespace tessan::dshow
