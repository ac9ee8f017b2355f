#include "core/StdAfx.h"

#include <cstddef>

namespace {

// Room for the message around the source path: "\nassert failed ", ":", the line, " (", the
// build number, ")\n".
constexpr size_t kMessageFrame = 64;

char* AppendText(char* at, const char* end, const char* text)
{
    while (*text != '\0' && at < end) {
        *at++ = *text++;
    }
    return at;
}

char* AppendDecimal(char* at, const char* end, int32_t value)
{
    char digits[10];
    int count = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0 && at < end) {
        *at++ = '-';
    }
    while (count > 0 && at < end) {
        *at++ = digits[--count];
    }
    return at;
}

}  // namespace

void FatalAssert(const char* sourcePath, int line)
{
    // "\nassert failed %s:%d (%d)\n", put together on the stack and written with one call: the
    // process is in a state nobody planned for, so nothing here allocates, locks a stream or
    // depends on the C runtime's state.
    char message[512];
    const char* const end = message + sizeof message;
    char* at = AppendText(message, end, "\nassert failed ");
    at = AppendText(at, end - kMessageFrame, sourcePath != nullptr ? sourcePath : "");
    at = AppendText(at, end, ":");
    at = AppendDecimal(at, end, line);
    at = AppendText(at, end, " (");
    at = AppendDecimal(at, end, kBuildNumber);
    at = AppendText(at, end, ")\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(at - message), &written, nullptr);
    // At once: no atexit handlers, no global destructors, no DLL detach code of the host.
    TerminateProcess(GetCurrentProcess(), kFatalAssertExitCode);
    for (;;) {
        // TerminateProcess does not return for the current process.
    }
}
