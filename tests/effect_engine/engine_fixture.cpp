/*
 * Shared helpers for the engine tests. Readers turn the library's call record into lines, and
 * scoped guards arm call failures, make a temporary directory or set an environment variable,
 * undoing it on destruction. Generators draw deterministic test pictures with noise from fixed
 * seeds; a luma metric and a message builder check and drive outputs. record_start must run before
 * the code under test, since record_lines and calls_named only see what was recorded after it.
 * create_engine pairs effect_engine_new with byted_create_handle and always returns the engine for
 * the caller to free.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "effect_sdk/testing/call_record.h"

// Mesa's software driver keeps allocations until the process ends, and its threads and its LLVM
// code generator synchronise where the sanitizers cannot see (they are not built with them):
// neither is ours to report. The sanitizer runtimes ask these hooks at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libEGL_mesa.so\nleak:libGLESv2.so\nleak:libEGL.so\nleak:libGLdispatch.so\n"
           "leak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:swrast_dri.so\ncalled_from_lib:libLLVM\nrace:swrast_dri.so\n"
           "mutex:swrast_dri.so\ndeadlock:libLLVM\ndeadlock:swrast_dri.so\n";
}

namespace enginetest {

std::vector<std::string> record_lines() {
    // A first read with no buffer reports the size. The second read gets one extra byte of room
    // for a terminator, which resize drops again.
    const size_t size = tessan_effect_record_read(nullptr, 0);
    std::string text(size + 1, '\0');
    tessan_effect_record_read(&text[0], text.size());
    text.resize(size);
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> calls_named(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : record_lines()) {
        // Matches the bare name or the name followed by a space, so one call name never matches a
        // longer name that starts with it.
        if (line == name || line.rfind(name + " ", 0) == 0) out.push_back(line);
    }
    return out;
}

void record_start() {
    tessan_effect_record_enable(1);
    tessan_effect_record_reset();
}

FailingCalls::FailingCalls(const char* list) {
    tessan_effect_fail_calls(list);
}

FailingCalls::~FailingCalls() {
    // Passing null clears the list, so a failure armed in one test does not reach the next.
    tessan_effect_fail_calls(nullptr);
}

TempDir::TempDir() {
    // The process id, a counter shared by every TempDir and the attempt number make each name
    // distinct. create_directory returns false when the name already exists, so a clash moves on
    // to the next attempt. After 1000 failures path_ stays empty and the destructor removes
    // nothing.
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path candidate =
            base / ("tessan-engine-test-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing inside a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // Whether the variable existed is kept apart from its value, so the destructor can unset one
    // that was absent instead of setting it empty.
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {

uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

void put(Picture* p, int x, int y, int r, int g, int b) {
    uint8_t* d = p->px(x, y);
    // Clamping keeps noise added near 0 or 255 from wrapping round.
    d[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    d[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
    d[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    d[3] = 255;
}

}  // namespace

Picture face_picture(int width, int height, bool body, Ellipse* face_out) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    // For 1280 x 720, the face is centred at (640, 259.2) with radii 166.4 and 151.2.
    const Ellipse face{0.5f * width, 0.36f * height, 0.13f * width, 0.21f * height};
    const Ellipse eyes[2] = {
        {face.cx - 0.4f * face.rx, face.cy - 0.15f * face.ry, 0.18f * face.rx, 0.07f * face.ry},
        {face.cx + 0.4f * face.rx, face.cy - 0.15f * face.ry, 0.18f * face.rx, 0.07f * face.ry}};
    // A fixed seed makes every call produce the same picture.
    uint32_t seed = 12345;
    const float chin = face.cy + face.ry;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(next_random(&seed) % 37) - 18;
            // Eyes take precedence over the face, the face over the body, and the body over the
            // background.
            if (eyes[0].contains(x, y) || eyes[1].contains(x, y)) {
                put(&p, x, y, 45, 32, 30);
            } else if (face.contains(x, y)) {
                put(&p, x, y, 214 + noise, 164 + noise, 134 + noise);
            } else if (body && y > chin - 0.05f * height &&
                       std::fabs(x - face.cx) <
                           face.rx * (0.8f + 2.2f * (y - chin) / height * 3.f)) {
                // The body starts 0.05 * height above the chin, with half-width face.rx * (0.8 +
                // 6.6 * (y - chin) / height). At the chin that is 0.8 * rx; at the bottom of a
                // 1280 x 720 frame (y - chin = 309.6) it is about 3.64 * 166.4 = 605 pixels,
                // nearly the whole width.
                put(&p, x, y, 40 + noise / 3, 70 + noise / 3, 165 + noise / 3);
            } else {
                // The background brightens from 90 to just under 110 across the width, with blue
                // above red.
                const int shade = 90 + (x * 20) / width;
                put(&p, x, y, shade - 20 + noise / 2, shade + noise / 2, shade + 30 + noise / 2);
            }
        }
    }
    if (face_out != nullptr) *face_out = face;
    return p;
}

void draw_hand(Picture* p, int fingers, float cx, float cy, float size) {
    // The palm sits 0.12 * size below cy, and the fingers run from top, 0.52 * size above cy, down
    // to the palm centre.
    const Ellipse palm{cx, cy + 0.12f * size, 0.3f * size, 0.26f * size};
    const float finger_w = 0.085f * size;
    const float top = palm.cy - palm.ry - 0.38f * size;
    uint32_t seed = 777;
    for (int y = 0; y < p->height; ++y) {
        for (int x = 0; x < p->width; ++x) {
            bool on = palm.contains(x, y);
            // The loop stops once the pixel is on the hand. Fingers are spread evenly over 0.48 *
            // size, and a single finger sits at cx, so the division never sees fingers - 1 = 0.
            // With 0 fingers only the palm, a fist, is drawn.
            for (int f = 0; f < fingers && !on; ++f) {
                const float fx =
                    fingers == 1 ? cx : cx - 0.24f * size + (0.48f * size * f) / (fingers - 1);
                if (std::fabs(x - fx) < finger_w / 2 && y >= top && y <= palm.cy) on = true;
            }
            // Only hand pixels are written; the rest of the picture keeps its previous contents.
            if (on) {
                const int noise = static_cast<int>(next_random(&seed) % 11) - 5;
                put(p, x, y, 205 + noise, 150 + noise, 118 + noise);
            }
        }
    }
}

Picture hand_picture(int width, int height, int fingers, float cx, float cy, float size) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(next_random(&seed) % 9) - 4;
            // The background is dark, slightly noisy and fully opaque.
            put(&p, x, y, 30 + noise, 42 + noise, 64 + noise);
        }
    }
    draw_hand(&p, fingers, cx, cy, size);
    return p;
}

Picture tile_picture(int width, int height, const std::vector<std::array<uint8_t, 3>>& colours,
                     int columns) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    // Rows round up: 5 colours in 3 columns give 2 rows. The sixth cell, index 5, is then clamped
    // to colour 4 by the min below.
    const int rows = static_cast<int>((colours.size() + columns - 1) / columns);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i =
                static_cast<size_t>((y * rows / height) * columns + x * columns / width);
            const auto& c = colours[std::min(i, colours.size() - 1)];
            put(&p, x, y, c[0], c[1], c[2]);
        }
    }
    return p;
}

double high_frequency_energy(const Picture& p, const Ellipse& region, float scale) {
    auto luma = [&](int x, int y) {
        const uint8_t* d = p.px(x, y);
        // Rec. 601 luma weights.
        return 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2];
    };
    double sum = 0;
    int count = 0;
    // The one-pixel border is skipped so that all four neighbours exist. The result is the mean
    // squared Laplacian over region pixels, or 0 when region covers none.
    for (int y = 1; y < p.height - 1; ++y) {
        for (int x = 1; x < p.width - 1; ++x) {
            if (!region.contains(x, y, scale)) continue;
            const double l =
                4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1);
            sum += l * l;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

std::vector<uint8_t> message(uint8_t flags, int8_t eye, int8_t overall, int8_t smooth,
                             int8_t whiten, int8_t sharp, int8_t filter, int8_t filter_intensity,
                             uint8_t hand, uint8_t categories) {
    // All 32 bytes start at zero, so the bytes not set here (12, 13 and 18 onward) stay 0.
    std::vector<uint8_t> m(32, 0);
    const char magic[] = "TESSAN";
    // Copies six characters and leaves out the terminator.
    std::copy(magic, magic + 6, m.begin());
    m[6] = flags;
    // Signed values are stored as their two's complement byte; -1 becomes 255.
    m[7] = static_cast<uint8_t>(eye);
    m[8] = static_cast<uint8_t>(overall);
    m[9] = static_cast<uint8_t>(smooth);
    m[10] = static_cast<uint8_t>(whiten);
    m[11] = static_cast<uint8_t>(sharp);
    m[14] = static_cast<uint8_t>(filter);
    m[15] = static_cast<uint8_t>(filter_intensity);
    m[16] = hand;
    m[17] = categories;
    return m;
}

EffectEngine* create_engine(int width, int height, int* status) {
    EffectEngine* engine = effect_engine_new();
    const int s = byted_create_handle(engine, width, height);
    // The status is written only when asked for. The engine is returned even when handle creation
    // failed, and the caller still frees it.
    if (status != nullptr) *status = s;
    return engine;
}

std::string resource(const std::string& relative) {
    return resource_root() + relative;
}

}  // namespace enginetest
