// Loading shared libraries at run time.
#pragma once
#include <string>

#include "platform/errors.h"

namespace tessan::platform {

// Loads by full path or by name (UTF-8), resolving every symbol now. An empty path is refused (it
// would return the main program) with kErrorInvalidArgument. Null on failure, and *error gets:
// - Windows: GetLastError() of LoadLibraryExW, which is given LOAD_WITH_ALTERED_SEARCH_PATH for
//   an absolute path so that the library's own dependencies are looked for beside it
//   (kErrorModuleNotFound for a file that is not there, kErrorNotExecutable for one that is no
//   module);
// - POSIX: the errno of opening the path itself when that fails (ENOENT, EACCES, EISDIR ...),
//   ENOEXEC when the file opens but does not load.
void* library_load(const std::string& path, int* error = nullptr);

// Address of `name` in `library`, or null.
void* library_symbol(void* library, const char* name);

// The system's text for the last failure of library_load or library_symbol on this thread.
std::string library_error();

void library_close(void* library);

}  // namespace tessan::platform
