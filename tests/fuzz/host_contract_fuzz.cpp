// Every message a peer can send us: status, gesture, parameter and camera state messages of any
// length. Decoding must never read past the input, and what decodes must encode back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/host_contract.h"

using namespace tessan::contract;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StatusMessage status;
    if (decode_status(data, size, &status)) {
        PipeMessage again = encode_matting_status(status.width, status.height, status.alpha_width,
                                                  status.alpha_height);
        if (std::memcmp(again.data(), data, 15) != 0) __builtin_trap();
    }
    GestureMessage gesture;
    if (decode_gesture(data, size, &gesture)) {
        PipeMessage again = encode_gesture(gesture);
        if (std::memcmp(again.data() + 6, data + 6, 13) != 0) __builtin_trap();
    }
    ParameterMessage params;
    if (decode_parameters(data, size, &params)) {
        PipeMessage again = encode_parameters(params);
        if (std::memcmp(again.data() + 6, data + 6, 12) != 0) __builtin_trap();
    }
    bool in_use = false;
    (void)decode_state(data, size, &in_use);
    return 0;
}
