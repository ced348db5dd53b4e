// Helpers of the effect engine tests: the call record of libeffect's test build, calls made to
// fail, fixtures (pictures with a
// face-like region, a hand, a person), temporary folders and a created engine.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_engine/effect_engine.h"
#include "effect_engine/run_state.h"

namespace enginetest {

// libeffect's call record as lines "name args".
std::vector<std::string> record_lines();
// Lines of the record that start with `name`.
std::vector<std::string> calls_named(const std::string& name);
void record_start();

// Makes the calls `list` names fail ("name,name#N,...", see effect_sdk/testing/call_record.h)
// for the life of the object.
class FailingCalls {
  public:
    explicit FailingCalls(const char* list);
    ~FailingCalls();
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;
};

// Makes the engine load these GL modules (names or full paths) instead of Mesa's for the life of
// the object; the next load_gl_modules loads them.
class ScopedGLModules {
  public:
    ScopedGLModules(const std::string& egl, const std::string& gles);
    ~ScopedGLModules();
    ScopedGLModules(const ScopedGLModules&) = delete;
    ScopedGLModules& operator=(const ScopedGLModules&) = delete;
};

// A fresh folder under the build's temporary area, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

  private:
    std::string name_, old_;
    bool had_;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* px(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* px(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

struct Ellipse {
    float cx, cy, rx, ry;
    bool contains(float x, float y, float scale = 1.f) const {
        const float dx = (x - cx) / (rx * scale), dy = (y - cy) / (ry * scale);
        return dx * dx + dy * dy <= 1.f;
    }
};

// A grey-blue background with a skin-coloured face ellipse (with fine noise texture and two dark
// eyes), optionally a shirt-coloured body below it. Deterministic.
Picture face_picture(int width, int height, bool body, Ellipse* face_out = nullptr);
// A hand: a palm with `fingers` spread fingers pointing up (0 = a fist) on a dark background,
// at the given centre and height. Deterministic.
Picture hand_picture(int width, int height, int fingers, float cx, float cy, float size);
void draw_hand(Picture* p, int fingers, float cx, float cy, float size);
// Uniform tiles of the given colours, `columns` per row.
Picture tile_picture(int width, int height, const std::vector<std::array<uint8_t, 3>>& colours,
                     int columns);

// Mean squared Laplacian of luma over the pixels of `region` (minus `exclude`) of a picture.
double high_frequency_energy(const Picture& p, const Ellipse& region, float scale);

// The 32-byte parameter message with the given values.
std::vector<uint8_t> message(uint8_t flags, int8_t eye = 0, int8_t overall = 0, int8_t smooth = 0,
                             int8_t whiten = 0, int8_t sharp = 0, int8_t filter = 0,
                             int8_t filter_intensity = 0, uint8_t hand = 0, uint8_t categories = 0);

// An engine created for width x height (the real GL context and libeffect). Null on failure.
EffectEngine* create_engine(int width, int height, int* status = nullptr);

// Resource root of the test program (its directory, as resource_root() builds it).
std::string resource(const std::string& relative);

}  // namespace enginetest
