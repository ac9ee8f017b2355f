#pragma once
// The log's registry switch, as the COM objects see it: every factory and overlay object that
// comes or goes has it read again.

// Re-reads ShellExtLog (REG_DWORD only, 64-bit view, under g_logRoot) and opens or closes the
// file when it changed. Does nothing while there is no logger.
void RefreshLogSwitch() noexcept;
