// The copy operations of the handle family and the deletion of a file's named streams.
// Placeholders answering false until the copy operations are completed here.

#include "fs/util/FileHandle.h"
#include "fs/util/StreamHandle.h"

bool FileHandle::CopyFrom(const std::wstring&, std::int32_t)
{
    return false;
}

bool FileHandle::DeleteStreams()
{
    return false;
}

bool StreamHandle::CopyFrom(const std::wstring&, std::int32_t)
{
    return false;
}
