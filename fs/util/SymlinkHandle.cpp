/*
 * Acts as a file handle whose content is a link's text: Write stores it in linkText, while the
 * other transfers, seeking, resizing and copying are overridden to do nothing and answer false or
 * 0, so FileHandle's versions do not run.
 */
#include "fs/util/SymlinkHandle.h"

#include "core/CriticalSectionGuard.h"

#include <utility>

SymlinkHandle::SymlinkHandle(std::wstring path) : FileHandle(std::move(path)) {}

// linkText goes with the object; FileHandle's destructor then closes an open handle.
SymlinkHandle::~SymlinkHandle() = default;

bool SymlinkHandle::Seek(std::uint64_t)
{
    return false;
}

bool SymlinkHandle::SetSize(std::uint64_t, std::int32_t*)
{
    return false;
}

std::uint32_t SymlinkHandle::Read(void*, std::uint32_t)
{
    return 0;
}

std::uint32_t SymlinkHandle::ReadAt(void*, std::uint32_t, std::uint64_t, HandleResult*)
{
    return 0;
}

std::uint32_t SymlinkHandle::Write(const void* buffer, std::uint32_t)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // Cleared first, so a null buffer leaves the text empty; for the same reason buffer must not
    // point into linkText.
    linkText.clear();
    if (buffer != nullptr) {
        linkText = static_cast<const wchar_t*>(buffer);
    }
    // Characters, not bytes: the text abc answers 3.
    return static_cast<std::uint32_t>(linkText.size());
}

std::uint32_t SymlinkHandle::WriteAt(const void*, std::uint32_t, std::uint64_t, HandleResult*)
{
    return 0;
}

bool SymlinkHandle::CopyFrom(const std::wstring&, std::int32_t)
{
    return false;
}

bool SymlinkHandle::Create(bool)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return true;
}

std::int32_t SymlinkHandle::Kind()
{
    return kHandleKindSymlink;
}
