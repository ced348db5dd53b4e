#include "platform/text.h"

namespace tessan::platform {

// The ANSI code page of a POSIX system is UTF-8.

std::u16string ansi_to_utf16(std::string_view in) {
    return utf8_to_utf16(in);
}

std::string utf16_to_ansi(std::u16string_view in) {
    return utf16_to_utf8(in);
}

}  // namespace tessan::platform
