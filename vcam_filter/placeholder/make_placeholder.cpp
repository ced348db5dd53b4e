// Draws "noconnection.png", the card the virtual camera shows while the host application is
// absent: a crossed-out camera and the words "CAMERA NOT CONNECTED" on a dark ground, 1280 x 720,
// encoded with FFmpeg's PNG encoder.
//
// Usage: vcam_make_placeholder OUTPUT.png
//
// The card keeps to shades of grey: the placeholder reaches clients with red and blue in the
// order the conversion produced them, which a neutral picture does not mind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/png_writer.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Canvas {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kWidth * kHeight * 3);

    void put(int x, int y, uint8_t v) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
        p[0] = p[1] = p[2] = v;
    }
    void rect(int x0, int y0, int x1, int y1, uint8_t v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, v);
    }
    // Outline of a rectangle, `t` pixels thick.
    void frame(int x0, int y0, int x1, int y1, int t, uint8_t v) {
        rect(x0, y0, x1, y0 + t, v);
        rect(x0, y1 - t, x1, y1, v);
        rect(x0, y0, x0 + t, y1, v);
        rect(x1 - t, y0, x1, y1, v);
    }
    void disc(int cx, int cy, int r, uint8_t v) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(x, y, v);
    }
    // A thick straight line.
    void line(int x0, int y0, int x1, int y1, int half_width, uint8_t v) {
        const double dx = x1 - x0, dy = y1 - y0;
        const double length = std::sqrt(dx * dx + dy * dy);
        for (int y = std::min(y0, y1) - half_width; y <= std::max(y0, y1) + half_width; ++y) {
            for (int x = std::min(x0, x1) - half_width; x <= std::max(x0, x1) + half_width; ++x) {
                const double t = ((x - x0) * dx + (y - y0) * dy) / (length * length);
                if (t < 0 || t > 1) continue;
                const double distance = std::fabs((x - x0) * dy - (y - y0) * dx) / length;
                if (distance <= half_width) put(x, y, v);
            }
        }
    }
};

// 5 x 7 capitals, one string of rows per glyph ('#' lit).
struct Glyph {
    char c;
    const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
};

const Glyph* find_glyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

int text_width(const char* text, int scale) {
    return static_cast<int>(std::strlen(text)) * 6 * scale - scale;
}

// Draws `text` centred on cx with its top at y, each font pixel scale x scale.
void draw_text(Canvas& canvas, const char* text, int cx, int y, int scale, uint8_t v) {
    int x = cx - text_width(text, scale) / 2;
    for (const char* p = text; *p; ++p, x += 6 * scale) {
        const Glyph* g = find_glyph(*p);
        if (!g) continue;  // a space
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row][col] == '#')
                    canvas.rect(x + col * scale, y + row * scale, x + (col + 1) * scale,
                                y + (row + 1) * scale, v);
    }
}

void draw_card(Canvas& canvas) {
    canvas.rect(0, 0, kWidth, kHeight, 38);
    canvas.frame(24, 24, kWidth - 24, kHeight - 24, 3, 70);

    // A camera: body, lens and viewfinder bump, crossed out.
    const int cx = kWidth / 2, cy = 250;
    canvas.rect(cx - 150, cy - 90, cx + 150, cy + 110, 200);
    canvas.rect(cx - 138, cy - 78, cx + 138, cy + 98, 38);
    canvas.rect(cx - 60, cy - 125, cx + 60, cy - 90, 200);
    canvas.disc(cx, cy + 10, 70, 200);
    canvas.disc(cx, cy + 10, 56, 38);
    canvas.disc(cx, cy + 10, 30, 120);
    canvas.line(cx - 190, cy + 150, cx + 190, cy - 165, 14, 38);
    canvas.line(cx - 190, cy + 150, cx + 190, cy - 165, 8, 235);

    draw_text(canvas, "CAMERA NOT CONNECTED", kWidth / 2, 450, 8, 235);
    draw_text(canvas, "START TESSAN TO SHOW THE PICTURE", kWidth / 2, 560, 4, 150);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    Canvas canvas;
    draw_card(canvas);
    std::string error;
    if (!tessan::write_png(argv[1], canvas.rgb.data(), kWidth, kHeight, tessan::PngLayout::Rgb,
                           &error)) {
        std::fprintf(stderr, "cannot write the placeholder picture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
