#include "library.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/dynamic_library.h"

namespace periscope {

const char* const kEntryNames[kEntryCount] = {
    "LookoutStart",
    "LookoutStop",
    "GetCameraResolutions",
    "GetAvailableCamera",
    "OpenCamera",
    "OpenCameraBuffer",
    "CloseCameraBuffer",
    "StartCheckMicrophone",
    "StopCheckMicrophone",
    "SetDefaultMicrophone",
    "StartCheckDevAudio",
    "StopCheckDevAudio",
    "GetAvailableLoudspeaker",
    "SetDefaultLoudspeaker",
    "GetAvailableMicrophoneList",
};

namespace {

// Zeroed at load, never destroyed: library threads may still run while the process exits.
std::atomic<void*> g_table[kEntryCount];

}  // namespace

void* entry_address(Entry entry) {
    return g_table[entry].load(std::memory_order_acquire);
}

BindOutcome bind_library(const std::string& path) {
    int error = 0;
    void* library = tessan::platform::library_load(path, &error);
    if (!library) return {402, error, false};
    // The library stays loaded for the life of the process: the table keeps pointing into it.
    void* found[kEntryCount];
    for (int i = 0; i < kEntryCount; ++i)
        found[i] = tessan::platform::library_symbol(library, kEntryNames[i]);
    bool complete = true;
    for (int i = 0; i < kEntryCount; ++i) {
        g_table[i].store(found[i], std::memory_order_release);
        if (!found[i]) complete = false;
    }
    // Loading a library again hands back the same module.
    static std::mutex lock;
    static std::vector<void*>* seen = new std::vector<void*>();
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        first = std::find(seen->begin(), seen->end(), library) == seen->end();
        if (first) seen->push_back(library);
    }
    return {complete ? 200 : 403, 0, first};
}

}  // namespace periscope
