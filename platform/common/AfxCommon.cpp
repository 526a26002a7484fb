// The file object, the export-call scope and the message box, as far as they
// are the same on every system.  The library keeps a table of its own open
// files: where the system enforces share modes (Windows) it tells whether an
// open the system refused is held by an export call on another thread, which
// is waited for, or by anyone else, which fails at once; where it does not
// (POSIX) the table enforces them itself.  The system calls are the back
// end's (AfxBackEnd.h).
#include "AfxBackEnd.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <new>
#include <thread>
#include <vector>

namespace {

// Every open of a file, by its key: what it asked for, and whether an export
// call on which thread made it.
struct OpenRecord {
    uint64_t id;
    std::thread::id thread;
    bool inCall;
    bool write;
    unsigned share;
};

std::mutex g_shareLock;
std::condition_variable g_shareClosed;  // signalled whenever an open ends
std::map<afx::FileKey, std::vector<OpenRecord>> g_openFiles;
uint64_t g_nextOpenId = 1;

thread_local int t_exportDepth = 0;

MessageBoxHook g_messageHook = nullptr;
void* g_messageContext = nullptr;

bool ShareDeniesRead(unsigned share) { return share == CFile::shareExclusive; }
bool ShareDeniesWrite(unsigned share)
{
    return share == CFile::shareExclusive || share == CFile::shareDenyWrite;
}

// Opens that name no sharing mode are exclusive, as with the platform.
unsigned ShareOf(unsigned flags)
{
    unsigned share = flags & (CFile::shareExclusive | CFile::shareDenyWrite | CFile::shareDenyNone);
    if (share == CFile::shareDenyWrite || share == CFile::shareDenyNone)
        return share;
    return CFile::shareExclusive;
}

// Whether a new open and an existing one exclude each other.
bool Conflicts(const afx::OpenRequest& request, const OpenRecord& held)
{
    return (request.write && ShareDeniesWrite(held.share)) || (!request.write && ShareDeniesRead(held.share)) ||
           (ShareDeniesRead(request.share) && !held.write) || (ShareDeniesWrite(request.share) && held.write);
}

}  // namespace

namespace afx {

std::unique_lock<std::mutex> LockTable() { return std::unique_lock<std::mutex>(g_shareLock); }

bool InExportCall() { return t_exportDepth > 0; }

Holders HoldersOf(const FileKey& key, const OpenRequest& request)
{
    Holders holders{0, 0};
    auto it = g_openFiles.find(key);
    if (it == g_openFiles.end())
        return holders;
    const std::thread::id self = std::this_thread::get_id();
    for (const OpenRecord& held : it->second) {
        if (!Conflicts(request, held))
            continue;
        ++holders.conflicting;
        if (held.inCall && held.thread != self)
            ++holders.waitable;
    }
    return holders;
}

void WaitForClose(std::unique_lock<std::mutex>& lock) { g_shareClosed.wait(lock); }

bool Enter(const FileKey& key, const OpenRequest& request, uint64_t* id)
{
    const uint64_t openId = g_nextOpenId++;
    try {
        g_openFiles[key].push_back(
            OpenRecord{openId, std::this_thread::get_id(), InExportCall(), request.write, request.share});
    } catch (const std::bad_alloc&) {
        return false;
    }
    *id = openId;
    return true;
}

}  // namespace afx

CFile::~CFile() { Close(); }

bool CFile::Open(const char* fileName, unsigned openFlags)
{
    Close();
    if (fileName == nullptr)
        return false;
    const afx::OpenRequest request{fileName, (openFlags & modeWrite) != 0, (openFlags & modeCreate) != 0,
                                   ShareOf(openFlags)};
    afx::OpenedFile opened;
    if (!afx::OsOpen(request, &opened))
        return false;
    m_hFile = opened.handle;
    m_nShare = request.share;
    m_bWrite = request.write;
    m_nOpenId = opened.id;
    m_nDevice = opened.key.first;
    m_nInode = opened.key.second;
    m_strFileName = fileName;

    // The file is emptied only once the sharing rule has let the open through.
    if (request.create && !afx::OsTruncate(m_hFile)) {
        Close();
        return false;
    }
    return true;
}

void CFile::Close()
{
    if (m_hFile == -1)
        return;
    {
        std::lock_guard<std::mutex> lock(g_shareLock);
        // The handle goes before the entry: an open the system refuses and
        // that finds no entry in the way fails at once.
        afx::OsClose(m_hFile);
        auto it = g_openFiles.find(afx::FileKey(m_nDevice, m_nInode));
        if (it != g_openFiles.end()) {
            std::vector<OpenRecord>& opens = it->second;
            for (size_t i = 0; i < opens.size(); ++i) {
                if (opens[i].id == m_nOpenId) {
                    opens.erase(opens.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
            if (opens.empty())
                g_openFiles.erase(it);
        }
    }
    g_shareClosed.notify_all();
    m_hFile = -1;
}

void CFile::Throw(int cause, int osError) const
{
    throw CFileException(cause, osError, m_strFileName);
}

uint32_t CFile::Read(void* buffer, uint32_t count)
{
    if (m_hFile == -1)
        Throw(CFileException::generic, afx::kBadHandle);
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t got = 0;
        int error = 0;
        if (!afx::OsRead(m_hFile, out + done, count - done, &got, &error))
            Throw(CFileException::hardIO, error);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void CFile::Write(const void* buffer, uint32_t count)
{
    if (m_hFile == -1)
        Throw(CFileException::generic, afx::kBadHandle);
    const auto* in = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t put = 0;
        int error = 0;
        if (!afx::OsWrite(m_hFile, in + done, count - done, &put, &error))
            Throw(afx::IsDiskFull(error) ? CFileException::diskFull : CFileException::hardIO, error);
        if (put == 0)
            Throw(CFileException::diskFull, afx::kDiskFull);
        done += put;
    }
}

uint64_t CFile::Seek(int64_t offset, unsigned from)
{
    if (m_hFile == -1)
        Throw(CFileException::generic, afx::kBadHandle);
    uint64_t position = 0;
    int error = 0;
    if (!afx::OsSeek(m_hFile, offset, from, &position, &error))
        Throw(CFileException::badSeek, error);
    return position;
}

uint64_t CFile::GetPosition() const
{
    if (m_hFile == -1)
        Throw(CFileException::generic, afx::kBadHandle);
    uint64_t position = 0;
    int error = 0;
    if (!afx::OsSeek(m_hFile, 0, current, &position, &error))
        Throw(CFileException::badSeek, error);
    return position;
}

uint64_t CFile::GetLength() const
{
    if (m_hFile == -1)
        Throw(CFileException::generic, afx::kBadHandle);
    uint64_t length = 0;
    int error = 0;
    if (!afx::OsLength(m_hFile, &length, &error))
        Throw(CFileException::hardIO, error);
    return length;
}

int AfxMessageBox(const std::string& text)
{
    if (g_messageHook != nullptr)
        g_messageHook(text, g_messageContext);
    else
        afx::OsShowMessage(text);
    return 1;  // OK, the only button
}

void SetMessageBoxHook(MessageBoxHook hook, void* context)
{
    g_messageHook = hook;
    g_messageContext = context;
}

ExportCallScope::ExportCallScope() { ++t_exportDepth; }
ExportCallScope::~ExportCallScope() { --t_exportDepth; }
