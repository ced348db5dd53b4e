// Parameter messages straight into setEffectParameters, on an engine record with a face and a hand
// state (no GL: the face handle is null, so the effect library refuses every setting it is
// given). A run is a series of steps, each chosen by one byte: a whole 32-byte message, a message
// of another length, a null message, a message without a capture record, the rendering thread
// taking the pending settings, or the engine coming and going. After each step the record must
// hold what the message layout says, and the pending settings must keep every switch that changed
// since the rendering thread last took them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_engine/effect_engine.h"
#include "effect_engine/run_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tessan::fuzz::Input;

constexpr const char* kName = "parameters";

struct Expected {
    int32_t runFlags = 0;
    bool mattingOn = false;
    bool mattingChanged = false;
    FaceSettings settings;
    bool hasPending = false;
    FaceSettings pending;
    bool active = false;
    bool hand[4] = {false, false, false, false};  // detect, second switch, category 1, category 2
};

float percent(const uint8_t* m, int at) {
    return static_cast<float>(static_cast<int8_t>(m[at])) / 100.0f;
}

// The message layout: byte 6 flags (bit 0 run, 1 matting, 2 reshape, 3 beauty, 4 makeup,
// 5 filter), 7 and 8 reshape, 9 to 11 beauty, 12 and 13 makeup, 14 filter index, 15 filter
// intensity, all signed percent; 16 and 17 the hand switches.
void expect_message(Expected* e, const uint8_t* m, bool has_engine) {
    const int32_t flags = static_cast<int8_t>(m[6]);
    e->runFlags = flags;
    if (!has_engine) return;
    const bool matting = (flags & 0x02) != 0;
    e->mattingChanged = matting != e->mattingOn;
    e->mattingOn = matting;
    if (flags & 0x01) {
        const FaceSettings old = e->settings;
        FaceSettings& s = e->settings;
        s.reshapeOn = (flags & 0x04) != 0;
        s.beautyOn = (flags & 0x08) != 0;
        s.makeupOn = (flags & 0x10) != 0;
        s.reshapeChanged = s.reshapeOn != old.reshapeOn;
        s.beautyChanged = s.beautyOn != old.beautyOn;
        s.makeupChanged = s.makeupOn != old.makeupOn;
        s.eyeDeformation = percent(m, 7);
        s.overallDeformation = percent(m, 8);
        s.smooth = percent(m, 9);
        s.whiten = percent(m, 10);
        s.sharp = percent(m, 11);
        s.makeup1 = percent(m, 12);
        s.makeup2 = percent(m, 13);
        const int index = static_cast<int8_t>(m[14]);
        // The filter is switched when the index changes or when the switch disagrees with
        // whether a filter was on.
        const bool same =
            index == old.filterIndex && (old.filterIndex > 0) == ((flags & 0x20) != 0);
        s.filterChanged = same ? 0 : 1;
        s.filterIndex = index;
        s.filterIntensity = percent(m, 15);
        e->active = s.reshapeOn || s.beautyOn || s.makeupOn || s.filterIndex != 0;

        FaceSettings next = s;
        if (e->hasPending) {
            next.reshapeChanged = next.reshapeChanged || e->pending.reshapeChanged;
            next.beautyChanged = next.beautyChanged || e->pending.beautyChanged;
            next.makeupChanged = next.makeupChanged || e->pending.makeupChanged;
            next.filterChanged = next.filterChanged || e->pending.filterChanged;
        }
        e->pending = next;
        e->hasPending = true;
    }
    e->hand[0] = (m[16] & 0x01) != 0;
    e->hand[1] = (m[16] & 0x02) != 0;
    e->hand[2] = (m[17] & 0x01) != 0;
    e->hand[3] = (m[17] & 0x02) != 0;
}

