#include "shellext/ModuleFileName.h"

std::wstring ModuleFileName(HMODULE module)
{
    // The longest path Windows handles is 32,767 characters.
    constexpr DWORD kLongestPath = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = ::GetModuleFileNameW(module, path.data(), size);
        if (length == 0) {
            return std::wstring();
        }
        // A result that fills the whole buffer was cut (and, before Windows Vista, not even
        // terminated): try again with more room.
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= kLongestPath) {
            return std::wstring();
        }
        path.resize(size * 2);
    }
}
