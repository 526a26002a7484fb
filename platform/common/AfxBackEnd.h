// Between the file object's common part (AfxCommon.cpp: the table of the
// library's open files, the bookkeeping, the read and write loops, the
// message box hook) and the back end of each system (platform/Afx.cpp for
// POSIX, platform/win32/Afx.cpp for Win32), which makes the system calls.
#pragma once

#include "Afx.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace afx {

// A file by device and inode, or by volume serial and file index.
using FileKey = std::pair<uint64_t, uint64_t>;

// An open as the caller asked for it.
struct OpenRequest {
    const char* fileName;
    bool write;
    bool create;     // create the file if missing (it is emptied later)
    unsigned share;  // CFile::shareExclusive, shareDenyWrite or shareDenyNone
};

// An open the sharing rule let through and the table holds.
struct OpenedFile {
    intptr_t handle;
    FileKey key;
    uint64_t id;  // its entry in the table
};

// ---- the table of open files, for the back ends' opens -------------------

// The lock over the table, held from the look at a file's holders until the
// open is entered (or given up).
std::unique_lock<std::mutex> LockTable();
// Whether the current thread runs an export call.
bool InExportCall();

// The table's opens of a file that exclude a new open, and how many of them
// are export calls on other threads: only those are sure to let go.
struct Holders {
    int conflicting;
    int waitable;
};
Holders HoldersOf(const FileKey& key, const OpenRequest& request);
// Waits, the lock held, until one of the library's opens ends.
void WaitForClose(std::unique_lock<std::mutex>& lock);
// Enters an open into the table; false when memory runs out.
bool Enter(const FileKey& key, const OpenRequest& request, uint64_t* id);

// ---- the back end ---------------------------------------------------------

// The system's codes for a closed handle and for a full disk.
extern const int kBadHandle;
extern const int kDiskFull;
bool IsDiskFull(int error);

// Opens the file as the sharing rule allows, waiting while only export
// calls on other threads hold it, and enters it into the table.  False when
// the file cannot be opened or the rule refuses it.
bool OsOpen(const OpenRequest& request, OpenedFile* opened);
// Closes the handle; called with the table locked.
void OsClose(intptr_t handle);
// Empties a file just opened.
bool OsTruncate(intptr_t handle);
// One read or write of up to `count` bytes; on failure the system's code.
bool OsRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* got, int* error);
bool OsWrite(intptr_t handle, const void* buffer, uint32_t count, uint32_t* put, int* error);
// Moves the position (`from`: CFile::begin, current or end) and gives it.
bool OsSeek(intptr_t handle, int64_t offset, unsigned from, uint64_t* position, int* error);
bool OsLength(intptr_t handle, uint64_t* length, int* error);
// Shows a message to the user when no hook takes it.
void OsShowMessage(const std::string& text);

}  // namespace afx
