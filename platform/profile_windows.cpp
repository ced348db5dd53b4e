#include "platform/profile.h"

#include <windows.h>

#include "platform/windows_support.h"

namespace tessan::platform {

int profile_get_int(const std::string& file, const std::string& section, const std::string& key,
                    int fallback) {
    // An empty name would mean win.ini in the Windows folder.
    if (file.empty()) return fallback;
    return static_cast<int>(GetPrivateProfileIntW(
        win::widen(section).c_str(), win::widen(key).c_str(), fallback, win::widen(file).c_str()));
}

}  // namespace tessan::platform
