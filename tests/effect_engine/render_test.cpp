// The effect path of the frame loop on real GLES: what beauty, the colour filters and reshape do
// to a picture, row order, and failure leaving the output untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "effect_engine/effect_engine.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Every engine in this file is made at this size, and the colour-filter test computes its tile
// centres from it.
constexpr int kW = 640, kH = 480;

// Each test gets a fresh engine with a face finder, stored in info_ so that setEffectParameters on
// info_ reaches that engine.
class Render : public testing::Test {
  protected:
    // An ASSERT failing here ends the test before its body runs, so test bodies may assume both
    // engine_ and engine_->face exist.
    void SetUp() override {
        engine_ = create_engine(kW, kH);
        ASSERT_NE(engine_, nullptr);
        ASSERT_NE(engine_->face, nullptr);
        info_.effectEngine.store(engine_);
    }
    void TearDown() override { effect_engine_free(engine_); }

    // The whole message goes through, with its own length as the size.
    void apply(const std::vector<uint8_t>& m) {
        setEffectParameters(&info_, m.data(), static_cast<int>(m.size()));
    }
    // Renders `in` into a zeroed copy of itself. When the caller asks for the status it is only
    // handed back; otherwise a non-zero status fails the test.
    Picture render(const Picture& in, int* status = nullptr) {
        Picture out = in;
        // Zeroing makes any pixel the render does not write show up as black.
        std::fill(out.rgba.begin(), out.rgba.end(), 0);
        const int s = effect_engine_render(engine_, in.rgba.data(), out.rgba.data());
        if (status != nullptr) {
            *status = s;
        } else {
            EXPECT_EQ(s, 0);
        }
        return out;
    }

    EffectEngine* engine_ = nullptr;
    RunState info_;
};

// The filter table of a material, as its file holds it.
struct Table {
    // Grid points per colour axis; the filter test requires 32.
    int n = 0;
    // RGB triples for every grid point, n*n*n of them, read straight from the file after its
    // header.
    std::vector<uint8_t> rgb;
    std::array<int, 3> at(int r, int g, int b) const {
        // Red varies fastest, then green, then blue: with n = 32, (1,0,0) is at byte 3, (0,1,0) at
        // 96 and (0,0,1) at 3072.
        const size_t i = ((static_cast<size_t>(b) * n + g) * n + r) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Reads the whole file. Fewer than 12 bytes, including a file that did not open, leaves n at 0,
// which the filter test's ASSERT_EQ(table.n, 32) catches.
Table read_table(const std::string& material) {
    std::ifstream in(resource(material) + "/filter.lut", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    Table t;
    if (bytes.size() < 12) return t;
    // The grid size is the little-endian 16-bit value at bytes 8 and 9, and the table data starts
    // at byte 12.
    t.n = bytes[8] | (bytes[9] << 8);
    t.rgb.assign(bytes.begin() + 12, bytes.end());
    return t;
}

// Mean Rec. 601 luma of the pixels inside `region`; the region must cover at least one pixel of
// the picture.
double mean_luma(const Picture& p, const Ellipse& region, float scale) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (!region.contains(x, y, scale)) continue;
            const uint8_t* d = p.px(x, y);
            sum += 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2];
            ++n;
        }
    }
    return sum / n;
}

// Largest per-channel difference over the half-open rectangle [x0,x1) x [y0,y1). Only channels 0
// to 2 are compared, so alpha is ignored, and an empty rectangle gives 0.
int max_difference(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    int worst = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a.px(x, y)[c] - b.px(x, y)[c]));
        }
    }
    return worst;
}

}  // namespace

// Flags 0x01 alone count as inactive, and 0x01 with any of 0x08, 0x04, 0x10 or a non-zero filter
// counts as active. Filter 5 with flags 0x00 stays inactive, so 0x01 must be set too. A null
// engine reports false.
TEST_F(Render, EffectsActiveFollowsTheSwitches) {
    EXPECT_FALSE(effect_engine_effects_active(engine_));
    const struct {
        uint8_t flags;
        int8_t filter;
        bool active;
    } steps[] = {{0x01, 0, false}, {0x09, 0, true},  {0x05, 0, true}, {0x11, 0, true},
                 {0x01, 5, true},  {0x01, 0, false}, {0x00, 5, false}};
    for (const auto& s : steps) {
        apply(message(s.flags, 0, 0, 0, 0, 0, s.filter, 50));
        // The flags are printed as a number, not as a raw char.
        EXPECT_EQ(effect_engine_effects_active(engine_), s.active) << int(s.flags);
    }
    EXPECT_FALSE(effect_engine_effects_active(nullptr));
}

