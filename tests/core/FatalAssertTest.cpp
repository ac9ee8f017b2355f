/*
 * Checks the build number's arithmetic and the way a fatal assertion ends the process, which needs
 * a child process to observe.
 */
#include "core/StdAfx.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using zarn_test::IsChildCase;
using zarn_test::RunChildCase;

TEST(FatalAssert, BuildNumberFollowsTheVersionTriple)
{
    // The parts are packed into one integer: 3.0.2 gives 3 * 16777216 + 0 + 2 = 50331650.
    EXPECT_EQ(kBuildNumber, kVersionMajor * 16777216 + kVersionMinor * 65536 + kVersionPatch);
    if (kVersionMajor == 3 && kVersionMinor == 0 && kVersionPatch == 2) {
        EXPECT_EQ(kBuildNumber, 50331650);
    } else if (kVersionMajor == 2 && kVersionMinor == 8 && kVersionPatch == 0) {
        EXPECT_EQ(kBuildNumber, 34078720);
    }
}

TEST(FatalAssert, PrintsSourceLineAndBuildThenEndsTheProcess)
{
    // The child runs this same test and ends inside FatalAssert; the parent skips the branch and
    // examines the child's output.
    if (IsChildCase("assert")) {
        FatalAssert("fs/util/Handle", 50);
    }
    zarn_test::ChildResult child = RunChildCase("assert");
    EXPECT_EQ(child.exitCode, kFatalAssertExitCode);
    std::string expected = "\nassert failed fs/util/Handle:50 (" + std::to_string(kBuildNumber) + ")\n";
    EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
    // Ended at once: GoogleTest never got to report the test as passed in the child.
    EXPECT_EQ(child.output.find("[       OK ]"), std::string::npos) << child.output;
}
