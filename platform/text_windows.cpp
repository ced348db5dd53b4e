/*
 * Converts between the ANSI code page and UTF-16 in two Win32 passes: the first call, with no
 * buffer, returns the length needed, and the second fills a buffer of that size. wchar_t is 16
 * bits on Windows, so copying between wstring and u16string keeps each code unit.
 */
#include "platform/text.h"

#include <windows.h>

namespace tessan::platform {

std::u16string ansi_to_utf16(std::string_view in) {
    // Empty input returns early, because a conversion call given a length of zero fails.
    if (in.empty()) return {};
    const int size = static_cast<int>(in.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, in.data(), size, nullptr, 0);
    // A failed measuring call gives an empty string, never a partial one.
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, in.data(), size, wide.data(), n);
    return std::u16string(wide.begin(), wide.end());
}

std::string utf16_to_ansi(std::u16string_view in) {
    if (in.empty()) return {};
    const std::wstring wide(in.begin(), in.end());
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

}  // namespace tessan::platform
