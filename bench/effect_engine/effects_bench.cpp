// The effect path of one frame (upload, beauty + filter + reshape, read-back) and one matting and
// one hand detection step, on Mesa's software rasteriser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "effect_engine/effect_engine.h"
#include "effect_engine/run_state.h"

namespace {

// A face (skin ellipse with texture and eyes) over a body on a plain background, and a hand with
// five spread fingers to its right.
std::vector<uint8_t> picture(int w, int h) {
    // Every pixel starts at 255, and only bytes 0 to 2 are written below, so the alpha byte of
    // each RGBA pixel stays opaque.
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, 255);
    uint32_t seed = 1;
    const float cx = 0.4f * w, cy = 0.36f * h, rx = 0.13f * w, ry = 0.21f * h;
    const float hx = 0.75f * w, hy = 0.55f * h, hs = 0.35f * h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A linear congruential step per pixel, restarting from seed 1 on each call, so the
            // same size always gives the same picture.
            seed = seed * 1664525u + 1013904223u;
            // Noise in -15..15: (seed >> 8) % 31 is 0..30, shifted down by 15.
            const int n = static_cast<int>((seed >> 8) % 31) - 15;
            uint8_t* d = &p[(static_cast<size_t>(y) * w + x) * 4];
            const float fx = (x - cx) / rx, fy = (y - cy) / ry;
            // Folding |x - cx| makes two eyes, centred 0.4 rx left and right of the face axis and
            // 0.15 ry above its centre, with radii 0.18 rx and 0.07 ry.
            const float ex = std::fabs(std::fabs(x - cx) - 0.4f * rx) / (0.18f * rx);
            const float ey = (y - (cy - 0.15f * ry)) / (0.07f * ry);
            const float px = (x - hx) / (0.3f * hs), py = (y - hy) / (0.26f * hs);
            bool finger = false;
            for (int f = 0; f < 5; ++f) {
                // Five finger columns from hx - 0.24 hs to hx + 0.24 hs in steps of 0.12 hs, each
                // 0.08 hs wide, reaching from 0.64 hs above the palm centre down to it. At 1280 ×
                // 720, hs is 252 and the columns sit near x = 900, 930, 960, 990 and 1020.
                const float fxp = hx - 0.24f * hs + 0.12f * hs * f;
                if (std::fabs(x - fxp) < 0.04f * hs && y > hy - 0.64f * hs && y < hy) finger = true;
            }
            int r, g, b;
            // Eyes are tested first so that they paint over the skin ellipse that contains them.
            if (ex * ex + ey * ey < 1) {
                r = 45, g = 32, b = 30;
            } else if (fx * fx + fy * fy < 1 || px * px + py * py < 1 || finger) {
                r = 214 + n, g = 164 + n, b = 134 + n;
            } else if (y > cy + ry && std::fabs(x - cx) < rx * (0.8f + 6.f * (y - cy - ry) / h)) {
                // Body: below the chin, a band whose half-width grows from 0.8 rx by 6 rx per
                // frame height, for example 1.3 rx at h / 12 below the chin.
                r = 40, g = 70, b = 165;
            } else {
                // The background carries half the noise, -7..7 after integer division.
                r = 70 + n / 2, g = 90 + n / 2, b = 120 + n / 2;
            }
            d[0] = static_cast<uint8_t>(std::min(255, std::max(0, r)));
            d[1] = static_cast<uint8_t>(std::min(255, std::max(0, g)));
            d[2] = static_cast<uint8_t>(std::min(255, std::max(0, b)));
        }
    }
    return p;
}

// Per-size state: the engine, the RunState that parameters() hands to setEffectParameters, the
// input picture, the render target and the alpha plane.
struct Setup {
    EffectEngine* engine = nullptr;
    RunState info;
    std::vector<uint8_t> in, out, alpha;
};

// One engine per size for the whole run (an engine lives as long as its process).
Setup& setup(int w, int h) {
    // Entries are allocated once and never deleted, so each size's engine and buffers last until
    // the process ends.
    static std::map<std::pair<int, int>, Setup*> all;
    // A reference into the map slot, so the assignment below stores the new Setup in the map.
    Setup*& s = all[{w, h}];
    if (s == nullptr) {
        s = new Setup();
        s->engine = effect_engine_new();
        byted_create_handle(s->engine, w, h);
        s->info.effectEngine.store(s->engine);
        s->in = picture(w, h);
        s->out.assign(s->in.size(), 0);
        s->alpha.assign(static_cast<size_t>(w) * h, 0);
        // in and alpha already have their final sizes and are never resized afterwards, so these
        // pointers stay valid for the rest of the run.
        effect_engine_set_outputs(s->engine, s->in.data(), s->alpha.data(), w, h);
    }
    return *s;
}

