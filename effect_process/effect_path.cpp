/*
 * Both calls read the engine pointer once from the shared record; a null record or a missing
 * engine means no effects, and rendering then returns -1.
 */
#include "effect_process/effect_path.h"

#include "effect_engine/engine_api.h"
#include "effect_process/ffm_info.h"

bool effect_path_active(FFmInfo* info) {
    EffectEngine* engine = info ? info->effectEngine.load() : nullptr;
    return engine && effect_engine_effects_active(engine);
}

int render_with_effects(FFmInfo* info, const uint8_t* rgba, uint8_t* camera_view) {
    EffectEngine* engine = info ? info->effectEngine.load() : nullptr;
    if (!engine) return -1;
    return effect_engine_render(engine, rgba, camera_view);
}
