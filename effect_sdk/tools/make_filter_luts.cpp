// Writes the colour tables of the ten filters: <out_dir>/Filter_<name>/filter.lut, each a 32^3
// table in our format (8 bytes "TSNLUT01", little-endian uint32 size, then size^3 RGB triplets,
// red fastest, then green, then blue). Run at build time; the looks are defined here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

constexpr int kSize = 32;

struct Rgb {
    float r, g, b;
};

float clamp01(float v) {
    return std::min(1.f, std::max(0.f, v));
}
float luma(const Rgb& c) {
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}
Rgb saturate(const Rgb& c, float s) {
    const float y = luma(c);
    return {y + (c.r - y) * s, y + (c.g - y) * s, y + (c.b - y) * s};
}
float s_curve(float v, float k) {  // contrast around mid-grey, k > 1 stronger
    const float x = v - 0.5f;
    return 0.5f + std::tanh(x * k) / (2.f * std::tanh(0.5f * k));
}
Rgb mix(const Rgb& a, const Rgb& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

using Look = Rgb (*)(Rgb);

struct Filter {
    const char* name;
    Look look;
};

const Filter kFilters[] = {
    // warm: red and yellow up, blue down
    {"Filter_02_14",
     [](Rgb c) {
         return Rgb{c.r * 1.08f + 0.02f, c.g * 1.02f + 0.01f, c.b * 0.86f};
     }},
    // cool: blue up, red down
    {"Filter_05_10",
     [](Rgb c) {
         return Rgb{c.r * 0.88f, c.g * 1.0f + 0.01f, c.b * 1.10f + 0.03f};
     }},
    // sepia, blended with the original
    {"Filter_17_04",
     [](Rgb c) {
         const Rgb sepia{0.393f * c.r + 0.769f * c.g + 0.189f * c.b,
                         0.349f * c.r + 0.686f * c.g + 0.168f * c.b,
                         0.272f * c.r + 0.534f * c.g + 0.131f * c.b};
         return mix(c, sepia, 0.75f);
     }},
    // pop: contrast and saturation
    {"Filter_24_Po2",
     [](Rgb c) {
         c = saturate(c, 1.35f);
         return Rgb{s_curve(clamp01(c.r), 3.f), s_curve(clamp01(c.g), 3.f),
                    s_curve(clamp01(c.b), 3.f)};
     }},
    // pastel: lifted, softer, less saturated
    {"Filter_27_Po5",
     [](Rgb c) {
         c = saturate(c, 0.7f);
         return Rgb{0.15f + c.r * 0.8f, 0.15f + c.g * 0.8f, 0.17f + c.b * 0.8f};
     }},
    // teal and orange: shadows to teal, highlights to orange
    {"Filter_30_Po8",
     [](Rgb c) {
         const float y = luma(c);
         const Rgb teal{c.r * 0.85f, c.g * 1.02f + 0.02f, c.b * 1.08f + 0.04f};
         const Rgb orange{c.r * 1.1f + 0.03f, c.g * 1.0f, c.b * 0.85f};
         return mix(teal, orange, clamp01((y - 0.25f) * 2.f));
     }},
    // black and white with a little contrast
    {"Filter_35_L3",
     [](Rgb c) {
         const float y = s_curve(luma(c), 2.f);
         return Rgb{y, y, y};
     }},
    // faded film: raised blacks, lowered whites, a green cast in the shadows
    {"Filter_42_F5",
     [](Rgb c) {
         const float y = luma(c);
         return Rgb{0.1f + c.r * 0.82f, 0.12f + c.g * 0.8f + (1.f - y) * 0.03f, 0.1f + c.b * 0.78f};
     }},
    // rosy: a pink tint
    {"Filter_46_S4",
     [](Rgb c) {
         return mix(c, Rgb{c.r * 1.1f + 0.06f, c.g * 0.95f, c.b * 1.02f + 0.03f}, 0.8f);
     }},
    // vivid: strong saturation
    {"Filter_47_S5", [](Rgb c) { return saturate(c, 1.6f); }},
};

bool write_lut(const std::string& path, Look look) {
    std::vector<uint8_t> data;
    data.reserve(12 + kSize * kSize * kSize * 3);
    const char magic[8] = {'T', 'S', 'N', 'L', 'U', 'T', '0', '1'};
    data.insert(data.end(), magic, magic + 8);
    const uint32_t n = kSize;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int b = 0; b < kSize; ++b) {
        for (int g = 0; g < kSize; ++g) {
            for (int r = 0; r < kSize; ++r) {
                const Rgb in{r / float(kSize - 1), g / float(kSize - 1), b / float(kSize - 1)};
                const Rgb out = look(in);
                data.push_back(static_cast<uint8_t>(std::lround(clamp01(out.r) * 255.f)));
                data.push_back(static_cast<uint8_t>(std::lround(clamp01(out.g) * 255.f)));
                data.push_back(static_cast<uint8_t>(std::lround(clamp01(out.b) * 255.f)));
            }
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool make_dirs(const std::string& path) {
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty() && !tessan::platform::is_directory(partial) &&
            !tessan::platform::make_dir(partial)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <FilterResource.bundle/1 folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    for (const Filter& filter : kFilters) {
        const std::string dir = out + "/" + filter.name;
        if (!make_dirs(dir) || !write_lut(dir + "/filter.lut", filter.look)) {
            std::fprintf(stderr, "cannot write %s/filter.lut\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
