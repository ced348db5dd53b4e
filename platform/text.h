// UTF-8 <-> UTF-16 conversion (wide strings are char16_t, as on the original platform).
#pragma once
#include <string>
#include <string_view>

namespace tessan::platform {

// False when `in` is not valid UTF-8; *out then holds what converted before the fault.
bool utf8_to_utf16(std::string_view in, std::u16string* out);
std::u16string utf8_to_utf16(std::string_view in);  // invalid sequences become U+FFFD

bool utf16_to_utf8(std::u16string_view in, std::string* out);
std::string utf16_to_utf8(std::u16string_view in);  // unpaired surrogates become U+FFFD

}  // namespace tessan::platform
