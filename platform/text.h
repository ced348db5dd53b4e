// UTF-8 <-> UTF-16 conversion (wide strings are char16_t, as on Windows), and the system's ANSI
// code page.
#pragma once
#include <string>
#include <string_view>

namespace tessan::platform {

// False when `in` is not valid UTF-8; *out then holds what converted before the fault.
bool utf8_to_utf16(std::string_view in, std::u16string* out);
std::u16string utf8_to_utf16(std::string_view in);  // invalid sequences become U+FFFD

bool utf16_to_utf8(std::u16string_view in, std::string* out);
std::string utf16_to_utf8(std::u16string_view in);  // unpaired surrogates become U+FFFD

// Text in the system's ANSI code page (Windows: CP_ACP, through MultiByteToWideChar and
// WideCharToMultiByte, characters it lacks becoming its default character; POSIX: UTF-8).
std::u16string ansi_to_utf16(std::string_view in);
std::string utf16_to_ansi(std::u16string_view in);

}  // namespace tessan::platform
