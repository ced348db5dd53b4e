/*
 * Gives each shared error constant its Windows value: GetLastError codes for file, pipe and module
 * failures, and Winsock codes for sockets. Unlike on POSIX, every name here has its own value, so
 * callers compare against the named constant.
 */
#include "platform/errors.h"

// winsock2.h brings windows.h in, in the order the two need.
#include <winsock2.h>

namespace tessan::platform {

const int kErrorNotFound = ERROR_FILE_NOT_FOUND;
const int kErrorAccessDenied = ERROR_ACCESS_DENIED;
const int kErrorBadHandle = ERROR_INVALID_HANDLE;
const int kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const int kErrorNameTooLong = ERROR_FILENAME_EXCED_RANGE;
const int kErrorAlreadyExists = ERROR_ALREADY_EXISTS;
const int kErrorBrokenPipe = ERROR_BROKEN_PIPE;
const int kErrorNoData = ERROR_NO_DATA;
const int kErrorModuleNotFound = ERROR_MOD_NOT_FOUND;
const int kErrorNotExecutable = ERROR_BAD_EXE_FORMAT;
// These come from WSAGetLastError, which socket calls use in place of GetLastError.
const int kErrorAddressInUse = WSAEADDRINUSE;
const int kErrorConnectionRefused = WSAECONNREFUSED;
const int kErrorConnectionReset = WSAECONNRESET;
const int kErrorConnectionAborted = WSAECONNABORTED;
const int kErrorWouldBlock = WSAEWOULDBLOCK;

}  // namespace tessan::platform
