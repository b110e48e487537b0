#include "platform/Errors.h"

#include <cerrno>
#include <utility>

namespace plat {

namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

// errno values the file, thread and process calls produce, with the Win32 number the code tests.
constexpr std::pair<int, uint32_t> kErrnoTable[] = {
    {0, kErrorSuccess},
    {EPERM, kErrorAccessDenied},
    {ENOENT, kErrorFileNotFound},
    {ESRCH, kErrorInvalidThreadId},
    {EINTR, kErrorOperationAborted},
    {EIO, kErrorGenFailure},
    {ENXIO, kErrorFileNotFound},
    {E2BIG, kErrorInvalidParameter},
    {EBADF, kErrorInvalidHandle},
    {EAGAIN, kErrorLockViolation},
    {ENOMEM, kErrorNotEnoughMemory},
    {EACCES, kErrorAccessDenied},
    {EFAULT, kErrorInvalidParameter},
    {EBUSY, kErrorBusy},
    {EEXIST, kErrorAlreadyExists},
    {EXDEV, kErrorNotSameDevice},
    {ENODEV, kErrorPathNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EISDIR, kErrorAccessDenied},
    {EINVAL, kErrorInvalidParameter},
    {ENFILE, kErrorTooManyOpenFiles},
    {EMFILE, kErrorTooManyOpenFiles},
    {ETXTBSY, kErrorSharingViolation},
    {EFBIG, kErrorDiskFull},
    {ENOSPC, kErrorDiskFull},
    {ESPIPE, kErrorInvalidParameter},
    {EROFS, kErrorWriteProtect},
    {EMLINK, kErrorTooManyOpenFiles},
    {EPIPE, kErrorBrokenPipe},
    {EDEADLK, kErrorLockViolation},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOLCK, kErrorLockViolation},
    {ENOSYS, kErrorNotSupported},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ELOOP, kErrorCantResolveFilename},
    {ENODATA, kErrorHandleEof},
    {EILSEQ, kErrorInvalidName},
    {EOPNOTSUPP, kErrorNotSupported},
    {ETIMEDOUT, kErrorTimeout},
    {ECANCELED, kErrorOperationAborted},
    {EDQUOT, kErrorDiskFull},
};

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t error) { t_lastError = error; }

uint32_t ErrorFromErrno(int err) {
    for (const auto& [code, win] : kErrnoTable) {
        if (code == err) {
            return win;
        }
    }
    return kErrorGenFailure;
}

uint32_t SetLastErrorFromErrno(int err) {
    const uint32_t win = ErrorFromErrno(err);
    t_lastError = win;
    return win;
}

}  // namespace plat
