// The harness itself, run with /bin/sh in place of kivo: a clean environment, separate and
// complete output streams, standard input, working directory and exit status; and the secret
// checks runKivo makes after every run of kivo.
#include "e2e/harness.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::e2e {
namespace {

TEST(Harness, RunsInACleanEnvironmentAndKeepsTheStreamsApart) {
  ::setenv("KIVO_TOKEN", "leaked", 1);
  ::setenv("HTTPS_PROXY", "http://proxy.invalid", 1);
  auto env = runProgram("/bin/sh", {"-c", "env | sort"}, {{"TEA_CONFIG", "/x"}});
  EXPECT_EQ(env.status, 0);
  EXPECT_EQ(env.out.find("KIVO_TOKEN"), std::string::npos) << env.out;
  EXPECT_EQ(env.out.find("PROXY"), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("TEA_CONFIG=/x\n"), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("\nPATH="), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("HOME=/"), std::string::npos) << env.out;

  // A fresh HOME that exists while the program runs, unless the caller gives one.
  TempDir home;
  auto given =
      runProgram("/bin/sh", {"-c", "test -d \"$HOME\" && echo \"$HOME\""}, {{"HOME", home.path()}});
  EXPECT_EQ(given.out, home.path() + "\n");
  auto fresh = runProgram("/bin/sh", {"-c", "test -d \"$HOME\" && touch \"$HOME/x\" && echo ok"});
  EXPECT_EQ(fresh.out, "ok\n");

  // Two megabytes on each stream at once must not block either side.
  auto big = runProgram("/bin/sh", {"-c",
                                    "head -c 2000000 /dev/zero | tr '\\0' o & "
                                    "head -c 2000000 /dev/zero | tr '\\0' e >&2; wait; exit 3"});
  EXPECT_EQ(big.status, 3);
  EXPECT_EQ(big.out, std::string(2000000, 'o'));
  EXPECT_EQ(big.err, std::string(2000000, 'e'));

  std::string input(300000, 'i');
  auto echoed = runProgram("/bin/sh", {"-c", "cat; pwd"}, {}, input + "\n", home.path());
  EXPECT_EQ(echoed.out, input + "\n" + home.path() + "\n");
  // Without input the program reads end of file at once; a program that ignores a large
  // input does not hang or kill the caller.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "cat"}).out, "");
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit 0"}, {}, std::string(1 << 20, 'x')).status, 0);
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);

  auto missing = runProgram("/nonexistent/program", {});
  EXPECT_EQ(missing.status, -1);
  EXPECT_NE(missing.err.find("cannot start"), std::string::npos);
}

// The round's number of jobs reaches every program as KIVO_JOBS, unless the run sets its own;
// without a round nothing is set and kivo takes its default.
TEST(Harness, TheRoundsJobsReachTheProgramUnlessTheRunSetsThem) {
  const char* before = std::getenv("KIVO_E2E_JOBS");
  std::string saved = before ? before : "";
  const std::vector<std::string> show = {"-c", "echo \"${KIVO_JOBS-unset}\""};
  ::setenv("KIVO_E2E_JOBS", "1", 1);
  EXPECT_EQ(runProgram("/bin/sh", show).out, "1\n");
  EXPECT_EQ(runProgram("/bin/sh", show, {{"KIVO_JOBS", "5"}}).out, "5\n");
  ::unsetenv("KIVO_E2E_JOBS");
  EXPECT_EQ(runProgram("/bin/sh", show).out, "unset\n");
  if (before) ::setenv("KIVO_E2E_JOBS", saved.c_str(), 1);
}

TEST(Harness, TempDirRemovesItsTree) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_FALSE(path.empty());
    std::ofstream(dir.file("f")) << "x";
    EXPECT_TRUE(std::ifstream(dir.file("f")).good());
  }
  EXPECT_FALSE(std::ifstream(path + "/f").good());
}

