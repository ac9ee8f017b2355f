#pragma once
// A short-lived helper process for tests that need a process id of their own making: one that
// has ended (started and waited for) or one that lives on (started suspended).

#include "core/StdAfx.h"
#include "core/UniqueResource.h"

namespace zarn_test {

// "cmd.exe /c exit" started with the creation flags; its handles are held, so that its id is not
// given to another process while the object lives. id is 0 when it did not start.
struct CmdProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD id = 0;

    explicit CmdProcess(DWORD creationFlags);
};

}  // namespace zarn_test
