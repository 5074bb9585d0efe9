// What the end-to-end tests of the daily commands share: a started stand-in
// server with a small team (alice, bob) and the repository team/app, a way
// to run kivo against it, and the request log in a form easy to compare.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {

// team/app: issues 1-3 and pull requests 4-7 (one number sequence), the branches main, topic,
// feature-x and feature-6, labels, milestones and a release; team/empty has nothing; "a b/x y"
// and team/"x/y" need percent-encoding.
inline nlohmann::json dailyScenario() {
  const std::string t0 = "2024-03-01T10:00:00Z";
  return {{"users",
           {{{"login", "alice"}, {"token", "t-alice"}}, {{"login", "bob"}, {"token", "t-bob"}}}},
          {"orgs", {{{"name", "team"}, {"members", {"alice", "bob"}}}}},
          {"repos",
           {{{"owner", "team"},
             {"name", "app"},
             {"updated_at", t0},
             {"branches", {"main", "topic", "feature-x", "feature-6"}},
             {"labels",
              {{{"name", "bug"}, {"color", "#ee0701"}, {"description", "Something broke"}},
               {{"name", "ui"}, {"color", "00aabb"}}}},
             {"milestones",
              {{{"id", 21}, {"title", "v1"}, {"description", "first <cut>"}, {"due_on", t0}},
               {{"id", 22}, {"title", "old"}, {"state", "closed"}}}},
             {"releases",
              {{{"tag_name", "v0.9"},
                {"name", "Beta"},
                {"prerelease", true},
                {"created_at", t0},
                {"published_at", "2024-03-02T10:00:00Z"}}}},
             {"issues",
              {{{"number", 1},
                {"title", "crash on start"},
                {"body", "It <crashes> & burns"},
                {"user", "bob"},
                {"assignees", {"alice", "bob"}},
                {"labels", {"bug", "ui"}},
                {"updated_at", "2024-03-01T11:00:00Z"},
                {"comments",
                 {{{"user", "bob"}, {"body", "looking"}, {"created_at", "2024-03-01T12:00:00Z"}},
                  {{"user", nullptr}, {"body", "ghost"}, {"created_at", "2024-03-01T13:00:00Z"}}}}},
               {{"number", 2},
                {"title", "slow"},
                {"labels", {"bug"}},
                {"updated_at", "2024-03-02T09:00:00Z"}},
               {{"number", 3}, {"title", "old"}, {"state", "closed"}, {"updated_at", t0}}}},
             {"pulls",
              {{{"number", 4},
                {"title", "add feature"},
                {"body", "adds it"},
                {"user", "bob"},
                {"head", {{"ref", "feature-x"}, {"sha", "1111"}}},
                {"updated_at", "2024-03-03T08:00:00Z"},
                {"comments", {{{"user", "alice"}, {"body", "nice"}, {"created_at", t0}}}}},
               {{"number", 5},
                {"title", "fix from fork"},
                {"user", "bob"},
                {"head", {{"ref", "fix"}, {"repo", "bob/app"}}},
                {"updated_at", "2024-03-03T09:00:00Z"}},
               {{"number", 6}, {"title", "done"}, {"merged", true}, {"updated_at", t0}},
               {{"number", 7}, {"title", "headless"}, {"head", nullptr}, {"updated_at", t0}}}}},
            {{"owner", "team"}, {"name", "empty"}, {"empty", true}, {"updated_at", t0}},
            {{"owner", "a b"},
             {"name", "x y"},
             {"updated_at", t0},
             {"issues", {{{"title", "spaced"}, {"updated_at", t0}}}}},
            {{"owner", "team"},
             {"name", "x/y"},
             {"private", true},
             {"updated_at", "2024-03-05T10:00:00Z"},
             {"issues", {{{"title", "slashed"}, {"updated_at", t0}}}}}}}};
}

// The note after "需要 --repo owner/repo" where no git checkout is.
inline const std::string kNoOrigin = "  目前目錄沒有 git 遠端 origin\n";

class DailyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakegitea::Server>(scenario());
    ASSERT_GT(server_->start(), 0) << server_->scenarioError();
  }

  virtual nlohmann::json scenario() { return dailyScenario(); }

  // kivo --url <server> args..., as alice unless env says otherwise; in `cwd`, else in a
  // directory outside any git checkout, whose origin would name a repository.
  RunResult kivo(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                 const std::string& cwd = "", const std::string& stdinText = "") {
    args.insert(args.begin(), {"--url", server_->url()});
    if (!env.count("KIVO_TOKEN") && !env.count("TEA_CONFIG")) env["KIVO_TOKEN"] = "t-alice";
    return runKivo(args, env, stdinText, cwd.empty() ? files_.path() : cwd);
  }

  // The requests since the start (or the last Clear) as "METHOD path?query".
  std::vector<std::string> lines() const { return requestLines(server_->requests()); }

  // The one request logged since the start; fails the test when there is not exactly one.
  fakegitea::RecordedRequest only() const {
    auto log = server_->requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? fakegitea::RecordedRequest{} : log.front();
  }

  std::string url() const { return server_->url(); }

  // No KIVO_TOKEN and a tea login file that does not parse: a command that looks up its
  // token fails on it (status 1), so a command that succeeds or is refused never looked.
  std::map<std::string, std::string> brokenLogin() {
    std::ofstream(files_.file("config.yml")) << "logins:\n  - name: x\n  garbage\n";
    return {{"TEA_CONFIG", files_.file("config.yml")}};
  }

  TempDir files_;

  std::unique_ptr<fakegitea::Server> server_;
};

}  // namespace kivo::e2e
