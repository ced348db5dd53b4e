// The installed library: calls are neither recorded nor failed on purpose.
#include "effect_sdk/call_hooks.h"

namespace tessan::effect {

bool enter(const char* /*call*/, const std::string& /*args*/) {
    return false;
}

void record(const char* /*call*/) {}

}  // namespace tessan::effect
