// Parameter messages: decoding on the thread that receives them, and the face settings pushed into
// the effect library on the rendering thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/host_contract.h"
#include "common/logger.h"
#include "effect_engine/effect_engine.h"
#include "effect_engine/run_state.h"

namespace {

// Relative to resource_root(); composer updates address the nodes by these full paths.
constexpr const char* kBeautyNode =
    "resource/material/ComposeMakeup.bundle/ComposeMakeup/beauty_Android_camera";
constexpr const char* kReshapeNode =
    "resource/material/ComposeMakeup.bundle/ComposeMakeup/reshape_camera";

// "Tessan" in the console lines of failed face settings.
constexpr const char* kMagicWord = "TESSAN";

// A filter index from the messages and its material path.
struct FilterMaterial {
    int index;
    const char* path;
};
// Only these ten indices have material; any other index yields an empty path.
constexpr FilterMaterial kFilters[] = {
    {2, "resource/material/FilterResource.bundle/1/Filter_02_14"},
    {5, "resource/material/FilterResource.bundle/1/Filter_05_10"},
    {17, "resource/material/FilterResource.bundle/1/Filter_17_04"},
    {24, "resource/material/FilterResource.bundle/1/Filter_24_Po2"},
    {27, "resource/material/FilterResource.bundle/1/Filter_27_Po5"},
    {30, "resource/material/FilterResource.bundle/1/Filter_30_Po8"},
    {35, "resource/material/FilterResource.bundle/1/Filter_35_L3"},
    {42, "resource/material/FilterResource.bundle/1/Filter_42_F5"},
    {46, "resource/material/FilterResource.bundle/1/Filter_46_S4"},
    {47, "resource/material/FilterResource.bundle/1/Filter_47_S5"},
};

namespace contract = tessan::contract;

// Signed byte to a fraction: 50 gives 0.5, -30 gives -0.3; the full byte range spans -1.28 to
// 1.27.
float percent(int8_t value) {
    return static_cast<float>(value) / 100.0f;
}

// Folds a newly decoded message into the settings waiting for the rendering thread: values are
// the newest, a switch that changed in any message since the last take stays marked.
void fold_pending(FaceState* face, const FaceSettings& next) {
    std::lock_guard<std::mutex> lock(face->lock);
    FaceSettings merged = next;
    // While the previous settings are still untaken, change marks are combined: beauty toggled on
    // in one message and off in the next still marks beautyChanged, so the rendering thread
    // applies beautyOn false.
    if (face->hasPending.load()) {
        merged.reshapeChanged = merged.reshapeChanged || face->pending.reshapeChanged;
        merged.beautyChanged = merged.beautyChanged || face->pending.beautyChanged;
        merged.makeupChanged = merged.makeupChanged || face->pending.makeupChanged;
        merged.filterChanged = (merged.filterChanged || face->pending.filterChanged) ? 1 : 0;
    }
    face->pending = merged;
    face->hasPending.store(true);
}

}  // namespace

// Full material path for a filter index, or an empty string for any unlisted index, 0 included.
std::string filter_material(int index) {
    for (const auto& filter : kFilters) {
        if (filter.index == index) return resource_root() + filter.path;
    }
    return std::string();
}

