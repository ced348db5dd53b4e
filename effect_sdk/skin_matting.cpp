// The matting model of the shipped resource tree: a face-seeded person prior (head ellipse and the
// body below it) combined with how far each colour lies from the colours along the frame's top
// and sides, then smoothed. Works at a fraction of the frame size (the model's divisor).
#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_sdk/matting_model.h"
#include "effect_sdk/sdk_common.h"
#include "effect_sdk/skin.h"

namespace tessan::effect {
namespace {

float smoothstep(float e0, float e1, float x) {
    // The input is clamped to 0..1 before the cubic, and e1 must differ from e0. For e0 = 0.8, e1
    // = 1.25 and x = 1.025, t = 0.5 and the result is 0.5.
    const float t = std::min(1.f, std::max(0.f, (x - e0) / (e1 - e0)));
    return t * t * (3.f - 2.f * t);
}

// Runs a 3 x 3 mean as two separable passes, rows into scratch and then columns back into values.
// Edge cells repeat the nearest row or column.
void box_blur(std::vector<float>* values, std::vector<float>* scratch, int w, int h) {
    std::vector<float>& v = *values;
    std::vector<float>& s = *scratch;
    s.resize(v.size());
    for (int y = 0; y < h; ++y) {
        const float* row = &v[static_cast<size_t>(y) * w];
        float* out = &s[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) {
            const float a = row[std::max(0, x - 1)], b = row[x], c = row[std::min(w - 1, x + 1)];
            out[x] = (a + b + c) / 3.f;
        }
    }
    for (int y = 0; y < h; ++y) {
        const float* up = &s[static_cast<size_t>(std::max(0, y - 1)) * w];
        const float* mid = &s[static_cast<size_t>(y) * w];
        const float* down = &s[static_cast<size_t>(std::min(h - 1, y + 1)) * w];
        float* out = &v[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) out[x] = (up[x] + mid[x] + down[x]) / 3.f;
    }
}

// Mean colours of small patches along the top edge and the upper two thirds of both sides: what
// the frame shows around a person sitting in front of the camera.
std::vector<float> border_colours(const std::vector<uint8_t>& rgb, int w, int h, int count) {
    std::vector<float> out;
    // There is one patch per side for each third of count: count 10 gives per_side 3, which is 9
    // patches and 27 floats.
    const int per_side = std::max(1, count / 3);
    auto patch = [&](int cx, int cy) {
        float r = 0, g = 0, b = 0;
        int n = 0;
        // Each patch averages a 3 x 3 block, clipped at the picture edge, so n counts only the
        // cells inside.
        for (int y = std::max(0, cy - 1); y <= std::min(h - 1, cy + 1); ++y) {
            for (int x = std::max(0, cx - 1); x <= std::min(w - 1, cx + 1); ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                r += p[0];
                g += p[1];
                b += p[2];
                ++n;
            }
        }
        out.push_back(r / n);
        out.push_back(g / n);
        out.push_back(b / n);
    };
    for (int i = 0; i < per_side; ++i) {
        // Top patches sit at the centres of equal slices of the width: w = 80 with per_side 3
        // gives x = 13, 40 and 66.
        patch(((2 * i + 1) * w) / (2 * per_side), 1);
        // Side patches step down the upper two thirds: h = 60 with per_side 3 gives y = 1, 14 and
        // 27.
        const int y = 1 + (i * (2 * h / 3)) / per_side;
        patch(1, y);
        patch(w - 2, y);
    }
    return out;
}

class SkinMatting : public MattingModel {
  public:
    SkinMatting(const SkinModel& skin, int divisor, float low, float high, int samples)
        : divisor_(divisor), bgLow_(low), bgHigh_(high), borderSamples_(samples) {
        table_.build(skin);
    }

    void output_shape(int width, int height, int* out_width, int* out_height) const override {
        *out_width = std::max(1, width / divisor_);
        *out_height = std::max(1, height / divisor_);
    }

