// `pulls checkout` with real git on local repositories: each test gets a
// source repository with the branches main, feature-x and fix, a bare
// "origin" (the server's team/app, with the refs Gitea keeps for pull requests
// 21-23) and a bare "fork" made from it, and an existing clone of origin.
// A wrapper named git comes first on kivo's PATH; it logs the working
// directory, the arguments, standard input, the transport allow-list, the
// token variable and the terminal-prompt switch of every call, says one line
// on standard output, and runs the real git.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/dailyops_fixture.hpp"

namespace kivo::e2e {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CheckoutTest : public DailyTest {
 protected:
  CheckoutTest() : root_(std::filesystem::canonical(tmp_.path()).string()) {}

  void SetUp() override {
    makeRepositories();
    DailyTest::SetUp();
  }

  nlohmann::json scenario() override {
    const std::string t0 = "2024-03-01T10:00:00Z";
    auto pull = [&](int n, nlohmann::json head) {
      return nlohmann::json{
          {"number", n}, {"title", "pr " + std::to_string(n)}, {"head", head}, {"updated_at", t0}};
    };
    auto pullGone = [&](int n, nlohmann::json head) {
      nlohmann::json p = pull(n, std::move(head));
      p["head_deleted"] = true;
      return p;
    };
    return {{"users", {{{"login", "alice"}, {"token", "t-alice"}}}},
            {"repos",
             {{{"owner", "team"},
               {"name", "app"},
               {"clone_url", "file://" + root_ + "/origin.git"},
               {"pulls",
                {pull(4, {{"ref", "feature-x"}}),
                 pull(5, {{"ref", "fix"},
                          {"repo", "bob/app"},
                          {"clone_url", "file://" + root_ + "/fork.git"}}),
                 pull(6, nullptr),
                 pull(7, {{"ref", "fix"},
                          {"repo", "eve/app"},
                          {"clone_url", "ext::sh -c touch% " + root_ + "/pwned"}}),
                 pull(8, {{"ref", "feature-x:refs/heads/main"}}),
                 pull(9, {{"ref", "fix"}, {"repo", "bob/app"}, {"clone_url", ""}}),
                 pull(10, {{"ref",
                            "gone\u202e\xc2\x9b"
                            "2J"}}),
                 // Heads whose branch is gone (21), whose fork is gone (22), and a fork's
                 // head whose branch is gone (23): Gitea names them refs/pull/{n}/head.
                 pullGone(21, {{"ref", "fix"}}), pull(22, {{"ref", "gone"}, {"repo", nullptr}}),
                 pullGone(23, {{"ref", "fix"},
                               {"repo", "bob/app"},
                               {"clone_url", "file://" + root_ + "/fork.git"}})}}}}}};
  }

  // Runs a shell script in the temporary directory; fails the test when it fails.
  void sh(const std::string& script) {
    RunResult r = runProgram("/bin/sh", {"-c", "set -e\n" + script}, gitEnv(), "", root_);
    ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
  }

  std::string git(const std::string& dir, const std::string& args) {
    RunResult r = runProgram("/bin/sh", {"-c", "git " + args}, gitEnv(), "", dir);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.out;
  }

