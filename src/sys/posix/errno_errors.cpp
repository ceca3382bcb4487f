#include "sys/posix/errno_errors.h"

#include <cerrno>

#include "sys/errors.h"

namespace {

struct ErrnoMapping {
  int errno_value;
  uint32_t win32;
};

const ErrnoMapping kMappings[] = {
    {ENOENT, kErrorFileNotFound},
    // A folder on the way is a file: Windows says no such path.
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    // A folder opened as a file: Windows denies it.
    {EISDIR, kErrorAccessDenied},
    {ETXTBSY, kErrorSharingViolation},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {ENOMEM, kErrorNotEnoughMemory},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {ELOOP, kErrorCannotResolveFilename},
    {ESPIPE, kErrorSeekOnDevice},  // no position to set on the device
    {EBUSY, kErrorBusy},
    {EIO, kErrorIoDevice},
    {ENXIO, kErrorDeviceNotConnected},
    {ENODEV, kErrorDeviceNotConnected},
    {EFAULT, kErrorInvalidAccessToMemory},
    {ETIMEDOUT, kErrorTimeout},
    {ECONNABORTED, kErrorConnectionAborted},
    {ENOTCONN, kErrorConnectionAborted},
    // A thread or process that is gone: its handle is no longer valid.
    {ESRCH, kErrorInvalidHandle},
};

}  // namespace

uint32_t Win32ErrorOfErrno(int errno_value) {
  for (const ErrnoMapping& mapping : kMappings)
    if (mapping.errno_value == errno_value) return mapping.win32;
  return kErrorGenFailure;
}
