// The Win32 back end of the file object (common/AfxCommon.cpp): handles.  The
// system enforces the share modes; the library's table of its open files
// only tells whether an open it refused is held by an export call on another
// thread, which is waited for, or by anyone else, which fails at once.
#include "common/AfxBackEnd.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

DWORD SystemShare(unsigned share)
{
    return share == CFile::shareDenyNone ? FILE_SHARE_READ | FILE_SHARE_WRITE
           : share == CFile::shareDenyWrite ? FILE_SHARE_READ
                                            : 0;
}

bool KeyOf(HANDLE h, afx::FileKey* key)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info))
        return false;
    *key = afx::FileKey(info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

// The key of a file someone else holds: a handle without data access is
// not subject to share modes.
bool KeyOfPath(const char* fileName, afx::FileKey* key)
{
    HANDLE h = ::CreateFileA(fileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = KeyOf(h, key);
    ::CloseHandle(h);
    return ok;
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A failed call: its error code, and false.
bool Failed(int* error)
{
    *error = static_cast<int>(::GetLastError());
    return false;
}

}  // namespace

namespace afx {

const int kBadHandle = ERROR_INVALID_HANDLE;
const int kDiskFull = ERROR_DISK_FULL;

bool IsDiskFull(int error)
{
    const DWORD code = static_cast<DWORD>(error);
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

bool OsOpen(const OpenRequest& request, OpenedFile* opened)
{
    // Locked from the first attempt: a holder that closes in between is
    // then sure to wake this open.
    std::unique_lock<std::mutex> lock = LockTable();
    // Asked once, before any attempt: reaching the thread's variables may
    // clear the last error.
    const bool inCall = InExportCall();
    HANDLE h;
    for (;;) {
        h = ::CreateFileA(request.fileName, request.write ? GENERIC_WRITE : GENERIC_READ,
                          SystemShare(request.share), nullptr, request.create ? OPEN_ALWAYS : OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            break;
        FileKey key;
        if (!inCall || ::GetLastError() != ERROR_SHARING_VIOLATION || !KeyOfPath(request.fileName, &key))
            return false;
        // Wait only while a conflicting holder is another thread's export call.
        if (HoldersOf(key, request).waitable == 0)
            return false;
        WaitForClose(lock);
    }
    if (!KeyOf(h, &opened->key) || !Enter(opened->key, request, &opened->id)) {
        ::CloseHandle(h);
        return false;
    }
    opened->handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void OsClose(intptr_t handle) { ::CloseHandle(AsHandle(handle)); }

bool OsTruncate(intptr_t handle) { return ::SetEndOfFile(AsHandle(handle)) != 0; }

bool OsRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* got, int* error)
{
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle), buffer, count, &n, nullptr))
        return Failed(error);
    *got = n;
    return true;
}

bool OsWrite(intptr_t handle, const void* buffer, uint32_t count, uint32_t* put, int* error)
{
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle), buffer, count, &n, nullptr))
        return Failed(error);
    *put = n;
    return true;
}

bool OsSeek(intptr_t handle, int64_t offset, unsigned from, uint64_t* position, int* error)
{
    LARGE_INTEGER move, pos;
    move.QuadPart = offset;
    const DWORD method = from == CFile::current ? FILE_CURRENT : from == CFile::end ? FILE_END : FILE_BEGIN;
    if (!::SetFilePointerEx(AsHandle(handle), move, &pos, method))
        return Failed(error);
    *position = static_cast<uint64_t>(pos.QuadPart);
    return true;
}

bool OsLength(intptr_t handle, uint64_t* length, int* error)
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(AsHandle(handle), &size))
        return Failed(error);
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void OsShowMessage(const std::string& text)
{
    ::MessageBoxA(nullptr, text.c_str(), "quorvel", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace afx
