#pragma once
// The application's registry key. The switches this library reads are values below it:
// EnableOverlay (current user) and ShellExtLog (current user, or the local machine for an
// installer).

inline constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";
