// The addon's hold on the Lookout device library: the process-wide table of its fifteen entry
// points, filled by CheckDLLRuntime, and the guard every call into the library goes through.
#pragma once

#include <atomic>
#include <string>

#include "lookout/lookout.h"

namespace periscope {

// Resolution order; also the order of the table.
enum Entry : int {
    kLookoutStart,
    kLookoutStop,
    kGetCameraResolutions,
    kGetAvailableCamera,
    kOpenCamera,
    kOpenCameraBuffer,
    kCloseCameraBuffer,
    kStartCheckMicrophone,
    kStopCheckMicrophone,
    kSetDefaultMicrophone,
    kStartCheckDevAudio,
    kStopCheckDevAudio,
    kGetAvailableLoudspeaker,
    kSetDefaultLoudspeaker,
    kGetAvailableMicrophoneList,
    kEntryCount
};

extern const char* const kEntryNames[kEntryCount];

// Entries are written by CheckDLLRuntime and read by every exported function; with worker
// threads each environment runs on its own thread, so every entry is an atomic word.
void* entry_address(Entry entry);

template <typename Fn>
Fn entry(Entry e) {
    return reinterpret_cast<Fn>(entry_address(e));
}

struct BindOutcome {
    int code;         // 200, 402 or 403
    int last_error;   // errno-style code of a failed load (402)
    bool first_load;  // the library was not loaded by an earlier binding
};

// Loads the library at `path` and resolves every entry point into the table. A failed load leaves
// the table as it was; a load that lacks names leaves those entries empty.
BindOutcome bind_library(const std::string& path);

// Runs `call`; anything it throws is caught and described in *failure (left alone otherwise).
// Returns false when the call threw.
template <typename Call>
bool guarded(const char* name, std::string* failure, Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        try {
            if (failure) *failure = std::string(name) + " failed: " + e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            if (failure) *failure = std::string(name) + " failed: unknown exception";
        } catch (...) {
        }
    }
    return false;
}

}  // namespace periscope
