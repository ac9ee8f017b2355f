#include "fs/util/FileInfo.h"

#include "core/Clock.h"
#include "core/TextConversion.h"
#include "core/UniqueResource.h"
#include "fs/util/CoreLog.h"
#include "fs/util/PathVector.h"
#include "fs/util/SecurityTexts.h"
#include "util/string/strfmt.h"

#include <cwchar>
#include <memory>
#include <new>

namespace {

// A lookup must not stop others from reading, writing, renaming or deleting the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// NTSTATUS values (winternl.h is not included for one type).
using NtStatus = LONG;
// Tells ListStreams that the stream list did not fit the buffer. The top bit is set, so the value
// is negative as a LONG.
constexpr NtStatus kStatusBufferOverflow = static_cast<NtStatus>(0x80000005UL);
// Length of the first try in GetPathOnDiskByHandle; longer names get a heap buffer there.
constexpr DWORD kPathBufferLength = MAX_PATH;

using NtQueryInformationFileFn = NtStatus(NTAPI*)(HANDLE file, void* ioStatusBlock, void* buffer, ULONG length,
                                                  ULONG informationClass);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NtStatus status);

// The two ntdll entry points of the stream listing, bound once per process; null when missing.
struct NtdllStreamImports {
    NtQueryInformationFileFn query = nullptr;
    RtlNtStatusToDosErrorFn toDosError = nullptr;
};

