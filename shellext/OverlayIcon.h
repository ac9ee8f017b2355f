#pragma once
// The icon of each overlay kind: the file the application may put beside the library, and the
// position of the library's own icon group among its icon resources, which the shell counts in
// id order (see ZarnShellIconOverlay.rc).

#include "shellext/OverlayKind.h"

#include <cstdint>

struct OverlayIcon {
    int32_t kind;
    const wchar_t* fileName;
    int resourceIndex;
};

inline constexpr OverlayIcon kOverlayIcons[] = {
    {kKindDone, L"done.ico", 0},           // group 103, the check mark
    {kKindReadOnlyFolder, L"ro.ico", 1},   // group 105, the logo with the crossed-out pencil
    {kKindReadWriteFolder, L"rw.ico", 2},  // group 106, the logo
};

// The icon of `kind`; null for a kind that no overlay class has.
constexpr const OverlayIcon* FindOverlayIcon(int32_t kind)
{
    for (const OverlayIcon& icon : kOverlayIcons) {
        if (icon.kind == kind) {
            return &icon;
        }
    }
    return nullptr;
}
