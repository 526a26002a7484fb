// The POSIX back end of the file object (common/AfxCommon.cpp): descriptors.
// The system knows no share modes, so the library's table of its open files
// alone enforces them.
#include "common/AfxBackEnd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The byte count of a read or a write, retried while a signal interrupts it,
// or its error code.
template <typename Call>
bool Transfer(Call call, uint32_t* count, int* error)
{
    ssize_t n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *error = errno;
        return false;
    }
    *count = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

namespace afx {

const int kBadHandle = EBADF;
const int kDiskFull = ENOSPC;

bool IsDiskFull(int error) { return error == ENOSPC; }

bool OsOpen(const OpenRequest& request, OpenedFile* opened)
{
    int flags = (request.write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    if (request.create)
        flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(request.fileName, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;

    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const FileKey key(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    std::unique_lock<std::mutex> lock = LockTable();
    for (;;) {
        const Holders holders = HoldersOf(key, request);
        if (holders.conflicting == 0)
            break;
        // Wait only when every conflicting holder is another thread's export
        // call, and this thread runs one too.
        if (!InExportCall() || holders.waitable < holders.conflicting) {
            ::close(fd);
            return false;
        }
        WaitForClose(lock);
    }
    if (!Enter(key, request, &opened->id)) {
        ::close(fd);
        return false;
    }
    opened->handle = fd;
    opened->key = key;
    return true;
}

void OsClose(intptr_t handle) { ::close(static_cast<int>(handle)); }

bool OsTruncate(intptr_t handle) { return ::ftruncate(static_cast<int>(handle), 0) == 0; }

bool OsRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* got, int* error)
{
    return Transfer([&] { return ::read(static_cast<int>(handle), buffer, count); }, got, error);
}

bool OsWrite(intptr_t handle, const void* buffer, uint32_t count, uint32_t* put, int* error)
{
    return Transfer([&] { return ::write(static_cast<int>(handle), buffer, count); }, put, error);
}

bool OsSeek(intptr_t handle, int64_t offset, unsigned from, uint64_t* position, int* error)
{
    const int whence = from == CFile::current ? SEEK_CUR : from == CFile::end ? SEEK_END : SEEK_SET;
    const off_t pos = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    if (pos < 0) {
        *error = errno;
        return false;
    }
    *position = static_cast<uint64_t>(pos);
    return true;
}

bool OsLength(intptr_t handle, uint64_t* length, int* error)
{
    struct stat st;
    if (::fstat(static_cast<int>(handle), &st) != 0) {
        *error = errno;
        return false;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return true;
}

// On standard error, on one line.
void OsShowMessage(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace afx
