#pragma once
// The steps shared by the copy operations of the handle family and by the deletion of a file's
// named streams.

#include "fs/util/Handle.h"
#include "fs/util/StreamInformation.h"

#include <cstdint>
#include <string>
#include <vector>

// Copies the whole source (a handle that MakeHandle makes of source and sourceKind) into
// destination through one buffer in memory. destination is created or truncated first and is
// closed again on return. False when destination cannot be opened, when the source is empty,
// cannot be read whole, has 4 GiB or more or does not fit in memory, or when the write is short
// or the flush fails.
bool CopyThroughMemory(ZarnHandle& destination, const std::wstring& source, std::int32_t sourceKind);

// Deletes the named streams of the file at hostPath that the list names; true when every one
// was deleted. The walk goes on past a failure; out of memory it stops and answers false.
bool DeleteListedStreams(const std::wstring& hostPath, const std::vector<StreamInfo>& streams);