// Flags 0x21 select filter 2, and the last argument is the intensity, as in the colour-filter
// test.
TEST_F(Render, IdentitySettingsKeepThePictureAndItsRowOrder) {
    // A filter chosen at intensity 0: the path runs, the picture comes back as it went in.
    apply(message(0x21, 0, 0, 0, 0, 0, 2, 0));
    Picture in = face_picture(kW, kH, true);
    // The top row is pure red, so a picture returned upside down would show red at the bottom and
    // fail the checks on row 0.
    for (int x = 0; x < kW; ++x) in.px(x, 0)[0] = 255, in.px(x, 0)[1] = 0, in.px(x, 0)[2] = 0;
    const Picture out = render(in);
    // A tolerance of 1 allows for rounding on the GPU round trip.
    EXPECT_LE(max_difference(in, out, 0, 0, kW, kH), 1);
    EXPECT_EQ(out.px(kW / 2, 0)[0], 255);
    EXPECT_EQ(out.px(kW / 2, 0)[1], 0);
}

TEST_F(Render, BeautySmoothsTheFaceAndLeavesTheBackgroundDetail) {
    Ellipse face;
    const Picture in = face_picture(kW, kH, false, &face);
    // The fourth argument, smoothing, is at 100.
    apply(message(0x09, 0, 0, 100, 0, 0));
    const Picture out = render(in);
    // Cheeks and chin: below the eyes, inside the face.
    const Ellipse cheeks{face.cx, face.cy + 0.3f * face.ry, 0.6f * face.rx, 0.35f * face.ry};
    const double before = high_frequency_energy(in, cheeks, 1.f);
    const double after = high_frequency_energy(out, cheeks, 1.f);
    // Smoothing at 100 must remove more than 65% of the cheeks' high-frequency energy.
    EXPECT_LT(after, 0.35 * before) << before << " -> " << after;
    // A patch near the lower-left corner must keep over 80% of its detail.
    const Ellipse background{0.12f * kW, 0.8f * kH, 0.08f * kW, 0.1f * kH};
    EXPECT_GT(high_frequency_energy(out, background, 1.f),
              0.8 * high_frequency_energy(in, background, 1.f));
    // Smoothing is scaled by its intensity.
    apply(message(0x09, 0, 0, 30, 0, 0));
    // At 30 the energy must land strictly between the unsmoothed and the fully smoothed values.
    const double partial = high_frequency_energy(render(in), cheeks, 1.f);
    EXPECT_LT(partial, before);
    EXPECT_GT(partial, after);
}

TEST_F(Render, WhiteningBrightensAndSharpeningAddsDetail) {
    Ellipse face;
    const Picture in = face_picture(kW, kH, false, &face);
    const Ellipse cheeks{face.cx, face.cy + 0.3f * face.ry, 0.6f * face.rx, 0.35f * face.ry};
    // Whitening is the fifth argument and sharpening the sixth; each is tested alone at 100.
    apply(message(0x09, 0, 0, 0, 100, 0));
    // The cheeks must gain more than 10 luma levels.
    EXPECT_GT(mean_luma(render(in), cheeks, 1.f), mean_luma(in, cheeks, 1.f) + 10);
    apply(message(0x09, 0, 0, 0, 0, 100));
    const Ellipse background{0.12f * kW, 0.8f * kH, 0.08f * kW, 0.1f * kH};
    // Sharpening must raise the background patch's energy by more than 10%.
    EXPECT_GT(high_frequency_energy(render(in), background, 1.f),
              1.1 * high_frequency_energy(in, background, 1.f));
}