template <typename Fn>
Fn ProcAs(HMODULE module, const char* name)
{
    // Through void* so the cast from FARPROC names no unrelated function type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const NtdllStreamImports& StreamImports()
{
    // The static is initialised once, even when threads race to it. A failed binding is kept as
    // well, so later calls do not search again.
    static const NtdllStreamImports imports = [] {
        NtdllStreamImports bound;
        HMODULE ntdll = ::GetModuleHandleA("ntdll");
        if (ntdll == nullptr) {
            ntdll = ::LoadLibraryA("ntdll");  // kept for the life of the process
        }
        if (ntdll != nullptr) {
            bound.query = ProcAs<NtQueryInformationFileFn>(ntdll, "NtQueryInformationFile");
            bound.toDosError = ProcAs<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        }
        return bound;
    }();
    return imports;
}

// The IO_STATUS_BLOCK of one query: a status or pointer, then the information count.
struct IoStatusBlock {
    // ntdll writes through a plain pointer to this structure, so both members must stay
    // pointer-sized: 16 bytes together in a 64-bit process, 8 in a 32-bit one.
    void* statusOrPointer;
    ULONG_PTR information;
};

bool SameText(const wchar_t* a, const wchar_t* b)
{
    // Compares by exact case: readme.txt and README.TXT differ here although a Windows lookup
    // normally treats them as one name.
    return std::wcscmp(a, b) == 0;
}

// A copy of a text for an answer that has no failure channel: empty when it cannot be made.
std::wstring CopyOrEmpty(const std::wstring& text)
try {
    return text;
} catch (const std::bad_alloc&) {
    return {};
}

// text = the `length` characters at `characters`. Out of memory it answers false with the
// thread's last error ERROR_NOT_ENOUGH_MEMORY, as the Win32 calls beside it report a failure.
bool AssignOrReport(std::wstring& text, const wchar_t* characters, std::size_t length)
{
    try {
        text.assign(characters, length);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

// JoinPathParts, but running out of memory throws std::bad_alloc, for the caller that reports
// the shortage rather than take an empty path.
std::wstring JoinPartsOrThrow(const std::wstring& first, const std::wstring& second)
{
    const std::wstring* const parts[] = {&first, &second};
    std::wstring joined;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (parts[i]->empty()) {
            continue;
        }
        joined += *parts[i];
        if (i + 1 != std::size(parts)) {
            joined += L'\\';
        }
    }
    return joined;
}

}  // namespace

namespace ZarnFileInfo {

FileID::~FileID() = default;

// Out of memory both text forms are empty.
std::wstring FileID::ToString() const
try {
    return StringFormat(L"%Lu:%Lu", indexHigh, indexLow);
} catch (const std::bad_alloc&) {
    return {};
}

std::string FileID::ToStringA() const
try {
    return ToUtf8(ToString().c_str());
} catch (const std::bad_alloc&) {
    return {};
}

}  // namespace ZarnFileInfo

FileInfoImplBase::FileInfoImplBase(const std::wstring& path) : path(path) {}

FileInfoImplBase::~FileInfoImplBase() = default;

FileInfoImpl::FileInfoImpl(const std::wstring& path) : FileInfoImplBase(path) {}

FileInfoImpl::~FileInfoImpl() = default;

bool FileInfoImpl::IsFile() const
{
    // After a failed lookup a missing directory bit proves nothing, so error is tested too. When
    // only the stored name differs, the attributes are filled but error is set: IsFile is false
    // while IsDirectory can still be true.
    return error == 0 && (fileInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileInfoImpl::IsDirectory() const
{
    return (fileInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileInfoImpl::IsReparsePoint() const
{
    return (fileInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FileInfoImpl::HasAttributeBit3() const
{
    return (fileInfo.dwFileAttributes & 0x8) != 0;
}

std::uint64_t FileInfoImpl::Size() const
{
    // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. High 1
    // and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(fileInfo.nFileSizeHigh) << 32) | fileInfo.nFileSizeLow;
}

ZarnFileInfo::FileID FileInfoImpl::GetFileID() const
{
    // Both halves are 0 after GatherFast, so the result identifies a file only when GatherSlow
    // filled the record.
    return ZarnFileInfo::FileID(fileInfo.nFileIndexHigh, fileInfo.nFileIndexLow);
}

std::int64_t FileInfoImpl::ModTime() const
{
    return FileTimeToUnixSeconds(fileInfo.ftLastWriteTime);
}

std::int64_t FileInfoImpl::CreationTime() const
{
    return FileTimeToUnixSeconds(fileInfo.ftCreationTime);
}

std::int64_t FileInfoImpl::AccessTime() const
{
    return FileTimeToUnixSeconds(fileInfo.ftLastAccessTime);
}

std::int64_t FileInfoImpl::VolumeSerial() const
{
    // The serial is an unsigned 32-bit number, so -1 cannot be mistaken for one. A record filled
    // by GatherFast answers 0 instead.
    if (path.empty() || error != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(fileInfo.dwVolumeSerialNumber);
}

std::wstring FileInfoImpl::Owner() const
{
    return CopyOrEmpty(ownerSddl);
}
std::wstring FileInfoImpl::Group() const
{
    return CopyOrEmpty(groupSddl);
}
std::wstring FileInfoImpl::OwnerSddl() const
{
    return CopyOrEmpty(ownerSddl);
}
std::wstring FileInfoImpl::GroupSddl() const
{
    return CopyOrEmpty(groupSddl);
}
std::wstring FileInfoImpl::DaclSddl() const
{
    return CopyOrEmpty(daclSddl);
}

const std::wstring& FileInfoImpl::EmptyText() const
{
    // The caller gets a reference, so the string has to outlive the call.
    static const std::wstring empty;
    return empty;
}

bool FileInfoImpl::Exists() const
{
    // Other errors, such as access denied, still count as existing: something stopped the lookup,
    // but the path was not reported missing.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

bool FileInfoImpl::RemoveInheritedDuplicates()
{
    return RemoveInheritedDuplicateAces(daclSddl);
}

bool FileInfoImpl::Gather(std::uint32_t flags)
try {
    // These flags need a handle, which the directory search cannot give, so they skip the fast
    // path.
    constexpr std::uint32_t kNeedsOpenFile = kGatherSecurity | kGatherOpenFile | kGatherPathOnDisk;
    if ((flags & kNeedsOpenFile) == 0) {
        bool takeSlowPath = false;
        const bool answer = GatherFast(flags, &takeSlowPath);
        if (!takeSlowPath) {
            return answer;
        }
    }
    return GatherSlow(flags);
} catch (const std::bad_alloc&) {
    // A text that could not be made: the shortage is the record's error; what was filled before
    // it stays, as after any failed step.
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
}

bool FileInfoImpl::GatherFast(std::uint32_t flags, bool* takeSlowPath)
{
    WIN32_FIND_DATAW found{};
    UniqueFindHandle search(
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_NAME || e == ERROR_BAD_PATHNAME) {
            *takeSlowPath = true;
            return false;
        }
        error = static_cast<std::int32_t>(e);
        return false;
    }
    search.reset();

    fileInfo.dwFileAttributes = found.dwFileAttributes;
    fileInfo.ftCreationTime = found.ftCreationTime;
    fileInfo.ftLastAccessTime = found.ftLastAccessTime;
    fileInfo.ftLastWriteTime = found.ftLastWriteTime;
    fileInfo.nFileSizeHigh = found.nFileSizeHigh;
    fileInfo.nFileSizeLow = found.nFileSizeLow;
    fileInfo.dwVolumeSerialNumber = 0;
    fileInfo.nNumberOfLinks = 0;
    fileInfo.nFileIndexHigh = 0;
    fileInfo.nFileIndexLow = 0;

    if ((flags & kGatherCheckStoredName) == 0) {
        return true;
    }
    if (SameText(FileNamePart(path.c_str()), found.cFileName)) {
        pathOnDisk = path;
        return true;
    }
    const PathVector tokens(path, L'\\');
    const std::wstring parent = tokens.size() >= 2
                                    ? tokens.Join(tokens.separator, static_cast<unsigned>(tokens.size() - 1))
                                    : std::wstring();
    pathOnDisk = JoinPartsOrThrow(parent, found.cFileName);
    error = ERROR_FILE_NOT_FOUND;
    return false;
}

bool FileInfoImpl::GatherSlow(std::uint32_t flags)
{
    std::wstring name = path;
    const PathVector tokens(path, 0);
    if (!tokens.IsUnc() && tokens.size() == 1) {
        // A bare drive (C:, C:\, \\?\C:\) is opened as its root folder. A lone relative name
        // has no drive to stand for and is opened as given, not as the current drive's root.
        const std::wstring volume = tokens.VolumeRoot();
        // C: alone means the current folder of that drive; the added backslash makes it the root.
        if (volume.size() == 2 && volume[1] == L':') {
            name = volume + L"\\";
        }
    }

    // Attributes, times and the final path can be read with no access rights at all, which works
    // on more files. The security descriptor needs READ_CONTROL.
    const DWORD access = (flags & kGatherSecurity) != 0 ? READ_CONTROL : 0;
    // Backup semantics are required to open a directory. The reparse flag makes the record
    // describe a link itself and not its target.
    UniqueFileHandle file(::CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        error = static_cast<std::int32_t>(::GetLastError());
        return false;
    }

    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) {
        // Fetched before the log call, which might change the thread's last error.
        const DWORD e = ::GetLastError();
        CoreLogMessage(2, L"FILE_INFO[%s]: GetFileInformationByHandle failed, error - %u", path.c_str(), e);
        error = static_cast<std::int32_t>(e);
        return false;
    }
    // Stored before the later steps because the security step calls IsFile, which reads these
    // attributes.
    fileInfo = information;

    if ((flags & (kGatherCheckStoredName | kGatherPathOnDisk)) != 0) {
        pathOnDisk = GetPathOnDiskByHandle(file.get());
        if (pathOnDisk.empty()) {
            const DWORD e = ::GetLastError();
            CoreLogMessage(2, L"FILE_INFO[%s]: GetPathOnDiskByHandle failed, error - %u", path.c_str(), e);
            error = static_cast<std::int32_t>(e);
            return false;
        }
        if ((flags & kGatherCheckStoredName) != 0 &&
            !SameText(FileNamePart(pathOnDisk.c_str()), FileNamePart(path.c_str()))) {
            error = ERROR_FILE_NOT_FOUND;
            return false;
        }
    }

    if ((flags & kGatherSecurity) != 0) {
        SecurityTexts texts;
        const std::uint32_t r = GetFileSecuritySddl(file.get(), texts, IsFile(), (flags & kGatherKeepInherited) != 0);
        if (r != 0) {
            error = static_cast<std::int32_t>(r);
            return false;
        }
        // Moved in after the whole call has succeeded, so a failure leaves the record's earlier
        // texts as they were.
        daclSddl = std::move(texts.dacl);
        ownerSddl = std::move(texts.owner);
        groupSddl = std::move(texts.group);
    }
    return true;
}

bool FileInfoImpl::ListStreams()
{
    streams.clear();
    const NtdllStreamImports& imports = StreamImports();
    if (imports.query == nullptr) {
        return false;
    }
    UniqueFileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return false;
    }

    std::vector<unsigned char> buffer;
    NtStatus status = 0;
    std::size_t size = 0;
    do {
        size += 1024;
        try {
            buffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
            // A listing that does not fit in memory is a failed listing, not the host's end.
            error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        IoStatusBlock ioStatus{};
        status = imports.query(file.get(), &ioStatus, buffer.data(), static_cast<ULONG>(size),
                               kFileStreamInformationClass);
    } while (status == kStatusBufferOverflow);

    if (status != 0) {
        // The NT status says why; the thread's last error was not set by the query.
        const DWORD e = imports.toDosError != nullptr ? imports.toDosError(status) : ::GetLastError();
        error = static_cast<std::int32_t>(e);
        return false;
    }
    file.reset();
    try {
        streams = ReadStreamInformation(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;  // streams stays empty, as after every failed listing
        return false;
    }
    return true;
}

namespace {

// The record MakeFileInfo answers when no record can be made: it answers every query as for a
// path that cannot be looked up, with the error ERROR_NOT_ENOUGH_MEMORY. Every caller that meets
// the shortage shares it, so it is const and handed out only as const: no holder can change what
// the others read.
class OutOfMemoryFileInfo final : public FileInfoImpl {
public:
    OutOfMemoryFileInfo() : FileInfoImpl(std::wstring()) { error = ERROR_NOT_ENOUGH_MEMORY; }
    bool Gather(std::uint32_t) override { return false; }
    bool ListStreams() override { return false; }
    bool RemoveInheritedDuplicates() override { return false; }
};

}  // namespace

std::shared_ptr<const FileInfoImplBase> MakeFileInfo(const std::wstring& path)
{
    std::shared_ptr<FileInfoImpl> info;
    try {
        info = std::make_shared<FileInfoImpl>(path);
    } catch (const std::bad_alloc&) {
        // Callers read the record's error, so they get one rather than an exception or null.
        // It holds no memory of its own, and the pointer to it owns nothing (the aliasing form
        // allocates no count).
        static const OutOfMemoryFileInfo outOfMemory;
        return std::shared_ptr<const FileInfoImplBase>(std::shared_ptr<void>(), &outOfMemory);
    }
    info->Gather(kGatherCheckStoredName);  // callers read error
    return info;
}

std::wstring GetPathOnDiskByHandle(HANDLE file)
{
    wchar_t buffer[kPathBufferLength];
    const DWORD answer = ::GetFinalPathNameByHandleW(file, buffer, kPathBufferLength, 0);
    if (answer == 0) {
        return {};
    }
    std::wstring text;
    if (answer > kPathBufferLength) {
        // The needed size, terminator included.
        std::unique_ptr<wchar_t[]> large(new (std::nothrow) wchar_t[answer]);
        if (!large) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // callers report the thread's last error
            return {};
        }
        const DWORD length = ::GetFinalPathNameByHandleW(file, large.get(), answer, 0);
        if (length == 0 || length >= answer) {
            return {};
        }
        if (!AssignOrReport(text, large.get(), length)) {
            return {};
        }
    } else if (!AssignOrReport(text, buffer, answer)) {
        return {};
    }
    if (text.size() > 1) {
        // In place: trimming never needs memory.
        const std::size_t last = text.find_last_not_of(L'\\');
        text.erase(last == std::wstring::npos ? 0 : last + 1);
    }
    return text;
}

std::wstring TrimRight(const std::wstring& text, const std::wstring& set)
try {
    const std::size_t last = text.find_last_not_of(set);
    return last == std::wstring::npos ? std::wstring() : text.substr(0, last + 1);
} catch (const std::bad_alloc&) {
    return {};
}

std::wstring JoinPathParts(const std::wstring& first, const std::wstring& second)
try {
    return JoinPartsOrThrow(first, second);
} catch (const std::bad_alloc&) {
    return {};
}
