// Pictures and clips that tests make with FFmpeg, and the pixels of what a camera delivers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessan::test {

struct Rgb {
    uint8_t r, g, b;
};
static_assert(sizeof(Rgb) == 3, "a picture's pixels are packed RGB");

// A picture of width x height in RGB, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A picture of four equal quadrants: top left, top right, bottom left, bottom right.
Picture quadrants(int width, int height, Rgb top_left, Rgb top_right, Rgb bottom_left,
                  Rgb bottom_right);
Picture solid(int width, int height, Rgb colour);

// Encodes `frames` at `fps` frames a second with the FFmpeg encoder `codec` into `path`, whose
// extension chooses the container (".png" for a single picture). False on any failure.
bool write_media(const std::string& path, const char* codec, const std::vector<Picture>& frames,
                 int fps = 30);

// A short WAV file of silence: a file FFmpeg reads that holds no video.
bool write_silence(const std::string& path);

// A packed picture of `format` (an AVPixelFormat) converted to RGB by FFmpeg.
Picture to_rgb(const uint8_t* data, int width, int height, int format);

// True when every channel of `got` is within `tolerance` of `expected`.
bool near(Rgb got, Rgb expected, int tolerance = 10);
std::string describe(Rgb colour);

// FFmpeg's text for an error code.
std::string ffmpeg_error(int code);

}  // namespace tessan::test
