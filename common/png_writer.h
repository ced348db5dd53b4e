// PNG files through FFmpeg's PNG encoder: the pictures the host receives, the frames vcam-client
// saves, the placeholder card and the pictures tests make. A library of its own
// (tessan_png_writer), linked only by its users.
#pragma once
#include <cstdint>
#include <string>

namespace tessan {

enum class PngLayout { Rgba, Rgb, Gray };

// Writes width x height pixels (rows packed, top first: width * 4 bytes for Rgba, width * 3 for
// Rgb, width for Gray) to `path`. False with *error on failure.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               PngLayout layout, std::string* error);

}  // namespace tessan
