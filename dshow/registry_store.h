// Encoding of registry values as files and of registry names as file names. Not installed for
// clients; the registry functions (registry.h) and the store's fuzz target use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dshow/types.h"

namespace tessan::dshow::detail {

// File contents for a value of `type` with `data` as RegSetValueExW received it. A REG_SZ value
// becomes its text as UTF-8, cut at the first NUL; any other type becomes 0xFF, the type in
// decimal, '\n' and the bytes unchanged.
std::string encode_value_file(DWORD type, const BYTE* data, size_t size);

// The value a file holds, as RegQueryValueExW returns it (a REG_SZ as UTF-16 with terminator).
// Never fails: text that is not UTF-8 gets U+FFFD replacements, a file that starts with 0xFF but
// has no readable type line is returned whole as REG_BINARY.
void decode_value_file(std::string_view file, DWORD* type, std::vector<BYTE>* data);

// File name of a key or value name (UTF-8 with '/', '%', "." and ".." escaped as %XX), and back.
std::string escape_name(const std::u16string& name);
std::u16string unescape_name(const std::string& file_name);

}  // namespace tessan::dshow::detail