using Texts = std::vector<std::string>;

TEST(Harness, FindsTheTokensARunIsGiven) {
  TempDir home;
  std::filesystem::create_directories(home.file(".config/tea"));
  std::ofstream(home.file(".config/tea/config.yml"))
      << "logins:\n  - name: a\n    token: t-home\n  - token: \"t-quoted\"\n";
  std::ofstream(home.file("other.yml")) << "logins:\n  - name: b\n    token: 't-other'\n";
  std::ofstream(home.file("tea.yml")) << "logins:\n  - token: t-tea\n";

  struct Case {
    Texts args;
    std::map<std::string, std::string> env;
    std::string stdinText;
    Texts want;
  } cases[] = {
      {{"--token", " t-flag ", "whoami"}, {}, "", {"t-flag"}},
      {{"whoami", "--token=t-inline"}, {{"KIVO_TOKEN", "t-env"}}, "", {"t-inline", "t-env"}},
      // The value of --url, however it looks, is no token; nor is anything after "--".
      {{"--url", "--token", "whoami", "--", "--token", "x"}, {}, "", {}},
      {{"login", "add", "-token", "t-dash"}, {}, "", {"t-dash"}},
      {{"login", "add", "--name", "n"}, {}, " t-stdin \nmore\n", {"t-stdin"}},
      {{"login", "remove", "n"}, {}, "y\n", {}},
      {{"whoami"}, {{"HOME", home.path()}}, "", {"t-home", "t-quoted"}},
      {{"--config", "~/other.yml", "whoami"},
       {{"HOME", home.path()}, {"TEA_CONFIG", home.file("tea.yml")}},
       "",
       {"t-other", "t-tea", "t-home", "t-quoted"}},
      {{"--token", "  ", "whoami"}, {{"KIVO_TOKEN", ""}}, "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secretsOf(c.args, c.env, c.stdinText), c.want) << c.args[0] << " " << c.args[1];
  }
}

TEST(Harness, TellsLeaksAndTokensSentElsewhere) {
  EXPECT_EQ(allowedHostsOf({"--url", "http://127.0.0.1:3001/git", "login", "add", "-url",
                            "https://Git.Example:8443/"},
                           {{"KIVO_URL", "http://elsewhere:1"}}),
            (Texts{"127.0.0.1:3001", "git.example:8443"}));
  EXPECT_EQ(allowedHostsOf({"whoami"}, {{"KIVO_URL", "http://Bob:pw@Elsewhere:1/"}}),
            (Texts{"elsewhere:1"}));
  EXPECT_EQ(allowedHostsOf({"whoami"}, {}), (Texts{"localhost:3000"}));

  RunResult r{0, "user t-a\n", "kivo: t-b failed\n"};
  EXPECT_EQ(leakedSecrets({"t-a", "t-b", "t-c"}, r),
            (Texts{"token \"t-a\" on standard output", "token \"t-b\" on standard error"}));

  auto request = [](std::string host, bool withToken) {
    fakegitea::RecordedRequest q{.method = "GET", .path = "/api/v1/user"};
    q.headers.emplace_back("Host", host);
    if (withToken) q.headers.emplace_back("Authorization", "token t");
    return q;
  };
  EXPECT_EQ(misdirectedTokens({request("127.0.0.1:3001", true), request("localhost:3001", false),
                               request("LOCALHOST:3001", true)},
                              {"127.0.0.1:3001"}),
            Texts{"Authorization sent to localhost:3001 (GET /api/v1/user)"});
}

TEST(Harness, RunKivoFailsTheTestWhenAGivenTokenIsPrinted) {
  // The frame echoes an unknown command word, which here is the token.
  EXPECT_NONFATAL_FAILURE(runKivo({"--token", "t-echoed-1", "t-echoed-1"}),
                          "token \"t-echoed-1\" on standard error");
}

}  // namespace
}  // namespace kivo::e2e
