/*
 * Turns a Status into a short lower-case word for messages.
 */
#include "effect_sdk/inference/status.h"

namespace tessan::inference {

const char* status_name(Status status) {
    switch (status) {
        case Status::kOk:
            return "ok";
        case Status::kNotFound:
            return "not found";
        case Status::kMalformed:
            return "malformed";
        case Status::kRuntimeMissing:
            return "runtime missing";
        case Status::kFailed:
            return "failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace tessan::inference
