// The DLL in a host written in C (PlainCHost.c), which has no C++ runtime or thread library of its
// own: exceptions thrown inside the library are caught there whatever compiler runtime the host
// carries, and the library leaves nothing behind in the process that a host would notice: its
// unhandled-exception filter still gets the exceptions nobody handles, and the library can be
// loaded and freed as often as a host likes.

#include "E2eSupport.h"

#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#ifndef ZARN_PLAIN_C_HOST
#error "ZARN_PLAIN_C_HOST names the C host program (set by the build)"
#endif

using namespace zarn_e2e;
using namespace zarn_test;

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// Runs the C host with the arguments after its name.
ChildResult RunHost(const std::wstring& arguments, DWORD timeoutMs = 60000)
{
    return RunProgram(Quoted(BuildTreePath(ZARN_PLAIN_C_HOST)) + L" " + arguments, timeoutMs);
}

// The log switch is off while the hosts run (a question about a huge path is not written out),
// and the user's switches come back afterwards.
class PlainHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", 0, KEY_WOW64_64KEY));
    }

    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY};
    const std::wstring dll = Quoted(DllPath());
    const std::wstring doneClass = OverlayClassIdText(kDoneClass);
};

#ifndef _WIN64
// x86 only: there unwind tables are registered at load, with whichever libgcc is loaded then.
// x86-64 unwinds through the image's exception directory, which the system finds by itself (and
// a 64-bit host's address space is too large to use up, as the host does here to run the library
// out of memory).
TEST_F(PlainHost, ExceptionsInsideTheLibraryAreCaughtWhateverSharedLibgccTheHostLoaded)
{
    struct Case {
        const char* runtime;
        std::wstring path;
        const wchar_t* order;
    };
    const Case cases[] = {
        {"none", L"-", L"none"},
        {"this toolchain's", BuildTreePath(ZARN_SHARED_LIBGCC), L"before"},
        {"this toolchain's", BuildTreePath(ZARN_SHARED_LIBGCC), L"after"},
        {"the posix thread model's", BuildTreePath(ZARN_SHARED_LIBGCC_POSIX), L"before"},
        {"the posix thread model's", BuildTreePath(ZARN_SHARED_LIBGCC_POSIX), L"after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.runtime) + " shared libgcc, loaded " + Narrow(c.order) + " the library");
        if (c.path.empty()) {
            // tools/install-deps installs the posix model's (package gcc-mingw-w64-i686-posix-runtime).
            ADD_FAILURE() << "no shared libgcc of " << c.runtime << " in the build tree";
            continue;
        }
        const ChildResult host = RunHost(L"out-of-memory " + dll + L" " + doneClass + L" " + Quoted(c.path) + L" " +
                                         c.order);
        EXPECT_EQ(host.exitCode, 0u) << host.output;
        EXPECT_NE(host.output.find("IsMemberOf answered 0x00000001"), std::string::npos) << host.output;
    }
}
#endif

TEST_F(PlainHost, UnhandledExceptionFilterStillSeesTheThreadNamingException)
{
    // Without the library first: the platform must hand the exception to the filter at all.
    const ChildResult alone = RunHost(L"thread-naming - " + doneClass);
    if (alone.exitCode != 0) {
        GTEST_SKIP() << "this system does not pass an unhandled 0x406D1388 to the process's filter: " << alone.output;
    }
    const ChildResult host = RunHost(L"thread-naming " + dll + L" " + doneClass);
    EXPECT_EQ(host.exitCode, 0u) << host.output;
    EXPECT_NE(host.output.find("filter saw"), std::string::npos) << host.output;
}

TEST_F(PlainHost, FiveThousandLoadActivateFreeCyclesInOneProcess)
{
    const ChildResult host = RunHost(L"cycles " + dll + L" " + doneClass + L" 5000", 240000);
    EXPECT_EQ(host.exitCode, 0u) << host.output;
    EXPECT_NE(host.output.find("5000 cycles completed"), std::string::npos) << host.output;
}

}  // namespace
