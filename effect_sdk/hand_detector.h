// Hand detection's detector: the hands in one picture and their gestures. The hand detection calls
// (hand_detect.cpp) keep the handle, its parameters and the result record's rules around it. The
// detector behind this interface works on skin colour (skin_hand_detector.cpp); a learned palm
// and landmark model can take its place.
#pragma once
#include <cstdint>
#include <memory>

#include "effect_sdk/sdk_interface.h"

namespace tessan::effect {

class HandDetector {
  public:
    virtual ~HandDetector() = default;
    // Loads the model of `kind` (1 detection, 2 box, 4 gesture) from the file `path`: the
    // library's status; BEF_RESULT_INVALID_PARAM for an unknown kind.
    virtual int set_model(int kind, const char* path) = 0;
    // True once every model detection needs is loaded.
    virtual bool ready() const = 0;
    // Up to `max_hands` hands of `rgba` (width x height, `stride` bytes a row) into
    // result->p_hands, their number into result->hand_count; `result` comes zeroed. The caller
    // serialises calls.
    virtual void detect(const uint8_t* rgba, int width, int height, int stride, int max_hands,
                        bef_ai_hand_info* result) = 0;
};

std::unique_ptr<HandDetector> make_hand_detector();

}  // namespace tessan::effect
