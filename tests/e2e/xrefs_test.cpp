// `kivo xrefs` end to end: the distinct references of one issue with the
// source of their first occurrence, the requests that takes, and argument
// errors that make no request.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;

json xrefScenario() {
  return {
      {"users", {{{"login", "boss"}, {"token", "t-boss"}}}},
      {"orgs",
       {{{"name", "acme"}, {"members", {"boss"}}}, {{"name", "other"}, {"members", {"boss"}}}}},
      {"repos",
       {{{"owner", "acme"},
         {"name", "api"},
         {"issues",
          {{{"number", 3},
            {"title", "refs"},
            {"body",
             "see #12, also #12 and web#4; Web#4 x/acme/web#4 abc##4 "
             "http://git.example.com/acme/api/issues/5"},
            {"comments",
             {{{"user", "boss"}, {"body", "#12 again"}},
              {{"user", "amy"}, {"body", "(#3) and api#5, other/x#1 stranger/y#2 nothere#9"}}}}},
           {{"number", 4}, {"title", "none"}, {"body", "no references here"}},
           {{"number", 5},
            {"title", "cased"},
            {"body", "#7, ACME/api#3 and acme/API#3, Acme/web#4 then WEB#4; OTHER/x#1"}}}},
         {"pulls", {{{"number", 7}, {"title", "pr"}, {"body", "closes #3"}}}}},
        {{"owner", "acme"}, {"name", "web"}},
        {{"owner", "other"}, {"name", "x"}}}},
  };
}

using XrefsE2E = ServerTest;

TEST_F(XrefsE2E, DistinctHitsWithTheSourceOfFirstOccurrence) {
  start(xrefScenario());
  RunResult r = kivo({"xrefs", "acme/api", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"([{"owner":"acme","repo":"api","number":12,"source":"body"},)"
                   R"({"owner":"acme","repo":"web","number":4,"source":"body"},)"
                   R"({"owner":"acme","repo":"api","number":3,"source":"comment"},)"
                   R"({"owner":"acme","repo":"api","number":5,"source":"comment"},)"
                   R"({"owner":"other","repo":"x","number":1,"source":"comment"}])"
                   "\n");
  // One request each, in whatever order several jobs make them; the organisation's
  // repositories once for all texts.
  std::vector<std::string> asked = requests();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "GET /api/v1/orgs/acme/repos?limit=50",
                       "GET /api/v1/repos/acme/api/issues/3",
                       "GET /api/v1/repos/acme/api/issues/3/comments?limit=50",
                       "GET /api/v1/user/orgs?limit=50",
                   }));
}

// Gitea's names know no letter case: every spelling of a name is one reference, shown as Gitea
// spells it (the owners as the organisation list has them, the issue's own repository as its
// record has it, a bare name as the organisation's repositories have it).
TEST_F(XrefsE2E, NamesInAnyLetterCaseResolveToGiteasSpelling) {
  start(xrefScenario());
  RunResult r = kivo({"xrefs", "ACME/Api", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"owner":"acme","repo":"api","number":7,"source":"body"},)"
                   R"({"owner":"acme","repo":"api","number":3,"source":"body"},)"
                   R"({"owner":"acme","repo":"web","number":4,"source":"body"},)"
                   R"({"owner":"other","repo":"x","number":1,"source":"body"}])"
                   "\n");
}

TEST_F(XrefsE2E, PullRequestsTablesAndEmptyResults) {
  start(xrefScenario());
  RunResult pr = kivo({"--output", "table", "xrefs", "+7", "acme/api"});
  EXPECT_EQ(pr.status, 2);  // the repository comes first
  // The plus sign is accepted before a number, here that of a pull request, whose body "closes #3"
  // gives the only row.
  RunResult table = kivo({"--output", "table", "xrefs", "acme/api", "+7"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Cells are padded to the column width, so "body" carries two trailing blanks to match "source".
  EXPECT_EQ(table.out,
            "owner  repo  number  source\n"
            "─────  ────  ──────  ──────\n"
            "acme   api   3       body  \n");
  RunResult none = kivo({"xrefs", "acme/api", "4"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  // No bare repository name: the repositories are never listed.
  EXPECT_EQ(countPath("/api/v1/orgs/acme/repos"), 0);
}

TEST_F(XrefsE2E, MissingIssueIsAnAPIError) {
  start(xrefScenario());
  RunResult r = kivo({"xrefs", "acme/api", "99"});
  // A failed API call exits with 3, while argument errors exit with 2.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("kivo xrefs: gitea: GET /api/v1/repos/acme/api/issues/99"))
      << r.err;
}

TEST_F(XrefsE2E, ArgumentErrorsMakeNoRequest) {
  start(xrefScenario());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"acme/api", "0"}, "編號需為正整數，得到 \"0\""},
      {{"acme/api", "x"}, "編號需為正整數，得到 \"x\""},
      {{"acme/api", "+0"}, "編號需為正整數，得到 \"+0\""},
      {{"acme/api", "-3"}, "flag provided but not defined: -3"},
      {{"acme/api", "99999999999999999999"}, "編號需為正整數，得到 \"99999999999999999999\""},
      {{"acme/api"}, "xrefs 需要 <owner>/<repo> <number> 兩個參數"},
      {{"acme/api", "3", "4"}, "xrefs 需要 <owner>/<repo> <number> 兩個參數"},
      {{"acme", "3"}, "--repo 需為 owner/repo 形式"},
      {{"", "3"}, "--repo 需為 owner/repo 形式"},
      {{"acme/api", "3", "--all"}, "flag provided but not defined: -all"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"xrefs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = kivo(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("kivo xrefs: " + c.err + "\n")) << r.err;
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kivo::e2e
