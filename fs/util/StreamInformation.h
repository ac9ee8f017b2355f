#pragma once
// The named data streams of a file as NtQueryInformationFile (FileStreamInformation) lists them.

#include "core/StdAfx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One named data stream: its name without the leading ':' and the ":$DATA" suffix, and its size.
struct StreamInfo {
    std::wstring name;
    std::int64_t size = 0;
};

// The information class of NtQueryInformationFile that lists a file's streams.
inline constexpr ULONG kFileStreamInformationClass = 22;

// Walks a FILE_STREAM_INFORMATION buffer of `size` bytes and answers the named data streams of
// non-zero size, in buffer order. The unnamed stream ("::$DATA") is never listed. The walk stays
// inside the buffer: an entry or a next-entry offset that reaches past its end ends the walk.
// Out of memory it throws std::bad_alloc, which FileInfoImpl::ListStreams reports as its error.
std::vector<StreamInfo> ReadStreamInformation(const void* buffer, std::size_t size);