TEST_F(Render, ColourFiltersMapColoursAsTheirTablesSay) {
    // Tiles of colours that lie on the tables' grid points.
    std::vector<std::array<uint8_t, 3>> colours;
    // Grid indices into a 32-point axis; each colour is chosen from these indices so that it sits
    // exactly on a table point.
    const int grid[] = {0, 8, 16, 24, 31};
    for (int r : {0, 2, 4})
        for (int g : {1, 3})
            for (int b : {0, 4}) {
                auto v = [&](int i) {
                    // Grid index to byte: grid[1] = 8 gives lround(8 * 255 / 31) = lround(65.8) =
                    // 66.
                    return static_cast<uint8_t>(std::lround(grid[i] * 255.0 / 31));
                };
                colours.push_back({v(r), v(g), v(b)});
            }
    const Picture in = tile_picture(kW, kH, colours, 4);
    // Twelve colours in four columns give 3 rows.
    const int rows = static_cast<int>((colours.size() + 3) / 4);
    const struct {
        int index;
        const char* material;
    } filters[] = {{35, "resource/material/FilterResource.bundle/1/Filter_35_L3"},
                   {5, "resource/material/FilterResource.bundle/1/Filter_05_10"},
                   {17, "resource/material/FilterResource.bundle/1/Filter_17_04"},
                   {47, "resource/material/FilterResource.bundle/1/Filter_47_S5"}};
    for (const auto& f : filters) {
        SCOPED_TRACE(f.material);
        const Table table = read_table(f.material);
        // A table of another size would make the index arithmetic in Table::at wrong.
        ASSERT_EQ(table.n, 32);
        for (int intensity : {100, 50}) {
            apply(message(0x21, 0, 0, 0, 0, 0, static_cast<int8_t>(f.index),
                          static_cast<int8_t>(intensity)));
            const Picture out = render(in);
            for (size_t i = 0; i < colours.size(); ++i) {
                // Tile centre. For i = 5: column 1 gives 160 + 80 = 240, and row 1 gives 1 * 160 +
                // 80 = 240.
                const int x = static_cast<int>((i % 4) * kW / 4 + kW / 8);
                const int y = static_cast<int>((i / 4) * kH / rows + kH / (2 * rows));
                const auto& c = colours[i];
                // Each byte goes back to its grid index, for example 66 * 31 / 255 = 8.02, which
                // rounds to 8.
                const auto want =
                    table.at(std::lround(c[0] * 31 / 255.0), std::lround(c[1] * 31 / 255.0),
                             std::lround(c[2] * 31 / 255.0));
                for (int k = 0; k < 3; ++k) {
                    // The output blends linearly from input to table value, so at 50 it is
                    // halfway. Three levels of error are allowed.
                    const double expected = c[k] + (want[k] - c[k]) * intensity / 100.0;
                    EXPECT_NEAR(out.px(x, y)[k], expected, 3.0) << "tile " << i << " channel " << k;
                }
            }
        }
    }
}

TEST_F(Render, ReshapeWarpsAroundTheFaceOnly) {
    Ellipse face;
    const Picture in = face_picture(kW, kH, true, &face);
    // Flags 0x05 turn reshape on, with both of its values at 100.
    apply(message(0x05, 100, 100));
    render(in);  // the face finder sees the picture first
    // Only this second render is checked.
    const Picture out = render(in);
    // Near the eyes and the jaw the picture moves; far corners stay as they were.
    const int x0 = static_cast<int>(face.cx - face.rx * 1.4f),
              x1 = static_cast<int>(face.cx + face.rx * 1.4f);
    const int y0 = static_cast<int>(face.cy - face.ry * 1.2f),
              y1 = static_cast<int>(face.cy + face.ry * 1.2f);
    EXPECT_GT(max_difference(in, out, x0, y0, x1, y1), 60);
    EXPECT_LE(max_difference(in, out, 0, 0, 40, 40), 1);
    EXPECT_LE(max_difference(in, out, kW - 40, kH - 40, kW, kH), 1);
    // The eyes grow: more dark pixels in the eye band than before.
    auto dark = [&](const Picture& p) {
        int n = 0;
        for (int y = static_cast<int>(face.cy - 0.35f * face.ry); y < face.cy; ++y)
            for (int x = static_cast<int>(face.cx - face.rx); x < face.cx + face.rx; ++x)
                if (p.px(x, y)[0] < 80) ++n;
        return n;
    };
    // The eyes must add more than 10% dark pixels; the integer division rounds the threshold down.
    EXPECT_GT(dark(out), dark(in) * 11 / 10);
}

TEST_F(Render, FailedProcessingLeavesTheOutputUntouched) {
    apply(message(0x09, 0, 0, 60));
    const Picture in = face_picture(kW, kH, false);
    // The value 77 marks the buffer, so any write by a failed render is seen.
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4, 77);
    {
        // Only while `fail` is in scope is the render expected to fail.
        FailingCalls fail("bef_effect_ai_process_texture");
        EXPECT_NE(effect_engine_render(engine_, in.rgba.data(), out.data()), 0);
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));
    // Once the scope ends, the same engine renders again and writes the buffer.
    EXPECT_EQ(effect_engine_render(engine_, in.rgba.data(), out.data()), 0);
    EXPECT_NE(out[0], 77);
    // A null input picture is rejected with a non-zero status.
    EXPECT_NE(effect_engine_render(engine_, nullptr, out.data()), 0);
}
