// Integer values from INI-style profile files ("[Section]" headers, "key=value" lines).
#pragma once
#include <string>

namespace tessan::platform {

// The integer value of `key` in `section` of `file` (names compared without regard to case),
// or `fallback` when the file, the section or the key is missing. A value that starts with a
// number gives that number; one that does not gives 0.
int profile_get_int(const std::string& file, const std::string& section, const std::string& key,
                    int fallback);

}  // namespace tessan::platform
