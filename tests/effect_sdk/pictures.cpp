/*
 * Loads binary PPM (P6) test pictures into tightly packed RGBA with opaque alpha, and gives
 * helpers that scale into a letterboxed frame, crop, rotate a quarter turn and draw points and
 * boxes for a person to inspect. Every helper works on Picture rows of width × 4 bytes, top row
 * first. A load failure adds a gtest failure and returns an empty picture, which fit_into turns
 * into a plain black canvas. The model and reference paths are built from directory macros given
 * to the build.
 */
#include "tests/effect_sdk/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tessan::test {

namespace {

// Skips whitespace and any '#' comment lines the PPM header may hold before a number. It returns
// false when no integer follows.
bool read_token(std::istream& in, int* value) {
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return static_cast<bool>(in >> *value);
}

}  // namespace

Picture load_picture(const std::string& name) {
    const std::string path = std::string(TESSAN_TEST_PICTURES) + "/" + name + ".ppm";
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    if (!in || !(in >> magic) || magic != "P6" || !read_token(in, &width) ||
        !read_token(in, &height) || !read_token(in, &maxval) || maxval != 255 || width <= 0 ||
        height <= 0) {
        ADD_FAILURE() << "cannot read the test picture " << path;
        return {};
    }
    // Exactly one byte ends the header. Skipping whitespace with `>> std::ws` could also swallow
    // leading samples whose values are whitespace bytes.
    in.get();  // the one whitespace byte before the samples
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!in) {
        ADD_FAILURE() << "truncated test picture " << path;
        return {};
    }
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.resize(static_cast<size_t>(width) * height * 4);
    // Copies each RGB triple into RGBA with alpha 255.
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        p.rgba[i * 4 + 0] = rgb[i * 3 + 0];
        p.rgba[i * 4 + 1] = rgb[i * 3 + 1];
        p.rgba[i * 4 + 2] = rgb[i * 3 + 2];
        p.rgba[i * 4 + 3] = 255;
    }
    return p;
}

// Scales by the smaller ratio so the whole picture fits. A 512 × 512 picture into 910 × 512 keeps
// scale 1 and lands at x0 = 199, y0 = 0.
Picture fit_into(const Picture& picture, int width, int height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    // The bars stay opaque black, so the canvas looks like a real camera frame.
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    if (picture.width <= 0 || picture.height <= 0) return out;
    const float scale = std::min(static_cast<float>(width) / picture.width,
                                 static_cast<float>(height) / picture.height);
    const int w = static_cast<int>(picture.width * scale);
    const int h = static_cast<int>(picture.height * scale);
    const int x0 = (width - w) / 2;
    const int y0 = (height - h) / 2;
    for (int y = 0; y < h; ++y) {
        // Maps the output pixel's centre to source coordinates and clamps it to the edge, so iy
        // and iy1 stay inside the picture. At scale 2, y = 0 gives -0.25, which is clamped to 0.
        const float sy = std::clamp((y + 0.5f) / scale - 0.5f, 0.0f, picture.height - 1.0f);
        const int iy = static_cast<int>(sy);
        const int iy1 = std::min(iy + 1, picture.height - 1);
        const float fy = sy - iy;
        for (int x = 0; x < w; ++x) {
            const float sx = std::clamp((x + 0.5f) / scale - 0.5f, 0.0f, picture.width - 1.0f);
            const int ix = static_cast<int>(sx);
            const int ix1 = std::min(ix + 1, picture.width - 1);
            const float fx = sx - ix;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int px, int py) {
                    return static_cast<float>(
                        picture.rgba[(static_cast<size_t>(py) * picture.width + px) * 4 + c]);
                };
                const float top = at(ix, iy) + fx * (at(ix1, iy) - at(ix, iy));
                const float bottom = at(ix, iy1) + fx * (at(ix1, iy1) - at(ix, iy1));
                // Adds 0.5 so the cast rounds to the nearest value instead of truncating.
                out.rgba[(static_cast<size_t>(y0 + y) * width + x0 + x) * 4 + c] =
                    static_cast<uint8_t>(top + fy * (bottom - top) + 0.5f);
            }
        }
    }
    return out;
}

Picture crop(const Picture& picture, int x, int y, int width, int height) {
    Picture out;
    // Clamps the origin into the picture and the size to what remains past it, so an out-of-range
    // request gives a smaller or empty picture rather than reading outside.
    x = std::clamp(x, 0, picture.width);
    y = std::clamp(y, 0, picture.height);
    out.width = std::clamp(width, 0, picture.width - x);
    out.height = std::clamp(height, 0, picture.height - y);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (int row = 0; row < out.height; ++row) {
        std::copy_n(&picture.rgba[(static_cast<size_t>(y + row) * picture.width + x) * 4],
                    static_cast<size_t>(out.width) * 4,
                    &out.rgba[static_cast<size_t>(row) * out.width * 4]);
    }
    return out;
}

Picture rotate_clockwise(const Picture& picture) {
    Picture out;
    out.width = picture.height;
    out.height = picture.width;
    out.rgba.resize(picture.rgba.size());
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const size_t from = (static_cast<size_t>(y) * picture.width + x) * 4;
            // Source (x, y) goes to row x, column out.width - 1 - y. The top-left pixel ends at
            // the top-right, and the left column becomes the top row.
            const size_t to = (static_cast<size_t>(x) * out.width + (out.width - 1 - y)) * 4;
            std::copy_n(&picture.rgba[from], 4, &out.rgba[to]);
        }
    }
    return out;
}

void save_overlay(const std::string& name, const Picture& picture,
                  const std::vector<models::PointF>& points,
                  const std::vector<models::BoxF>& boxes) {
    const char* dir = std::getenv("TESSAN_TEST_OVERLAYS");
    // Without the variable, or with it empty, nothing is drawn or written.
    if (dir == nullptr || *dir == '\0') return;
    Picture out = picture;
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        // Out-of-range pixels are ignored, so shapes near or past the edges are clipped.
        if (x < 0 || y < 0 || x >= out.width || y >= out.height) return;
        uint8_t* px = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
        px[0] = r;
        px[1] = g;
        px[2] = b;
    };
    for (const models::BoxF& b : boxes) {
        // Coordinates are truncated toward zero; the red outline includes the right and bottom
        // pixels.
        for (int x = static_cast<int>(b.left); x <= static_cast<int>(b.right); ++x) {
            put(x, static_cast<int>(b.top), 255, 0, 0);
            put(x, static_cast<int>(b.bottom), 255, 0, 0);
        }
        for (int y = static_cast<int>(b.top); y <= static_cast<int>(b.bottom); ++y) {
            put(static_cast<int>(b.left), y, 255, 0, 0);
            put(static_cast<int>(b.right), y, 255, 0, 0);
        }
    }
    for (const models::PointF& p : points) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        // Each point becomes a green plus, one pixel in each direction.
        for (int d = -1; d <= 1; ++d) {
            put(x + d, y, 0, 255, 0);
            put(x, y + d, 0, 255, 0);
        }
    }
    std::ofstream f(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
    f << "P6\n" << out.width << " " << out.height << "\n255\n";
    // Writes three bytes per pixel, leaving out alpha, to match the P6 header.
    for (size_t i = 0; i < out.rgba.size(); i += 4)
        f.write(reinterpret_cast<const char*>(&out.rgba[i]), 3);
}

std::string model_path(const std::string& relative) {
    return std::string(TESSAN_TEST_MODELS) + "/" + relative;
}

std::string reference_path(const std::string& name) {
    return std::string(TESSAN_TEST_REFERENCE) + "/" + name;
}

}  // namespace tessan::test