bool same_settings(const FaceSettings& a, const FaceSettings& b) {
    return a.filterIndex == b.filterIndex && a.filterChanged == b.filterChanged &&
           a.filterIntensity == b.filterIntensity && a.reshapeOn == b.reshapeOn &&
           a.reshapeChanged == b.reshapeChanged && a.eyeDeformation == b.eyeDeformation &&
           a.overallDeformation == b.overallDeformation && a.beautyOn == b.beautyOn &&
           a.beautyChanged == b.beautyChanged && a.smooth == b.smooth && a.whiten == b.whiten &&
           a.sharp == b.sharp && a.makeupOn == b.makeupOn && a.makeupChanged == b.makeupChanged &&
           a.makeup1 == b.makeup1 && a.makeup2 == b.makeup2;
}

void compare(const Expected& e, const RunState& info, const EffectEngine& engine,
             const char* step) {
    auto check = [step](bool ok, const char* what) {
        if (!ok) tessan::fuzz::fail(kName, std::string(step) + ": " + what);
    };
    check(info.runFlags.load() == e.runFlags, "runFlags");
    check(engine.mattingOn.load() == e.mattingOn, "mattingOn");
    check(engine.mattingChanged.load() == e.mattingChanged, "mattingChanged");
    check(same_settings(engine.face->settings, e.settings), "face settings");
    check(engine.face->hasPending.load() == e.hasPending, "hasPending");
    if (e.hasPending) check(same_settings(engine.face->pending, e.pending), "pending settings");
    check(engine.face->active.load() == e.active, "active");
    check(engine.hand->detectOn.load() == e.hand[0], "detectOn");
    check(engine.hand->secondSwitch.load() == e.hand[1], "secondSwitch");
    check(engine.hand->category1On.load() == e.hand[2], "category1On");
    check(engine.hand->category2On.load() == e.hand[3], "category2On");
}

bool applies(const std::vector<uint8_t>& m) {
    return m.size() == 32 && m[0] == 'T' && m[3] == 'S';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessan::fuzz::private_dir();
    RunState info;
    EffectEngine* engine = effect_engine_new();
    engine->face = new FaceState();
    engine->hand = new HandState();
    info.effectEngine.store(engine);
    info.runFlags.store(1);
    Expected e;
    e.runFlags = 1;

    Input input(data, size);
    int steps = 0;
    while (!input.empty() && steps++ < 64) {
        const uint8_t op = input.byte();
        const bool has_engine = info.effectEngine.load() != nullptr;
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // a whole message; the magic is usually right so the fields get decoded
                std::vector<uint8_t> m = input.bytes(32);
                m.resize(32, 0);
                if (op & 0x80) {
                    m[0] = 'T';
                    m[3] = 'S';
                }
                setEffectParameters(&info, m.data(), 32);
                if (applies(m)) expect_message(&e, m.data(), has_engine);
                break;
            }
            case 3: {  // any length, in a buffer of exactly that length
                const std::vector<uint8_t> m = input.sized_bytes(96);
                setEffectParameters(&info, m.empty() ? nullptr : m.data(),
                                    static_cast<int>(m.size()));
                if (applies(m)) expect_message(&e, m.data(), has_engine);
                break;
            }
            case 4:  // a null message claiming a length
                setEffectParameters(&info, nullptr, op & 0x10 ? 32 : input.byte());
                break;
            case 5: {  // no capture record: dropped
                std::vector<uint8_t> m = input.bytes(32);
                m.resize(32, 0);
                setEffectParameters(nullptr, m.data(), 32);
                break;
            }
            case 6: {  // the rendering thread takes the pending settings
                update_all_face_effect(engine->face);
                if (e.hasPending && !same_settings(engine->face->applied, e.pending))
                    tessan::fuzz::fail(kName, "applied settings differ from the pending ones");
                e.hasPending = false;
                break;
            }
            case 7:  // the engine is gone (creation failed) or back
                info.effectEngine.store(has_engine ? nullptr : engine);
                break;
        }
        compare(e, info, *engine, "step");
    }
    effect_engine_free(engine);
    return 0;
}