  std::map<std::string, std::string> gitEnv() const {
    return {{"HOME", root_ + "/home"},
            {"GIT_AUTHOR_NAME", "t"},
            {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
            {"GIT_COMMITTER_NAME", "t"},
            {"GIT_COMMITTER_EMAIL", "t@example.invalid"}};
  }

  static std::string realGit() {
    return std::filesystem::exists("/usr/bin/git") ? "/usr/bin/git" : "/bin/git";
  }

  void makeRepositories() {
    sh("mkdir home bin\n"
       "git init -q -b main src\n"
       "git -C src commit -q --allow-empty -m base\n"
       "git -C src checkout -q -b feature-x\n"
       "git -C src commit -q --allow-empty -m feature\n"
       "git -C src checkout -q -b fix main\n"
       "git -C src commit -q --allow-empty -m fix\n"
       "git -C src checkout -q main\n"
       "git clone -q --bare src origin.git\n"
       "git clone -q --bare src fork.git\n"
       "git clone -q origin.git clone\n"
       // A commit origin has and the clone has not yet fetched.
       "git -C src checkout -q feature-x\n"
       "git -C src commit -q --allow-empty -m later\n"
       "git -C src push -q ../origin.git feature-x\n"
       // What Gitea keeps of the pull requests whose head branch is gone.
       "git -C origin.git update-ref refs/pull/21/head fix\n"
       "git -C origin.git update-ref refs/pull/22/head feature-x\n"
       "git -C origin.git update-ref refs/pull/23/head fix\n");
    std::string real = realGit();
    std::ofstream(root_ + "/bin/git")
        << "#!/bin/sh\n"
        << "log=" << root_ << "/git.log\n"
        << "echo \"cwd=$(pwd -P)\" >>\"$log\"\n"
        << "for a in \"$@\"; do echo \"arg=$a\" >>\"$log\"; done\n"
        << "echo \"stdin=$(cat)\" >>\"$log\"\n"
        << "echo \"allow=$GIT_ALLOW_PROTOCOL from_user=$GIT_PROTOCOL_FROM_USER\" >>\"$log\"\n"
        << "echo \"token=${KIVO_TOKEN-unset} prompt=${GIT_TERMINAL_PROMPT-unset}\" >>\"$log\"\n"
        << "echo \"git-wrapper $1\"\n"
        << "exec " << real << " \"$@\"\n";
    ASSERT_EQ(chmod((root_ + "/bin/git").c_str(), 0755), 0);
  }

  // kivo with the wrapper first on PATH, in `cwd` (relative to the temporary directory).
  RunResult checkout(std::vector<std::string> args, const std::string& cwd = "",
                     const std::string& repo = "team/app") {
    args.insert(args.begin(), {"pulls", "checkout", "--repo", repo});
    return kivo(args,
                {{"KIVO_TOKEN", "t-alice"},
                 {"PATH", root_ + "/bin:/usr/bin:/bin"},
                 {"HOME", root_ + "/home"}},
                cwd.empty() ? root_ : root_ + "/" + cwd, "typed by the user\n");
  }

  std::string gitLog() const { return readFile(root_ + "/git.log"); }

  TempDir tmp_;
  std::string root_;
};

// What every git step sees: the allow-list, and never kivo's token.
const std::string kAllowLine =
    "allow=https:http:ssh:git:file from_user=0\ntoken=unset prompt=unset\n";
// The same for a clone from a host the server chose: no password prompt either.
const std::string kForeignLine =
    "allow=https:http:ssh:git:file from_user=0\ntoken=unset prompt=0\n";

TEST_F(CheckoutTest, SameRepositoryHeadIsFetchedAndCheckedOutInTheCurrentClone) {
  RunResult r = checkout({"4"}, "clone");
  ASSERT_EQ(r.status, 0) << r.err;
  // git's standard output comes before the result record.
  EXPECT_EQ(r.out,
            "git-wrapper fetch\ngit-wrapper show-ref\ngit-wrapper checkout\n"
            "{\"number\":4,\"branch\":\"feature-x\",\"workdir\":\".\"}\n");
  // Where origin points is read first (its output is kivo's, not shown). The clone has no
  // local feature-x yet: nothing to keep, so no ancestry check.
  EXPECT_EQ(gitLog(), "cwd=" + root_ + "/clone\narg=remote\narg=get-url\narg=origin\nstdin=\n" +
                          kAllowLine + "cwd=" + root_ +
                          "/clone\narg=fetch\narg=--quiet\narg=origin\narg=--\n"
                          "arg=feature-x\nstdin=\n" +
                          kAllowLine + "cwd=" + root_ +
                          "/clone\narg=show-ref\narg=--verify\narg=--quiet\n"
                          "arg=refs/heads/feature-x\nstdin=\n" +
                          kAllowLine + "cwd=" + root_ +
                          "/clone\narg=checkout\narg=-q\narg=-B\narg=feature-x\n"
                          "arg=FETCH_HEAD\nstdin=\n" +
                          kAllowLine);
  EXPECT_EQ(git(root_ + "/clone", "rev-parse --abbrev-ref HEAD"), "feature-x\n");
  EXPECT_EQ(git(root_ + "/clone", "rev-parse HEAD"),
            git(root_ + "/origin.git", "rev-parse feature-x"));
  EXPECT_EQ(lines(), std::vector<std::string>{"GET /api/v1/repos/team/app/pulls/4"});
}

// git and the hooks it runs get no descriptor of kivo's (its connection to the server, kept
// alive, libcurl's wake-up socket pair, anything it inherited): a post-checkout hook lists its
// descriptors, and sees standard input, output and error only.
TEST_F(CheckoutTest, GitsHooksSeeOnlyTheStandardStreams) {
  const std::string listed = root_ + "/hook-fds";
  const std::string hook = root_ + "/clone/.git/hooks/post-checkout";
  std::ofstream(hook) << "#!/bin/sh\nls -l /proc/self/fd >" << listed << "\n";
  ASSERT_EQ(chmod(hook.c_str(), 0755), 0);
  RunResult r = checkout({"4"}, "clone");
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines "lr-x------ 1 u g 64 <date> 0 -> /dev/null"; ls's own handle on the directory aside.
  std::istringstream text(readFile(listed));
  std::vector<std::string> descriptors;
  for (std::string line; std::getline(text, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    std::string head = line.substr(0, arrow);
    descriptors.push_back(head.substr(head.rfind(' ') + 1) + " -> " + target);
  }
  ASSERT_EQ(descriptors.size(), 3u) << readFile(listed);
  EXPECT_TRUE(descriptors[0].starts_with("0 -> ")) << descriptors[0];
  EXPECT_EQ(descriptors[1], "1 -> " + listed);
  EXPECT_TRUE(descriptors[2].starts_with("2 -> ")) << descriptors[2];
}

TEST_F(CheckoutTest, ForkHeadIsClonedIntoANewDirectoryGivenRelative) {
  RunResult r = checkout({"5", "--dir", "prs/../pr5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "git-wrapper clone\n"
            "{\"number\":5,\"branch\":\"fix\",\"repo\":\"bob/app\",\"workdir\":\"prs/../pr5\"}\n");
  // git works in the current directory and receives the directory made absolute.
  EXPECT_EQ(gitLog(), "cwd=" + root_ +
                          "\narg=clone\narg=--quiet\narg=--branch\narg=fix\narg=--\n"
                          "arg=file://" +
                          root_ + "/fork.git\narg=" + root_ + "/pr5\nstdin=\n" + kForeignLine);
  EXPECT_EQ(git(root_ + "/pr5", "rev-parse --abbrev-ref HEAD"), "fix\n");
  EXPECT_EQ(git(root_ + "/pr5", "rev-parse HEAD"), git(root_ + "/fork.git", "rev-parse fix"));
}

TEST_F(CheckoutTest, ChecksAfterTheServersAnswerRunNoGit) {
  sh("mkdir existing && ln -s existing link");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"6"}, 1, "kivo pulls: PR #6 缺少 head 分支資訊\n"},
      {{"5"}, 2, "kivo pulls: pulls checkout：跨倉庫 head（bob/app）需要 --dir <目錄>\n"},
      {{"5", "--dir", "existing"},
       2,
       "kivo pulls: pulls checkout：--dir 已存在（跨倉庫 head 需要新目錄）：existing\n"},
      {{"5", "--dir", "link"},
       2,
       "kivo pulls: pulls checkout：--dir 已存在（跨倉庫 head 需要新目錄）：link\n"},
      {{"9", "--dir", "new"}, 1, "kivo pulls: PR #9 的 head 倉庫 bob/app 未提供 clone 網址\n"},
      // A branch name git would refuse could otherwise act as a refspec writing local refs.
      {{"8"}, 1, "kivo pulls: PR #8 的 head 分支名稱不合法：\"feature-x:refs/heads/main\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = checkout(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(gitLog(), "");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/new"));
  EXPECT_EQ(lines().size(), std::size(cases));
}

TEST_F(CheckoutTest, UsageErrorsComeBeforeTheRequest) {
  EXPECT_EQ(checkout({}).err, "kivo pulls: pulls checkout 需要恰好一個編號\n");
  RunResult noRepo = kivo({"pulls", "checkout", "4"});
  EXPECT_EQ(noRepo.status, 2);
  EXPECT_EQ(noRepo.err, "kivo pulls: pulls checkout 需要 --repo owner/repo\n" + kNoOrigin);
  EXPECT_TRUE(lines().empty());
}

TEST_F(CheckoutTest, FailedGitStepsNameTheStepAndTheDirectory) {
  // The first step in the directory reads where its origin points.
  RunResult missing = checkout({"4", "--dir", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "kivo pulls: git remote get-url origin 失敗（在 nowhere）：chdir nowhere: "
            "No such file or directory\n");
  sh("mkdir notgit");
  RunResult notGit = checkout({"4", "--dir", "notgit"});
  EXPECT_EQ(notGit.status, 1);
  EXPECT_TRUE(notGit.err.ends_with(
      "kivo pulls: git remote get-url origin 失敗（在 notgit）：exit status 128\n"))
      << notGit.err;

  sh("touch plain");
  RunResult file = checkout({"5", "--dir", "plain"});
  EXPECT_EQ(file.status, 1);
  EXPECT_TRUE(file.err.ends_with("kivo pulls: git clone file://" + root_ +
                                 "/fork.git 失敗：exit status 128\n"))
      << file.err;
}

// Gitea's names know no letter case: TEAM/App is team/app, whose head is checked out in its
// clone as any same-repository head.
TEST_F(CheckoutTest, TheRepositoryNamedInOtherLetterCaseIsTheSameRepository) {
  RunResult r = checkout({"4"}, "clone", "TEAM/App");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "git-wrapper fetch\ngit-wrapper show-ref\ngit-wrapper checkout\n"
            "{\"number\":4,\"branch\":\"feature-x\",\"workdir\":\".\"}\n");
  EXPECT_EQ(git(root_ + "/clone", "rev-parse HEAD"),
            git(root_ + "/origin.git", "rev-parse feature-x"));
}

// A same-repository head is fetched from origin only where origin is that repository (host and
// path, letter case and ".git" aside), else nothing is fetched: inside a clone of another
// repository its branch of the same name would be checked out.
TEST_F(CheckoutTest, OriginMustBeTheRepositoryOfThePullRequest) {
  const std::string repoShown = "team/app（file://" + root_ + "/origin.git）";
  struct Case {
    std::string origin;
    int status;
    std::string errEnd;  // "" for success
  };
  const Case cases[] = {
      {"file://" + root_ + "/origin.git", 0, ""},
      {root_ + "/./origin.git/", 0, ""},
      // The server's own address for it, in other letter case and without ".git": accepted,
      // and then git finds nothing to fetch there.
      {url() + "/TEAM/App", 1,
       "kivo pulls: git fetch origin feature-x 失敗（在 .）：exit status 128\n"},
      {root_ + "/fork.git", 1,
       "kivo pulls: pulls checkout：. 的 origin（" + root_ + "/fork.git）不是 " + repoShown +
           "，未變更\n"},
      {"https://elsewhere.invalid/team/app.git", 1,
       "kivo pulls: pulls checkout：. 的 origin（https://elsewhere.invalid/team/app.git）不是 " +
           repoShown + "，未變更\n"},
      {root_ + "/x\x1b]0;t\a", 1,
       "kivo pulls: pulls checkout：. 的 origin（" + root_ + "/x\\x1b]0;t\\x07）不是 " + repoShown +
           "，未變更\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    RunResult set = runProgram(
        realGit(), {"-C", root_ + "/clone", "remote", "set-url", "origin", c.origin}, gitEnv());
    ASSERT_EQ(set.status, 0) << set.err;
    std::filesystem::remove(root_ + "/git.log");
    RunResult r = checkout({"4"}, "clone");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
    bool fetched = gitLog().find("arg=fetch\n") != std::string::npos;
    EXPECT_EQ(fetched, c.status == 0 || c.errEnd.find("git fetch") != std::string::npos);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(git(root_ + "/clone", "rev-parse --abbrev-ref HEAD"), "feature-x\n");
}

// A head named refs/pull/{n}/head (its branch or its fork is gone) lives in the pull request's
// own repository: it is fetched from origin there by that ref into the local branch pr-{n}, a
// fork's too.
TEST_F(CheckoutTest, AHeadWhoseBranchIsGoneIsFetchedByThePullRequestsRef) {
  const struct {
    int number;
    std::string source;  // what origin.git's ref points at
  } cases[] = {{21, "fix"}, {22, "feature-x"}, {23, "fix"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string n = std::to_string(c.number);
    std::filesystem::remove(root_ + "/git.log");
    RunResult r = checkout({n}, "clone");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "git-wrapper fetch\ngit-wrapper show-ref\ngit-wrapper checkout\n"
              "{\"number\":" +
                  n + ",\"branch\":\"pr-" + n + "\",\"workdir\":\".\"}\n");
    EXPECT_NE(
        gitLog().find("arg=fetch\narg=--quiet\narg=origin\narg=--\narg=refs/pull/" + n + "/head\n"),
        std::string::npos)
        << gitLog();
    EXPECT_EQ(git(root_ + "/clone", "rev-parse --abbrev-ref HEAD"), "pr-" + n + "\n");
    EXPECT_EQ(git(root_ + "/clone", "rev-parse HEAD"),
              git(root_ + "/origin.git", "rev-parse " + c.source));
  }
  // No branch named after the ref.
  EXPECT_EQ(git(root_ + "/clone", "for-each-ref refs/heads/refs"), "");
}

// git quotes the server's branch in its own messages and passes C1 controls and bidirectional
// overrides through; kivo shows them as escapes, as it shows its own.
TEST_F(CheckoutTest, GitsMessagesQuotingTheServerAreShownVisibly) {
  RunResult r = checkout({"10", "--dir", "clone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "git-wrapper fetch\n");
  EXPECT_EQ(
      r.err,
      "fatal: couldn't find remote ref gone\\u202e\\u009b2J\n"
      "kivo pulls: git fetch origin gone\\u202e\\u009b2J 失敗（在 clone）：exit status 128\n");
}

// Even with a user configuration that allows git's ext transport, a clone address from the
// server cannot make git run a command.
TEST_F(CheckoutTest, ServerGivenExtCloneURLIsRefusedByGit) {
  std::ofstream(root_ + "/home/.gitconfig") << "[protocol \"ext\"]\n\tallow = always\n";
  RunResult r = checkout({"7", "--dir", "pr7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "git-wrapper clone\n");
  EXPECT_NE(r.err.find("transport 'ext' not allowed"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("kivo pulls: git clone ext::sh -c touch% " + root_ +
                              "/pwned 失敗：exit status 128\n"))
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/pwned"));
}

// A local branch holding work the pull request's head lacks keeps it: kivo refuses, names the
// branch and --force, and changes nothing; --force then resets the branch to the head.
TEST_F(CheckoutTest, DivergedLocalBranchIsRefusedIntactAndResetOnlyWithForce) {
  const std::string clone = root_ + "/clone";
  sh("git -C clone checkout -q -b feature-x origin/feature-x\n"
     "git -C clone commit -q --allow-empty -m local-work\n"
     "git -C clone checkout -q main\n");
  const std::string local = git(clone, "rev-parse feature-x");
  const std::string head = git(root_ + "/origin.git", "rev-parse feature-x");

  RunResult refused = checkout({"4"}, "clone");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "git-wrapper fetch\ngit-wrapper show-ref\ngit-wrapper merge-base\n");
  EXPECT_EQ(refused.err,
            "kivo pulls: pulls checkout：本地分支 feature-x 含有 PR #4 的 head 沒有的提交，"
            "未變更（--force 會把它重設到 head）\n");
  EXPECT_NE(gitLog().find("arg=merge-base\narg=--is-ancestor\narg=refs/heads/feature-x\n"
                          "arg=FETCH_HEAD\n"),
            std::string::npos)
      << gitLog();
  EXPECT_EQ(git(clone, "rev-parse feature-x"), local);
  EXPECT_EQ(git(clone, "rev-parse --abbrev-ref HEAD"), "main\n");

  RunResult forced = checkout({"4", "--force"}, "clone");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out,
            "git-wrapper fetch\ngit-wrapper checkout\n"
            "{\"number\":4,\"branch\":\"feature-x\",\"workdir\":\".\"}\n");
  EXPECT_EQ(git(clone, "rev-parse feature-x"), head);
  EXPECT_EQ(git(clone, "rev-parse --abbrev-ref HEAD"), "feature-x\n");
}

TEST_F(CheckoutTest, BranchBehindOrEqualToTheHeadIsUpdated) {
  const std::string clone = root_ + "/clone";
  // The clone's feature-x lacks the commit pushed to origin later: a fast-forward.
  sh("git -C clone branch -q feature-x origin/feature-x");
  const std::string head = git(root_ + "/origin.git", "rev-parse feature-x");
  ASSERT_NE(git(clone, "rev-parse feature-x"), head);
  for (const char* round : {"fast-forward", "equal"}) {
    SCOPED_TRACE(round);
    RunResult r = checkout({"4"}, "clone");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "git-wrapper fetch\ngit-wrapper show-ref\ngit-wrapper merge-base\n"
              "git-wrapper checkout\n"
              "{\"number\":4,\"branch\":\"feature-x\",\"workdir\":\".\"}\n");
    EXPECT_EQ(git(clone, "rev-parse feature-x"), head);
    EXPECT_EQ(git(clone, "rev-parse --abbrev-ref HEAD"), "feature-x\n");
  }
}

// git may ask for a password only for the server's own host; a password in a clone address
// is masked in kivo's message.
TEST_F(CheckoutTest, OnlyACloneFromTheServersHostMayPromptAndPasswordsAreMasked) {
  const std::string hostPort = url().substr(std::string("http://").size());
  const struct {
    int number;
    std::string cloneURL;
    std::string shown;
    std::string envLine;
  } cases[] = {
      {10, "http://bob:hunter2@" + hostPort + "/bob/app.git",
       "http://bob:xxxxx@" + hostPort + "/bob/app.git", kAllowLine},
      {11, "http://bob:hunter2@localhost:" + std::to_string(server_->port()) + "/bob/app.git",
       "http://bob:xxxxx@localhost:" + std::to_string(server_->port()) + "/bob/app.git",
       kForeignLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloneURL);
    const std::string number = std::to_string(c.number);
    server_->addFault(
        {.method = "GET",
         .path = "/repos/team/app/pulls/" + number,
         .kind = fakegitea::FaultKind::Body,
         .body = nlohmann::json{{"number", c.number},
                                {"head",
                                 {{"ref", "fix"},
                                  {"repo", {{"full_name", "bob/app"}, {"clone_url", c.cloneURL}}}}}}
                     .dump()});
    std::filesystem::remove(root_ + "/git.log");
    RunResult r = checkout({number, "--dir", "pr" + number});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("kivo pulls: git clone " + c.shown + " 失敗：exit status 128\n"))
        << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_TRUE(gitLog().ends_with(c.envLine)) << gitLog();
  }
}

}  // namespace
}  // namespace kivo::e2e
