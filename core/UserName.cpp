/*
 * Reads the Windows user name into a fixed 256-character buffer.
 */
#include "core/UserName.h"

std::wstring CurrentUserName()
{
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size)) {
        return {};
    }
    return std::wstring(name);
}
