/*
 * Gives each shared error constant its errno value, so codes that POSIX services return compare
 * equal to them. Some names share a value: kErrorBrokenPipe and kErrorNoData are both EPIPE, and
 * kErrorModuleNotFound equals kErrorNotFound.
 */
#include "platform/errors.h"

#include <cerrno>

namespace tessan::platform {

const int kErrorNotFound = ENOENT;
const int kErrorAccessDenied = EACCES;
const int kErrorBadHandle = EBADF;
const int kErrorInvalidArgument = EINVAL;
const int kErrorNameTooLong = ENAMETOOLONG;
// kErrorAlreadyExists equals kErrorAddressInUse here, so a name in use is told apart from an
// address in use only by the call that failed.
const int kErrorAlreadyExists = EADDRINUSE;
const int kErrorBrokenPipe = EPIPE;
const int kErrorNoData = EPIPE;
const int kErrorModuleNotFound = ENOENT;
const int kErrorNotExecutable = ENOEXEC;
const int kErrorAddressInUse = EADDRINUSE;
const int kErrorConnectionRefused = ECONNREFUSED;
const int kErrorConnectionReset = ECONNRESET;
const int kErrorConnectionAborted = ECONNABORTED;
const int kErrorWouldBlock = EAGAIN;

}  // namespace tessan::platform
