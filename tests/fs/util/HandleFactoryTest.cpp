/*
 * Checks which handle class MakeHandle builds for each kind number, and that the new handle starts
 * out closed. Kinds are given as plain numbers, so a renumbering of the constants would show up
 * here. An unknown kind ends the process, so that case runs in a child process whose exit code and
 * output the parent examines.
 */
#include "core/StdAfx.h"

#include "fs/util/FileHandle.h"
#include "fs/util/FolderHandle.h"
#include "fs/util/HandleFactory.h"
#include "fs/util/StreamHandle.h"
#include "fs/util/SymlinkHandle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using zarn_test::IsChildCase;
using zarn_test::RunChildCase;

namespace {

// Pairs the kind asked for with the kind the handle then reports; they differ only for 4, which
// reports 1.
struct FactoryCase {
    std::int32_t kind;
    std::int32_t expectedKind;
};

bool IsClosedFresh(ZarnHandle& handle)
{
    // A closed handle holds INVALID_HANDLE_VALUE rather than null, and its mode is -1.
    return !handle.IsOpen() && handle.handle == INVALID_HANDLE_VALUE && handle.mode == -1 && handle.lastError == 0 &&
           handle.lock == nullptr && handle.skipIoAccounting;
}

}  // namespace

TEST(MakeHandle, EachKindMakesAClosedHandleOfItsClass)
{
    const FactoryCase cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 5}};
    const std::wstring path = L"C:\\dir\\file.txt";
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(c.kind);
        ZarnHandlePtr handle = MakeHandle(path, c.kind);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->Kind(), c.expectedKind);
        EXPECT_TRUE(IsClosedFresh(*handle));
        // The caller is the sole owner; the factory keeps no share of the handle.
        EXPECT_EQ(handle.use_count(), 1);
    }
    // The classes behind the kinds, not only their answers.
    EXPECT_NE(std::dynamic_pointer_cast<FileHandle>(MakeHandle(path, 1)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<FileHandle>(MakeHandle(path, 4)), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<FolderHandle>(MakeHandle(path, 1)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<FolderHandle>(MakeHandle(path, 2)), nullptr);
    auto symlink = std::dynamic_pointer_cast<SymlinkHandle>(MakeHandle(path, 3));
    ASSERT_NE(symlink, nullptr);
    EXPECT_TRUE(symlink->linkText.empty());
    EXPECT_EQ(MakeHandle(path, 2)->path, path);
}

TEST(MakeHandle, StreamKindSplitsHostAndStreamName)
{
    auto stream = std::dynamic_pointer_cast<StreamHandle>(MakeHandle(L"C:\\dir\\file.txt\\notes", 5));
    ASSERT_NE(stream, nullptr);
    // The last separator divides host from stream name, StreamPath joins the two with a colon, and
    // path keeps the text as given.
    EXPECT_EQ(stream->hostPath, L"C:\\dir\\file.txt");
    EXPECT_EQ(stream->streamName, L"notes");
    EXPECT_EQ(stream->StreamPath(), L"C:\\dir\\file.txt:notes");
    EXPECT_EQ(stream->path, L"C:\\dir\\file.txt\\notes");

    // The separator is detected: a path written with '/' keeps it in the host path.
    auto slashed = std::dynamic_pointer_cast<StreamHandle>(MakeHandle(L"C:/d/f/s", 5));
    ASSERT_NE(slashed, nullptr);
    EXPECT_EQ(slashed->StreamPath(), L"C:/d/f:s");
}

TEST(MakeHandle, UnknownKindEndsTheProcessThroughTheAssertion)
{
    const std::string expected = "\nassert failed fs/util/Handle:50 (" + std::to_string(kBuildNumber) + ")\n";
    // The child's part, which must come before the loop that starts children: the child ends
    // inside MakeHandle and never gets that far.
    for (std::int32_t kind : {0, 6}) {
        const std::string caseName = "kind" + std::to_string(kind);
        if (IsChildCase(caseName.c_str())) {
            MakeHandle(L"C:\\x", kind);
            return;  // not reached
        }
    }
    for (std::int32_t kind : {0, 6}) {
        SCOPED_TRACE(kind);
        zarn_test::ChildResult child = RunChildCase(("kind" + std::to_string(kind)).c_str());
        EXPECT_EQ(child.exitCode, kFatalAssertExitCode);
        // Searched for rather than compared whole, since the child may print other text around the
        // message.
        EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
    }
}
