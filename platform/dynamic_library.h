// Loading shared libraries at run time.
#pragma once
#include <string>

namespace tessan::platform {

// Loads by full path or by name, resolving every symbol now. An empty path is refused (it would
// return the main program). Null on failure; *error gets an errno-style code: the errno of
// opening the path itself when that fails (ENOENT, EACCES, EISDIR ...), ENOEXEC when the file
// opens but does not load, EINVAL for an empty path.
void* library_load(const std::string& path, int* error = nullptr);

// Address of `name` in `library`, or null.
void* library_symbol(void* library, const char* name);

// The system's text for the last failure of library_load or library_symbol on this thread.
std::string library_error();

void library_close(void* library);

}  // namespace tessan::platform