    void estimate(const uint8_t* rgba, int width, int height, int stride, std::vector<float>* alpha,
                  int* out_w, int* out_h) override {
        // These alias the caller's out_w and out_h, so downsample_rgb writes the output size
        // straight into them.
        int& w = *out_w;
        int& h = *out_h;
        downsample_rgb(rgba, width, height, stride, divisor_, &small_, &w, &h);
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint8_t> mask(n);
        std::vector<uint8_t> skin(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &small_[i * 3];
            skin[i] = table_.at(p[0], p[1], p[2]);
            // The skin threshold here is fixed at 110 and does not come from the model file.
            mask[i] = skin[i] > 110 ? 1 : 0;
        }
        const std::vector<Blob> blobs =
            find_blobs(mask.data(), w, h, static_cast<int>(n / 600) + 4, nullptr);
        const int face_index = pick_face(blobs, w, h);

        const std::vector<float> bg = border_colours(small_, w, h, borderSamples_);
        const size_t bg_count = bg.size() / 3;
        // The bounds are squared so they compare with squared RGB distances without a square root.
        const float low2 = bgLow_ * bgLow_, high2 = bgHigh_ * bgHigh_;

        float fcx = w / 2.f, fcy = h / 3.f, fw = w / 5.f, fh = h / 3.f;
        const bool face = face_index >= 0;
        if (face) {
            const Blob& b = blobs[static_cast<size_t>(face_index)];
            fw = static_cast<float>(b.width());
            // The same 1.35-width height cap as the face finder, with the centre taken from the
            // blob's top edge.
            fh = std::min(static_cast<float>(b.height()), fw * 1.35f);
            fcx = b.left + fw / 2.f;
            fcy = b.top + fh / 2.f;
        }
        const float chin = fcy + fh / 2.f;
        alpha->resize(n);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const uint8_t* p = &small_[i * 3];
                // This is the squared RGB distance to the nearest border patch colour.
                float dmin = 1e9f;
                for (size_t k = 0; k < bg_count; ++k) {
                    const float dr = p[0] - bg[k * 3], dg = p[1] - bg[k * 3 + 1],
                                db = p[2] - bg[k * 3 + 2];
                    dmin = std::min(dmin, dr * dr + dg * dg + db * db);
                }
                // The colour term is 0 up to bgLow and 1 from bgHigh: with low 30 and high 80,
                // that is squared distances 900 and 6400.
                const float colour = smoothstep(low2, high2, dmin);
                float prior;
                if (face) {
                    const float ex = (x - fcx) / (0.62f * fw), ey = (y - fcy) / (0.68f * fh);
                    // The head ellipse has half-axes of 0.62 face widths and 0.68 face heights. It
                    // is fully on inside radius² 0.8 and off beyond 1.25.
                    const float head = 1.f - smoothstep(0.8f, 1.25f, ex * ex + ey * ey);
                    float body = 0.f;
                    // The body starts 0.1 face heights above the chin so it overlaps the head.
                    // There t is negative and the half width stays 0.45 fw. It then widens to 1.7
                    // fw at 1.2 fh below the chin: with fw = 20, that is 9 cells at the chin and
                    // 34 lower down.
                    if (y > chin - 0.1f * fh) {
                        const float t = std::min(1.f, (y - chin) / (1.2f * fh));
                        const float half = fw * (0.45f + 1.25f * std::max(0.f, t));
                        body = 1.f - smoothstep(half * 0.85f, half * 1.2f, std::fabs(x - fcx));
                    }
                    prior = std::max(head, body);
                } else {
                    // No face: a weak centred prior, so only clearly foreign colours come through.
                    const float ex = (x - w / 2.f) / (0.45f * w);
                    // The prior is 0.5 within 0.27 w of the centre column and fades to 0 at 0.45
                    // w.
                    prior = 0.5f * (1.f - smoothstep(0.6f, 1.f, std::fabs(ex)));
                }
                (*alpha)[i] = prior * std::min(1.f, colour + 0.6f * skin[i] / 255.f);
            }
        }
        // Two 3 x 3 mean passes give weights 1, 2, 3, 2, 1 over five cells along each axis.
        box_blur(alpha, &scratch_, w, h);
        box_blur(alpha, &scratch_, w, h);
    }

  private:
    SkinTable table_;
    int divisor_;
    float bgLow_;   // colour distance (0..255 units) that still counts as background
    float bgHigh_;  // distance from which a colour counts as foreground
    int borderSamples_;
    std::vector<uint8_t> small_;
    std::vector<float> scratch_;
};

}  // namespace

int load_matting_model(const char* path, std::unique_ptr<MattingModel>* out) {
    ParamFile file;
    int status = read_param_file(path, "MATTING",
                                 {"divisor", "skin_cb", "skin_cr", "skin_sigma_cb", "skin_sigma_cr",
                                  "background_low", "background_high", "border_samples"},
                                 &file);
    if (status != 0) return status;
    SkinModel skin;
    if (!skin.load(file)) return BEF_RESULT_INVALID_MODEL;
    const int divisor = static_cast<int>(file.number("divisor", 0));
    const float low = static_cast<float>(file.number("background_low", -1));
    const float high = static_cast<float>(file.number("background_high", -1));
    const int samples = static_cast<int>(file.number("border_samples", 0));
    // 442 is just above the largest RGB distance, √3·255 ≈ 441.7. The sample range 3..96 gives 1
    // to 32 patches per side.
    if (divisor < 1 || divisor > 16 || low < 0 || high <= low || high > 442 || samples < 3 ||
        samples > 96) {
        return BEF_RESULT_INVALID_MODEL;
    }
    *out = std::make_unique<SkinMatting>(skin, divisor, low, high, samples);
    return BEF_RESULT_SUC;
}

}  // namespace tessan::effect
