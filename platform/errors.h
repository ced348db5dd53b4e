// System error codes that callers tell apart. Each is the value the system itself reports, an
// errno value on POSIX systems and a GetLastError() or WSAGetLastError() code on Windows, so that
// a printed code is the one the system's own documentation lists. Every service reports its
// failures in these terms; the codes a header names are the ones below.
#pragma once

namespace tessan::platform {

extern const int kErrorNotFound;           // ENOENT; ERROR_FILE_NOT_FOUND
extern const int kErrorAccessDenied;       // EACCES; ERROR_ACCESS_DENIED
extern const int kErrorBadHandle;          // EBADF; ERROR_INVALID_HANDLE
extern const int kErrorInvalidArgument;    // EINVAL; ERROR_INVALID_PARAMETER
extern const int kErrorNameTooLong;        // ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE
extern const int kErrorAlreadyExists;      // EADDRINUSE; ERROR_ALREADY_EXISTS (a name in use)
extern const int kErrorBrokenPipe;         // EPIPE; ERROR_BROKEN_PIPE (the peer closed, on read)
extern const int kErrorNoData;             // EPIPE; ERROR_NO_DATA (the peer closed, on write)
extern const int kErrorModuleNotFound;     // ENOENT; ERROR_MOD_NOT_FOUND
extern const int kErrorNotExecutable;      // ENOEXEC; ERROR_BAD_EXE_FORMAT
extern const int kErrorAddressInUse;       // EADDRINUSE; WSAEADDRINUSE
extern const int kErrorConnectionRefused;  // ECONNREFUSED; WSAECONNREFUSED
extern const int kErrorConnectionReset;    // ECONNRESET; WSAECONNRESET
extern const int kErrorConnectionAborted;  // ECONNABORTED; WSAECONNABORTED
extern const int kErrorWouldBlock;         // EAGAIN; WSAEWOULDBLOCK

}  // namespace tessan::platform
