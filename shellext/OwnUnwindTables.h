#pragma once
// x86 only: keeps the exception unwinder linked into this library in charge of the library's own
// unwind tables, whatever compiler runtime the host process carries.
//
// 32-bit MinGW code unwinds through tables that must be registered with an unwinder at run time.
// The C runtime's start-up code of this DLL registers them with the shared libgcc
// (libgcc_s_dw2-1.dll) when the host has that loaded, and with the unwinder linked in here
// otherwise. In the first case every exception thrown inside the library would find no handler
// (the unwinder that runs is ours, and it knows no frames) and end the host, even those that
// the library catches at its boundaries. The build renames the DLL's unwind section to a short
// name, so that it can be found in the image's own section table.
//
// x86-64 unwinds through the image's exception directory, which the system finds by itself:
// there both functions do nothing.

// At process attach, before anything can throw: when the start-up code has given the tables to
// the shared libgcc, registers them with this library's unwinder too. Nothing is registered
// twice with it: the build routes the start-up code's registration through this library, so it
// knows what went where without asking the loader (which under Wine searches the disk for a
// module name on every such query).
void RegisterOwnUnwindTables() noexcept;

// At unload: takes back what RegisterOwnUnwindTables registered. Not at process exit, where a
// thread ended inside the unwinder may have left its lock held.
void DeregisterOwnUnwindTables() noexcept;
