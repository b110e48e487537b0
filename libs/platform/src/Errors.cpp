#include "platform/Errors.h"
#include "platform/OutputFence.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/DebugBackend.h"

namespace plat {

namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

// errno values the file, thread and process calls produce, with the Win32 number the code tests,
// by Win32 number. Where several errno values share a number, the first one listed gives the
// number its text.
constexpr std::pair<int, uint32_t> kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENXIO, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ENODEV, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EMLINK, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    {EIO, kErrorGenFailure},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},
    {EDEADLK, kErrorLockViolation},
    {ENOLCK, kErrorLockViolation},
    {ENODATA, kErrorHandleEof},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOSYS, kErrorNotSupported},
    {EINVAL, kErrorInvalidParameter},
    {E2BIG, kErrorInvalidParameter},
    {EFAULT, kErrorInvalidParameter},
    {ESPIPE, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EILSEQ, kErrorInvalidName},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ECANCELED, kErrorOperationAborted},
    {EINTR, kErrorOperationAborted},
    {ESRCH, kErrorInvalidThreadId},
    {ETIMEDOUT, kErrorTimeout},
    {ELOOP, kErrorCantResolveFilename},
};

// Numbers the layer gives a condition that an errno other than their own names (a file where a
// folder should be, a file where a folder is needed): read with that errno's text.
constexpr std::pair<uint32_t, int> kTextFromErrno[] = {
    {kErrorFileExists, EEXIST},
    {kErrorDirectory, ENOTDIR},
};

// Numbers the layer makes itself, with no errno behind them.
constexpr std::pair<uint32_t, const char*> kOwnTexts[] = {
    {kErrorWriteFault, "Write fault"},
    {kErrorInvalidName, "Invalid file name"},
    {kErrorBadPathname, "Path outside the output folders"},
    {kErrorCantAccessFile, "Not a regular file"},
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

const char* ErrorText(uint32_t error, char* buf, std::size_t size) {
    if (size == 0) return buf;
    for (const auto& [code, text] : kOwnTexts) {
        if (code == error) {
            std::snprintf(buf, size, "%s", text);
            return buf;
        }
    }
    for (const auto& [win, err] : kTextFromErrno) {
        if (win == error) return ErrnoText(err, buf, size);
    }
    for (const auto& [err, win] : kErrnoTable) {
        if (win == error) return ErrnoText(err, buf, size);
    }
    std::snprintf(buf, size, "Error %u", static_cast<unsigned>(error));
    return buf;
}

uint32_t SetLastErrorFromErrno(int err) {
    const uint32_t win = ErrorFromErrno(err);
    t_lastError = win;
    return win;
}

}  // namespace plat
