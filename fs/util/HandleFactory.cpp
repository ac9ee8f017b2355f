/*
 * Picks a maker function from a constant table by kind code and calls it with the path. The makers
 * share one signature, so a further kind needs a maker and a row. Nothing is opened here: the
 * caller gets shared ownership and calls Open itself.
 */
#include "fs/util/HandleFactory.h"

#include "fs/util/FileHandle.h"
#include "fs/util/FolderHandle.h"
#include "fs/util/PathVector.h"
#include "fs/util/StreamHandle.h"
#include "fs/util/SymlinkHandle.h"

#include <memory>

namespace {

ZarnHandlePtr MakeFile(const std::wstring& path)
{
    return std::make_shared<FileHandle>(path);
}

ZarnHandlePtr MakeFolder(const std::wstring& path)
{
    return std::make_shared<FolderHandle>(path);
}

ZarnHandlePtr MakeSymlink(const std::wstring& path)
{
    return std::make_shared<SymlinkHandle>(path);
}

// The stream handle splits host\stream itself; the vector is only needed while it does.
ZarnHandlePtr MakeStream(const std::wstring& path)
{
    // Separator 0 lets PathVector choose: C:\a.txt\s arrives as the tokens C:, a.txt and s.
    return std::make_shared<StreamHandle>(PathVector(path, 0));
}

struct HandleKindRow {
    std::int32_t kind;
    ZarnHandlePtr (*make)(const std::wstring& path);
};

constexpr HandleKindRow kHandleKinds[] = {
    {kHandleKindFile, MakeFile},      {kHandleKindFolder, MakeFolder}, {kHandleKindSymlink, MakeSymlink},
    {kHandleKindFileAlias, MakeFile}, {kHandleKindStream, MakeStream},
};

}  // namespace

ZarnHandlePtr MakeHandle(const std::wstring& path, std::int32_t kind)
{
    for (const HandleKindRow& row : kHandleKinds) {
        if (row.kind == kind) {
            return row.make(path);
        }
    }
    // Reached when no row matches; no value is returned here, so this relies on the assertion
    // ending the process.
    FatalAssert("fs/util/Handle", 50);
}
