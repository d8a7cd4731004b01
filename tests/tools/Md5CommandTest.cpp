/*
 * Runs the md5 command on a three-byte file, on a missing file, with wrong argument counts and
 * with --help, and checks each exit status: 0 with the upper-case hex digest, 1 with the file
 * named on standard error, 2 for the argument counts, and 0 for help.
 */
#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace {

TEST(Md5Command, PrintsTheUpperCaseDigestOrFailsForAMissingFile) {
  vek::test::CVekTempDir dir;
  vek::test::WriteFile(dir / "abc.txt", "abc");
  auto r = vek::test::RunTool({"md5", dir / "abc.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "900150983CD24FB0D6963F7D28E17F72\n");

  r = vek::test::RunTool({"md5", dir / "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos);

  EXPECT_EQ(vek::test::RunTool({"md5"}).status, 2);
  EXPECT_EQ(vek::test::RunTool({"md5", "a", "b"}).status, 2);
  r = vek::test::RunTool({"md5", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

}  // namespace
