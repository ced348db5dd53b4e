// PNG files of the pictures the host receives, through FFmpeg's PNG encoder.
#pragma once
#include <cstdint>
#include <string>

namespace tessan::host {

enum class PngLayout { Rgba, Gray };

// Writes width x height pixels (rows packed: width * 4 bytes for Rgba, width for Gray) to `path`.
// False with *error on failure.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               PngLayout layout, std::string* error);

}  // namespace tessan::host
