// The repository from the checkout: a command that needs --repo and has none takes owner/repo
// from the git origin of the directory it runs in, in every address form git takes, when the
// origin is on the server; refused as before, with a note why, when it is elsewhere or there is
// none. --repo, when given, wins; the views over every repository never look.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/dailyops_fixture.hpp"

namespace kivo::e2e {
namespace {

class OriginTest : public DailyTest {
 protected:
  // A fresh git checkout whose origin is `address` (none when empty); its directory.
  std::string checkout(const std::string& address) {
    const std::string dir = dirs_.emplace_back().path();
    std::string script = "git init -q .";
    if (!address.empty()) script += " && git remote add origin \"$0\"";
    RunResult r = runProgram("/bin/sh", {"-c", script, address}, {{"HOME", dir}}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
  }
  // 127.0.0.1:port
  std::string hostPort() const { return url().substr(std::string("http://").size()); }

  std::deque<TempDir> dirs_;
};

TEST_F(OriginTest, TakesTheRepositoryFromTheOriginInEachAddressForm) {
  RunResult named = kivo({"issues", "list", "--repo", "team/app"});
  ASSERT_EQ(named.status, 0) << named.err;
  const std::vector<std::string> asked = lines();
  const std::vector<std::string> forms = {
      "http://" + hostPort() + "/team/app.git",    "http://" + hostPort() + "/team/app",
      "http://alice@" + hostPort() + "/team/app/", "ssh://git@127.0.0.1/team/app.git",
      "ssh://git@127.0.0.1:2222/team/app.git",     "git@127.0.0.1:team/app.git",
  };
  for (const std::string& origin : forms) {
    SCOPED_TRACE(origin);
    const std::string dir = checkout(origin);
    server_->clearRequests();
    RunResult r = kivo({"issues", "list"}, {}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, named.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(), asked);
  }

  // From a directory inside the checkout, and through GIT_DIR from anywhere, as git finds it.
  const std::string dir = checkout("git@127.0.0.1:team/app.git");
  std::filesystem::create_directory(dir + "/sub");
  server_->clearRequests();
  EXPECT_EQ(kivo({"issues", "list"}, {}, dir + "/sub").out, named.out);
  EXPECT_EQ(kivo({"issues", "list"}, {{"GIT_DIR", dir + "/.git"}}).out, named.out);
  EXPECT_EQ(lines().size(), 2 * asked.size());

  // --repo wins over the origin.
  server_->clearRequests();
  RunResult other = kivo({"pulls", "view", "1", "--repo", "a b/x y"}, {}, dir);
  EXPECT_EQ(other.status, 3);
  ASSERT_FALSE(lines().empty());
  EXPECT_TRUE(lines().front().starts_with("GET /api/v1/repos/a%20b/x%20y/pulls/1")) << other.err;
}

// A server under a sub-path: the origin's path starts with it, and the requests go under it.
TEST_F(OriginTest, AServerUnderASubPathFindsItsRepositoryBelowIt) {
  const std::string dir = checkout("http://" + hostPort() + "/git/team/app.git");
  RunResult r =
      runKivo({"--url", url() + "/git", "issues", "list"}, {{"KIVO_TOKEN", "t-alice"}}, "", dir);
  EXPECT_EQ(r.status, 3);  // the stand-in serves no sub-path: the request shows where it went
  ASSERT_EQ(lines().size(), 1u) << r.err;
  EXPECT_TRUE(lines().front().starts_with("GET /git/api/v1/repos/team/app/issues?")) << lines()[0];
}

TEST_F(OriginTest, RefusedWithANoteForAnotherServerOrNoOrigin) {
  const std::string first = "kivo issues: issues list 需要 --repo owner/repo\n";
  auto elsewhere = [&](const std::string& shown) {
    return first + "  目前目錄的 git 遠端 origin（" + shown + "）不是 " + hostPort() +
           " 上的倉庫\n";
  };
  const int otherPort = server_->port() == 65535 ? 1 : server_->port() + 1;
  struct Case {
    std::string origin;  // empty: a checkout without one
    std::string err;
  };
  const std::vector<Case> cases = {
      {"https://github.com/team/app.git", elsewhere("https://github.com/team/app.git")},
      {"https://user:secret@github.com/team/app.git", elsewhere("https://github.com/team/app.git")},
      {"http://127.0.0.1:" + std::to_string(otherPort) + "/team/app.git",
       elsewhere("http://127.0.0.1:" + std::to_string(otherPort) + "/team/app.git")},
      {"http://localhost:" + std::to_string(server_->port()) + "/team/app.git",
       elsewhere("http://localhost:" + std::to_string(server_->port()) + "/team/app.git")},
      {"git@github.com:team/app.git", elsewhere("github.com:team/app.git")},
      {"http://" + hostPort() + "/team", elsewhere("http://" + hostPort() + "/team")},
      {"", first + kNoOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    RunResult r = kivo({"issues", "list"}, {}, checkout(c.origin));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  RunResult outside = kivo({"issues", "list"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_EQ(outside.err, first + kNoOrigin);
  EXPECT_TRUE(lines().empty());
}

// `pulls` without a subcommand walks every repository, inside a checkout as outside one.
TEST_F(OriginTest, TheViewsOverEveryRepositoryIgnoreTheOrigin) {
  // The same requests, in whatever order several jobs make them arrive.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  RunResult outside = kivo({"pulls"});
  ASSERT_EQ(outside.status, 0) << outside.err;
  const std::vector<std::string> asked = sorted(lines());
  server_->clearRequests();
  RunResult inside = kivo({"pulls"}, {}, checkout("git@127.0.0.1:team/app.git"));
  EXPECT_EQ(inside.status, 0);
  EXPECT_EQ(inside.out, outside.out);
  EXPECT_EQ(sorted(lines()), asked);
}

}  // namespace
}  // namespace kivo::e2e