void parameters(Setup& s, uint8_t flags, int8_t filter) {
    // Laid out like the contract's parameter message: magic at 0 to 5, flags at 6, then eye,
    // overall, smooth, whiten and sharp at 7 to 11. The makeup bytes 12 and 13 stay 0, the filter
    // index goes at 14 and its intensity at 15.
    uint8_t m[32] = {'T', 'E', 'S', 'S', 'A', 'N'};
    m[6] = flags;
    m[7] = 60;   // eye
    m[8] = 60;   // overall
    m[9] = 80;   // smooth
    m[10] = 40;  // whiten
    m[11] = 30;  // sharp
    m[14] = static_cast<uint8_t>(filter);
    m[15] = 80;
    setEffectParameters(&s.info, m, 32);
}

void effect_path(benchmark::State& state, uint8_t flags, int8_t filter) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Setup& s = setup(w, h);
    if (s.engine->face == nullptr) {
        state.SkipWithError("no face effects");
        return;
    }
    parameters(s, flags, filter);
    // An untimed render with the new parameters, which keeps the first frame after the parameter
    // change out of the measurement.
    effect_engine_render(s.engine, s.in.data(), s.out.data());
    for (auto _ : state) {
        // Any non-zero return ends the loop and marks the run as failed.
        if (effect_engine_render(s.engine, s.in.data(), s.out.data()) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(s.out.data());
    }
    // One item per rendered frame, so the items rate reads as frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_EffectPathFull(benchmark::State& state) {
    // 0x2D is run, reshape, beauty and filter (0x01 + 0x04 + 0x08 + 0x20), with filter index 24.
    effect_path(state, 0x2D, 24);
}
void BM_EffectPathBeautyOnly(benchmark::State& state) {
    // 0x09: run and beauty only, with no filter index.
    effect_path(state, 0x09, 0);
}
void BM_EffectPathFilterOnly(benchmark::State& state) {
    // 0x21: run and filter only.
    effect_path(state, 0x21, 24);
}

void BM_MattingStep(benchmark::State& state) {
    Setup& s = setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (s.engine->mattingResult == nullptr) {
        state.SkipWithError("no matting");
        return;
    }
    for (auto _ : state) {
        if (matting_step_on(s.engine, s.in.data()) != 0) {
            state.SkipWithError("matting failed");
            break;
        }
        // alpha is the plane handed to the engine in setup(); keeping it observable stops the loop
        // from being treated as having no effect.
        benchmark::DoNotOptimize(s.alpha.data());
    }
}

void BM_HandStep(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Setup& s = setup(w, h);
    if (s.engine->hand == nullptr) {
        state.SkipWithError("no hand detection");
        return;
    }
    bef_ai_hand_info result;
    for (auto _ : state) {
        // Detects on the shared packed input, with a row stride of w * 4 bytes.
        if (bef_effect_ai_hand_detect(s.engine->hand->handHandle, s.in.data(), 0, w, h, w * 4, 0,
                                      15, &result, 0) != 0) {
            state.SkipWithError("detection failed");
            break;
        }
        benchmark::DoNotOptimize(result.hand_count);
    }
    // The count from the last detection, reported beside the timing.
    state.counters["hands"] = result.hand_count;
}

}  // namespace

// The rasteriser renders on its own threads: the CPU column counts them all. On a shared machine
// other work stretches the wall time; the "min" row of the repetitions shows the undisturbed cost.
double minimum(const std::vector<double>& v) {
    // v is not empty here: it holds one value per repetition, five for each benchmark that uses
    // this statistic.
    return *std::min_element(v.begin(), v.end());
}

// Process CPU time includes the rasteriser's threads, while real time sets the iteration count and
// the reported time.
BENCHMARK(BM_EffectPathFull)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectPathBeautyOnly)
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectPathFilterOnly)
    ->Args({1280, 720})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond);
// Matting and hand detection keep the default timing: the benchmark thread's CPU time, with no
// repetitions.
BENCHMARK(BM_MattingStep)->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandStep)->Args({1280, 720})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