// Handles one parameter message on the receiving thread: run flags, the matting switch, face
// settings, then hand switches. Messages of any other length are dropped silently; a null message
// is logged.
void setEffectParameters(RunState* info, const uint8_t* message, int length) {
    if (length != static_cast<int>(contract::kPipeMessageSize)) return;
    if (message == nullptr) {
        TESSAN_LOG_ERROR("setEffectParameters failed.");
        return;
    }
    contract::ParameterMessage m;
    if (info == nullptr || !contract::decode_parameters(message, contract::kPipeMessageSize, &m)) {
        return;
    }

    // The flags byte is signed: 0x80 and up become negative run flags, as the host sends them.
    const int32_t flags = static_cast<int8_t>(m.flags);
    // Stored before the engine check, so the worker threads see run flags even before an engine
    // exists.
    info->runFlags.store(flags);

    EffectEngine* engine = info->effectEngine.load();
    if (engine == nullptr) return;
    const bool matting = (flags & contract::kFlagMatting) != 0;
    // True only when this message flips the matting switch relative to the previous one.
    engine->mattingChanged.store(matting != engine->mattingOn.load());
    engine->mattingOn.store(matting);

    FaceState* face = engine->face;
    // Face settings change only while the run flag is set; otherwise the previous ones stay.
    if ((flags & contract::kFlagRun) != 0 && face != nullptr) {
        const FaceSettings old = face->settings;
        FaceSettings next = old;
        next.reshapeOn = (flags & contract::kFlagReshape) != 0;
        // Change marks compare against the last decoded settings, not with what the library has
        // applied.
        next.reshapeChanged = next.reshapeOn != old.reshapeOn;
        next.beautyOn = (flags & contract::kFlagBeauty) != 0;
        next.beautyChanged = next.beautyOn != old.beautyOn;
        next.makeupOn = (flags & contract::kFlagMakeup) != 0;
        next.makeupChanged = next.makeupOn != old.makeupOn;
        next.eyeDeformation = percent(m.eye);
        next.overallDeformation = percent(m.overall);
        next.smooth = percent(m.smooth);
        next.whiten = percent(m.whiten);
        next.sharp = percent(m.sharp);
        next.makeup1 = percent(m.makeup1);
        next.makeup2 = percent(m.makeup2);
        const int index = m.filter_index;
        const bool filter_switch = (flags & contract::kFlagFilter) != 0;
        // 0 only when both the on state and the index match the previous: old index 5, switch on
        // and index 5 gives 0; old index 0, switch on and index 0 gives 1.
        next.filterChanged =
            ((old.filterIndex > 0) == filter_switch && index == old.filterIndex) ? 0 : 1;
        next.filterIndex = index;
        next.filterIntensity = percent(m.filter_intensity);
        face->settings = next;
        // This flag is what effect_engine_effects_active reads.
        face->active.store(next.reshapeOn || next.beautyOn || next.makeupOn ||
                           next.filterIndex != 0);
        // The library calls wait for the rendering thread (update_all_face_effect): the face
        // handle is in use there.
        fold_pending(face, next);
    }

    HandState* hand = engine->hand;
    if (hand != nullptr) {
        // Hand switches are applied whatever the run flag says.
        hand->detectOn.store((m.hand & contract::kHandDetection) != 0);
        hand->secondSwitch.store((m.hand & contract::kHandSecondSwitch) != 0);
        hand->category1On.store((m.categories & contract::kGestureCategory1) != 0);
        hand->category2On.store((m.categories & contract::kGestureCategory2) != 0);
    }
}

// Switching on loads the reshape material and resets both intensities to 0 until the update writes
// real ones; switching off passes an empty path. The path is released with free.
int set_reshape_on(FaceState* face, bool on) {
    if (!on) return bef_effect_ai_set_reshape_face(face->effectHandle, "");
    char* path = module_file_path(u"resource\\material\\ReshapeResource.bundle\\FaceReshape_V2");
    const int status =
        bef_effect_ai_set_reshape_face(face->effectHandle, path != nullptr ? path : "");
    std::free(path);
    const int reset = bef_effect_ai_update_reshape_face_intensity(face->effectHandle, 0.f, 0.f);
    // A reshape material that did not load is a failure even when the reset succeeds.
    return status != 0 ? status : reset;
}

int set_reshape_intensity(FaceState* face, float eye, float overall) {
    return bef_effect_ai_update_reshape_face_intensity(face->effectHandle, eye, overall);
}

// Switching on loads the beauty material and zeroes the three intensities, whose statuses are not
// kept; only the load status is returned.
int set_beauty_on(FaceState* face, bool on) {
    if (!on) return bef_effect_ai_set_beauty(face->effectHandle, "");
    char* path = module_file_path(u"resource\\material\\BeautyResource.bundle\\IESBeauty");
    int status = bef_effect_ai_set_beauty(face->effectHandle, path != nullptr ? path : "");
    std::free(path);
    bef_effect_ai_set_intensity(face->effectHandle, BEF_INTENSITY_TYPE_BEAUTY_SMOOTH, 0.f);
    bef_effect_ai_set_intensity(face->effectHandle, BEF_INTENSITY_TYPE_BEAUTY_WHITEN, 0.f);
    bef_effect_ai_set_intensity(face->effectHandle, BEF_INTENSITY_TYPE_BEAUTY_SHARP, 0.f);
    return status;
}

