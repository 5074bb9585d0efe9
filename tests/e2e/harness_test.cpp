// The harness itself, run with /bin/sh in place of kivo: a clean environment, separate and
// complete output streams, standard input, working directory and exit status.
#include "e2e/harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace kivo::e2e {
namespace {

TEST(Harness, RunsInACleanEnvironmentAndKeepsTheStreamsApart) {
  ::setenv("KIVO_TOKEN", "leaked", 1);
  ::setenv("HTTPS_PROXY", "http://proxy.invalid", 1);
  auto env = RunProgram("/bin/sh", {"-c", "env | sort"}, {{"TEA_CONFIG", "/x"}});
  EXPECT_EQ(env.status, 0);
  EXPECT_EQ(env.out.find("KIVO_TOKEN"), std::string::npos) << env.out;
  EXPECT_EQ(env.out.find("PROXY"), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("TEA_CONFIG=/x\n"), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("\nPATH="), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("HOME=/"), std::string::npos) << env.out;

  // A fresh HOME that exists while the program runs, unless the caller gives one.
  TempDir home;
  auto given =
      RunProgram("/bin/sh", {"-c", "test -d \"$HOME\" && echo \"$HOME\""}, {{"HOME", home.path()}});
  EXPECT_EQ(given.out, home.path() + "\n");
  auto fresh = RunProgram("/bin/sh", {"-c", "test -d \"$HOME\" && touch \"$HOME/x\" && echo ok"});
  EXPECT_EQ(fresh.out, "ok\n");

  // Two megabytes on each stream at once must not block either side.
  auto big = RunProgram("/bin/sh", {"-c",
                                    "head -c 2000000 /dev/zero | tr '\\0' o & "
                                    "head -c 2000000 /dev/zero | tr '\\0' e >&2; wait; exit 3"});
  EXPECT_EQ(big.status, 3);
  EXPECT_EQ(big.out, std::string(2000000, 'o'));
  EXPECT_EQ(big.err, std::string(2000000, 'e'));

  std::string input(300000, 'i');
  auto echoed = RunProgram("/bin/sh", {"-c", "cat; pwd"}, {}, input + "\n", home.path());
  EXPECT_EQ(echoed.out, input + "\n" + home.path() + "\n");
  // Without input the program reads end of file at once; a program that ignores a large
  // input does not hang or kill the caller.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "cat"}).out, "");
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 0"}, {}, std::string(1 << 20, 'x')).status, 0);
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);

  auto missing = RunProgram("/nonexistent/program", {});
  EXPECT_EQ(missing.status, -1);
  EXPECT_NE(missing.err.find("cannot start"), std::string::npos);
}

TEST(Harness, TempDirRemovesItsTree) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_FALSE(path.empty());
    std::ofstream(dir.File("f")) << "x";
    EXPECT_TRUE(std::ifstream(dir.File("f")).good());
  }
  EXPECT_FALSE(std::ifstream(path + "/f").good());
}

}  // namespace
}  // namespace kivo::e2e
