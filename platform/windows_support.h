// Helpers shared by the Windows implementations only: our narrow strings are UTF-8, the system's
// wide ones UTF-16 in wchar_t.
#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tessan::platform::win {

inline std::wstring widen(std::string_view utf8) {
    const std::u16string wide = utf8_to_utf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string narrow(std::wstring_view wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace tessan::platform::win