int set_intensity(FaceState* face, int type, float value) {
    return bef_effect_ai_set_intensity(face->effectHandle, type, value);
}

int set_makeup_on(FaceState* /*face*/, bool /*on*/) {
    return 0;
}

// An unknown index passes an empty material path.
int set_filter(FaceState* face, int index) {
    return bef_effect_ai_set_color_filter_v2(face->effectHandle, filter_material(index).c_str());
}

// Applies pending settings on the rendering thread: the snapshot is taken under the lock, then
// library calls run outside it so the parameter thread never waits on them. Intensities are
// rewritten on every pending update; on and off switches only when marked. Returns the status of
// the last checked step.
int update_all_face_effect(FaceState* face) {
    if (face == nullptr) return 0;
    if (!face->hasPending.load()) return 0;
    FaceSettings s;
    {
        std::lock_guard<std::mutex> lock(face->lock);
        s = face->pending;
        face->hasPending.store(false);
    }
    const std::string root = resource_root();
    const std::string beauty_node = root + kBeautyNode;
    const std::string reshape_node = root + kReshapeNode;
    void* handle = face->effectHandle;
    int status = 0;

    if (s.reshapeChanged) {
        status = set_reshape_on(face, s.reshapeOn);
        if (status != 0) {
            std::printf(
                "%s \xE7\xBE\x8E\xE5\x9E\x8B\xE8\xAE\xBE\xE7\xBD\xAE\xE5\xA4\xB1\xE8\xB4\xA5"
                "=>type: %d, error: %d \n",
                kMagicWord, s.filterIndex, status);
            TESSAN_LOG_ERROR("set_reshape_on fail!");
        }
    }
    // With reshape off both deformations are sent as 0, so earlier values do not linger.
    const float eye = s.reshapeOn ? s.eyeDeformation : 0.f;
    const float overall = s.reshapeOn ? s.overallDeformation : 0.f;
    set_reshape_intensity(face, eye, overall);
    bef_effect_ai_composer_update_node(handle, reshape_node.c_str(), "Internal_Deform_Overall",
                                       overall);
    bef_effect_ai_composer_update_node(handle, reshape_node.c_str(), "Internal_Deform_Eye", eye);

    if (s.beautyChanged) set_beauty_on(face, s.beautyOn);
    // With beauty off all three intensities are sent as 0.
    const float smooth = s.beautyOn ? s.smooth : 0.f;
    const float whiten = s.beautyOn ? s.whiten : 0.f;
    const float sharp = s.beautyOn ? s.sharp : 0.f;
    set_intensity(face, BEF_INTENSITY_TYPE_BEAUTY_SMOOTH, smooth);
    set_intensity(face, BEF_INTENSITY_TYPE_BEAUTY_WHITEN, whiten);
    set_intensity(face, BEF_INTENSITY_TYPE_BEAUTY_SHARP, sharp);
    bef_effect_ai_composer_update_node(handle, beauty_node.c_str(), "smooth", smooth);
    bef_effect_ai_composer_update_node(handle, beauty_node.c_str(), "whiten", whiten);
    bef_effect_ai_composer_update_node(handle, beauty_node.c_str(), "sharp", sharp);

    if (s.makeupChanged) set_makeup_on(face, s.makeupOn);

    if (s.filterChanged) {
        status = set_filter(face, s.filterIndex);
        if (status != 0) {
            std::printf(
                "%s \xE6\xBB\xA4\xE9\x95\x9C\xE8\xAE\xBE\xE7\xBD\xAE\xE5\xA4\xB1\xE8\xB4\xA5"
                "=>type: %d, error: %d \n",
                kMagicWord, s.filterIndex, status);
            TESSAN_LOG_ERROR("set_filter fail!");
        }
    }
    // Filter intensity is sent whenever the index is nonzero, even when the filter did not change.
    if (s.filterIndex != 0) {
        status = set_intensity(face, BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2, s.filterIntensity);
    }

    // Recorded as applied even when some library calls failed.
    face->applied = s;
    return status;
}
