// The fault matrix: representative commands of every group run as the real binary against the
// stand-in server, once clean to learn the requests they make, then with one fault injected at
// the first, a middle and the last of those requests. Each case checks the exit status and the
// standard-error line the command owes, that nothing reaches standard output where nothing is
// to be printed, that the process neither crashed nor tripped a sanitizer, that a refused write
// was not applied, that the login file is either untouched or complete, and that no request
// carried the token to another host. Case names read command__position__fault.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"
#include "fakegitea/testcerts.hpp"

namespace kivo::e2e {
namespace {

using fakegitea::FaultKind;
using nlohmann::json;

const std::string kToken = "t-fault-alice-5f3a9c";
const std::string kOldToken = "t-fault-old-77e1d0";

// alice in organisation team (Agents: alice, bob). team/app holds issue 1 (assigned to alice,
// commented by bob, referring to its child #3 and to app#2), issue 3 and alice's pull request 2
// waiting on her after bob's comment; milestone v1 holds issue 1. alice/big, outside every
// organisation, has 101 issues: three pages for `issues list`.
json scenario() {
  json big = json::array();
  for (int n = 1; n <= 101; ++n) {
    big.push_back({{"number", n},
                   {"title", "big " + std::to_string(n)},
                   {"created_at", "2024-01-01T00:00:00Z"}});
  }
  return {
      // Pull requests that name their teams, so that the patrol reads no reviews and its first,
      // middle and last requests stay those the positions below describe.
      {"team_review_requests", "teams"},
      {"users", {{{"login", "alice"}, {"token", kToken}}}},
      {"orgs",
       {{{"name", "team"},
         {"members", {"alice"}},
         {"teams", {{{"id", 7}, {"name", "Agents"}, {"members", {"alice", "bob"}}}}}}}},
      {"repos",
       {{{"owner", "team"},
         {"name", "app"},
         {"milestones", {{{"id", 3}, {"title", "v1"}, {"due_on", "2024-06-01T00:00:00Z"}}}},
         {"issues",
          {{{"number", 1},
            {"title", "crash"},
            {"body", "see #3 and app#2"},
            {"user", "bob"},
            {"assignees", {"alice"}},
            {"milestone", "v1"},
            {"created_at", "2024-01-01T00:00:00Z"},
            {"comments",
             {{{"user", "bob"}, {"body", "ping"}, {"created_at", "2024-01-02T00:00:00Z"}}}}},
           {{"number", 3},
            {"title", "child"},
            {"user", "bob"},
            {"created_at", "2024-01-03T00:00:00Z"}}}},
         {"pulls",
          {{{"number", 2},
            {"title", "fix"},
            {"user", "alice"},
            {"requested_reviewers", {"bob"}},
            {"created_at", "2024-01-01T00:00:00Z"},
            {"comments",
             {{{"user", "bob"}, {"body", "nit"}, {"created_at", "2024-01-02T00:00:00Z"}}}}}}}},
        {{"owner", "alice"}, {"name", "big"}, {"issues", big}}}},
  };
}

enum class Position { First, Middle, Last };
enum class Fault {
  Http401,
  Http404,
  Http500,
  Http502,
  Drop,
  Truncated,
  NotJSON,
  WrongType,
  Delay,
  RedirectChain,
  RedirectOtherHost,
  EndlessBody,
  TLSUntrusted,
  TLSExpired,
};
enum class TokenFrom { Flag, Env, ConfigFile, None };

const char* positionName(Position p) {
  switch (p) {
    case Position::First:
      return "first";
    case Position::Middle:
      return "middle";
    case Position::Last:
      return "last";
  }
  return "";
}

const char* faultName(Fault f) {
  switch (f) {
    case Fault::Http401:
      return "http401";
    case Fault::Http404:
      return "http404";
    case Fault::Http500:
      return "http500";
    case Fault::Http502:
      return "http502";
    case Fault::Drop:
      return "drop";
    case Fault::Truncated:
      return "truncated";
    case Fault::NotJSON:
      return "not_json";
    case Fault::WrongType:
      return "wrong_type";
    case Fault::Delay:
      return "delay";
    case Fault::RedirectChain:
      return "redirect_chain11";
    case Fault::RedirectOtherHost:
      return "redirect_other_host";
    case Fault::EndlessBody:
      return "endless_body";
    case Fault::TLSUntrusted:
      return "tls_untrusted";
    case Fault::TLSExpired:
      return "tls_expired";
  }
  return "";
}

bool isTls(Fault f) { return f == Fault::TLSUntrusted || f == Fault::TLSExpired; }

// What a fault does to the request it hits, when the command does not absorb it.
enum class Effect {
  Fails,       // the request fails: API error, exit status 3
  Unaffected,  // the command does not read what the fault changed: same result as clean
  RawBody,     // `api` prints the faulted body as it came
  // A 404 to one repository's issue or pull-request listing inside a walk over every
  // repository (a repository whose issues are off answers so): that repository is skipped.
  SkipsRepository,
  // A 404 to a milestone's item listing in the overview: the milestone stays, without items.
  MilestoneWithoutItems,
};

// One representative command. `args` come after "--url <server>" (and the token, by `token`).
struct Command {
  std::string slug;
  std::string word;  // the command word the frame names in "kivo %s: %v"
  std::vector<std::string> args;
  TokenFrom token;
  bool multi;            // makes at least three requests: first, middle and last differ
  bool absorbs = false;  // `stalled`: failures after /user and /user/orgs are absorbed
  bool write = false;    // a write: a failed one must not have been applied
  // Positions whose answer the command does not read at all (NotJSON, WrongType).
  std::set<Position> bodyIgnored = {};
  // `stalled`: the item ("type owner/repo#number") that an absorbed failure at a position
  // leaves out of the report; everything else is still judged.
  std::map<Position, std::string> absorbedLoses = {};
};

const std::vector<Command>& commands() {
  static const std::vector<Command> commands = {
      {.slug = "api",
       .word = "api",
       .args = {"api", "/repos/team/app/issues/1"},
       .token = TokenFrom::Flag,
       .multi = false},
      {.slug = "issues_list",
       .word = "issues",
       .args = {"issues", "list", "--repo", "alice/big"},
       .token = TokenFrom::Env,
       .multi = true},
      {.slug = "issues_create",
       .word = "issues",
       .args = {"issues", "create", "--repo", "team/app", "--title", "new", "--yes"},
       .token = TokenFrom::Env,
       .multi = false,
       .write = true},
      // The merge answer has no body kivo reads: it prints the number asked for.
      {.slug = "pulls_merge",
       .word = "pulls",
       .args = {"pulls", "merge", "--repo", "team/app", "2", "--yes"},
       .token = TokenFrom::Flag,
       .multi = false,
       .write = true,
       .bodyIgnored = {Position::First}},
      {.slug = "whoami",
       .word = "whoami",
       .args = {"whoami"},
       .token = TokenFrom::ConfigFile,
       .multi = false},
      {.slug = "next", .word = "next", .args = {"next"}, .token = TokenFrom::Env, .multi = true},
      {.slug = "members_has_work",
       .word = "members",
       .args = {"members", "--has-work"},
       .token = TokenFrom::ConfigFile,
       .multi = true},
      {.slug = "stalled",
       .word = "stalled",
       .args = {"stalled"},
       .token = TokenFrom::ConfigFile,
       .multi = true,
       .absorbs = true,
       // The middle request lists issue 1's comments; the last one pull request 2's.
       .absorbedLoses = {{Position::Middle, "issue team/app#1"},
                         {Position::Last, "pull team/app#2"}}},
      {.slug = "milestones",
       .word = "milestones",
       .args = {"milestones"},
       .token = TokenFrom::Env,
       .multi = true},
      {.slug = "xrefs",
       .word = "xrefs",
       .args = {"xrefs", "team/app", "1"},
       .token = TokenFrom::Flag,
       .multi = true},
      {.slug = "login_add",
       .word = "login",
       .args = {"login", "add", "--name", "fm", "--token", kToken},
       .token = TokenFrom::None,
       .multi = false},
  };
  return commands;
}

struct Case {
  size_t command;
  Position position;
  Fault fault;
  std::string name() const {
    return commands()[command].slug + "__" + positionName(position) + "__" + faultName(fault);
  }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name(); }

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (size_t c = 0; c < commands().size(); ++c) {
    for (int f = 0; f <= static_cast<int>(Fault::TLSExpired); ++f) {
      auto fault = static_cast<Fault>(f);
      // A certificate is checked once, before the first request is sent.
      bool onlyFirst = !commands()[c].multi || isTls(fault);
      // `api` prints an answer of any length as it comes: an endless one ends at --timeout.
      if (fault == Fault::EndlessBody && commands()[c].slug == "api") continue;
      for (Position p : {Position::First, Position::Middle, Position::Last}) {
        if (onlyFirst && p != Position::First) continue;
        cases.push_back({c, p, fault});
      }
    }
  }
  return cases;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A login file with one login for another host, which `login add` must keep.
std::string oldConfig() {
  return "# kept by hand\nlogins:\n    - name: old\n      url: https://old.example:3000\n"
         "      token: " +
         kOldToken + "\n      default: true\npreferences:\n  editor: vim\n";
}

// oldConfig after `login add` of fm for `url`: the new login is the default now.
std::string addedConfig(const std::string& url) {
  std::string text = oldConfig();
  text.replace(text.find("default: true"), 13, "default: false");
  const std::string f = "      ";
  text.insert(text.find("preferences:"),
              "    - name: fm\n" + f + "url: " + url + "\n" + f + "token: " + kToken + "\n" + f +
                  "default: true\n" + f + "ssh_host: \"\"\n" + f + "ssh_key: \"\"\n" + f +
                  "insecure: false\n" + f + "ssh_certificate_principal: \"\"\n" + f +
                  "ssh_agent: false\n" + f + "ssh_key_agent_pub: \"\"\n" + f +
                  "version_check: false\n" + f + "user: alice\n" + f + "created: 0\n");
  return text;
}

// A login file whose login for `url` carries the token.
std::string tokenConfig(const std::string& url) {
  return "logins:\n  - name: fm\n    url: " + url + "\n    token: " + kToken +
         "\n    default: true\n";
}

// A key of the answer to `path` that kivo reads, for WrongType to spoil (the fault's default
// choice, number/login/id, is a key some records do not have, which kivo rightly ignores).
std::string wrongTypeKey(const std::string& path) {
  auto endsWith = [&](std::string_view s) { return path.ends_with(s); };
  if (path == "/api/v1/user" || endsWith("/members")) return "login";
  if (path == "/api/v1/user/orgs") return "username";
  if (endsWith("/teams") || endsWith("/repos")) return "name";
  if (endsWith("/comments")) return "body";
  if (endsWith("/timeline")) return "type";
  return "title";  // issues, pull requests, milestones
}

std::string log(const std::vector<fakegitea::RecordedRequest>& log) {
  std::string out;
  for (const auto& r : log) out += "  " + requestLine(r) + "\n";
  return out;
}

// The (type repo#number reason) lines of stalled's JSON output.
std::vector<std::string> stalledItems(const std::string& out) {
  std::vector<std::string> items;
  json list = json::parse(out, nullptr, false);
  if (!list.is_array()) return {"not a JSON list: " + out};
  for (const auto& it : list) {
    items.push_back(it.value("type", "") + " " + it.value("repo", "") + "#" +
                    std::to_string(it.value("number", 0)) + " " + it.value("reason", ""));
  }
  return items;
}

class FaultMatrix : public ::testing::TestWithParam<Case> {
 protected:
  // Runs the case's command against `server`; the home directory and its login file persist
  // for the case.
  RunResult Run(const fakegitea::Server& server, std::map<std::string, std::string> env = {},
                const std::string& timeout = "") {
    const Command& c = commands()[GetParam().command];
    std::vector<std::string> args;
    if (!timeout.empty()) args.insert(args.end(), {"--timeout", timeout});
    if (c.slug == "login_add") {
      args.insert(args.end(), c.args.begin(), c.args.begin() + 2);
      args.insert(args.end(), {"--url", server.url()});
      args.insert(args.end(), c.args.begin() + 2, c.args.end());
    } else {
      args.insert(args.end(), {"--url", server.url()});
      if (c.token == TokenFrom::Flag) args.insert(args.end(), {"--token", kToken});
      args.insert(args.end(), c.args.begin(), c.args.end());
    }
    if (c.token == TokenFrom::Env) env["KIVO_TOKEN"] = kToken;
    if (c.token == TokenFrom::ConfigFile) writeFile(config(), tokenConfig(server.url()));
    if (c.slug == "login_add") writeFile(config(), oldConfig());
    env["HOME"] = home_.path();
    return runKivo(args, env);
  }
  std::string config() const { return home_.file(".config/tea/config.yml"); }

  TempDir home_;
};

TEST_P(FaultMatrix, Case) {
  const Case& k = GetParam();
  const Command& c = commands()[k.command];

  // The clean run: the command's requests in the order of one job (the positions are those of
  // that order), and its result to compare with.
  RunResult clean;
  std::vector<fakegitea::RecordedRequest> sequence;
  std::string cleanConfig, cleanURL;
  {
    fakegitea::Server server(scenario());
    ASSERT_EQ(server.scenarioError(), "");
    ASSERT_GT(server.start(), 0);
    clean = Run(server, {{"KIVO_JOBS", "1"}});
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.err, "");
    ASSERT_NE(clean.out, "");
    sequence = server.requests();
    cleanConfig = readFile(config());
    cleanURL = server.url();
  }
  ASSERT_FALSE(sequence.empty());
  if (c.multi) {
    ASSERT_GE(sequence.size(), 3u) << log(sequence);
  } else {
    ASSERT_EQ(sequence.size(), 1u) << log(sequence);
  }
  size_t index = k.position == Position::First  ? 0
                 : k.position == Position::Last ? sequence.size() - 1
                                                : (sequence.size() - 1) / 2;
  const fakegitea::RecordedRequest& target = sequence[index];
  // The fault counts the requests of the same method, path and query (a page of a listing, in
  // whatever order several jobs ask for the pages): which one of them is ours.
  int nth = 0;
  for (size_t i = 0; i <= index; ++i) {
    nth += sequence[i].method == target.method && sequence[i].path == target.path &&
           (target.query.empty() || sequence[i].query == target.query);
  }
  const std::string op = target.method + " " + target.path;
  SCOPED_TRACE("fault on request " + std::to_string(index + 1) + " of " +
               std::to_string(sequence.size()) + " (" + op + ", #" + std::to_string(nth) +
               " of its path); the clean run made:\n" + log(sequence));

  // The faulted run, on a fresh server (the clean run may have written) and in a fresh home.
  home_ = TempDir();
  fakegitea::Server server(scenario());
  ASSERT_EQ(server.scenarioError(), "");
  std::map<std::string, std::string> env;
  std::string timeout;
  TempDir certDir;
  if (isTls(k.fault)) {
    auto certs = fakegitea::makeTestCertificates(certDir.path());
    ASSERT_TRUE(certs) << certs.error();
    const std::string& cert =
        k.fault == Fault::TLSExpired ? certs->expiredCertFile : certs->certFile;
    ASSERT_GT(server.startTls(cert, certs->keyFile), 0);
    // The expired certificate is signed by an authority kivo is told to trust.
    if (k.fault == Fault::TLSExpired) env["SSL_CERT_FILE"] = certs->caFile;
  } else {
    ASSERT_GT(server.start(), 0);
  }
  fakegitea::Fault fault{
      .method = target.method, .path = target.path, .nth = nth, .query = target.query};
  switch (k.fault) {
    case Fault::Http401:
    case Fault::Http404:
    case Fault::Http500:
    case Fault::Http502:
      fault.kind = FaultKind::Status;
      fault.status = k.fault == Fault::Http401   ? 401
                     : k.fault == Fault::Http404 ? 404
                     : k.fault == Fault::Http500 ? 500
                                                 : 502;
      break;
    case Fault::Drop:
      fault.kind = FaultKind::Drop;
      break;
    case Fault::Truncated:
      fault.kind = FaultKind::Truncated;
      break;
    case Fault::NotJSON:
      fault.kind = FaultKind::NotJSON;
      break;
    case Fault::WrongType:
      fault.kind = FaultKind::WrongType;
      fault.field = wrongTypeKey(target.path);
      break;
    case Fault::Delay:
      fault.kind = FaultKind::Delay;
      fault.delay = std::chrono::seconds(1);
      timeout = "300ms";
      break;
    case Fault::RedirectChain:
      fault.kind = FaultKind::RedirectChain;
      fault.hops = 11;
      break;
    case Fault::RedirectOtherHost:
      fault.kind = FaultKind::RedirectOtherHost;
      break;
    case Fault::EndlessBody:
      fault.kind = FaultKind::Stream;
      break;
    case Fault::TLSUntrusted:
    case Fault::TLSExpired:
      break;
  }
  if (!isTls(k.fault)) server.addFault(fault);
  // libcurl sends a request again when a kept-alive connection closed before any answer (as
  // Go's client does for a GET): with one job once, on a fresh connection; with several on
  // another kept connection while there is one, up to five times more (its CONN_MAX_RETRIES),
  // six tries in all. A dropping server drops every try.
  if (k.fault == Fault::Drop) {
    for (int again = 1; again < 6; ++again) {
      fault.nth = nth + again;
      server.addFault(fault);
    }
  }

  RunResult r = Run(server, env, timeout);
  const std::string logLines = log(server.requests());
  SCOPED_TRACE("the faulted run made:\n" + logLines);

  // Never a crash or a sanitizer report (which exits with 86).
  EXPECT_LT(r.status, 128) << r.err;
  EXPECT_NE(r.status, 86) << r.err;

  // No request that reached another host name carried the token.
  for (const auto& req : server.requests()) {
    if (req.header("Host").starts_with("localhost")) {
      EXPECT_FALSE(req.hasHeader("Authorization")) << req.method << " " << req.target();
    } else {
      EXPECT_EQ(req.header("Authorization"), "token " + kToken)
          << req.method << " " << req.target();
    }
  }
  if (isTls(k.fault)) {
    EXPECT_EQ(logLines, "") << "a rejected certificate stops the request before it is sent";
  }

  Effect effect = Effect::Fails;
  if ((k.fault == Fault::WrongType || k.fault == Fault::NotJSON) && c.bodyIgnored.count(k.position))
    effect = Effect::Unaffected;
  if ((k.fault == Fault::WrongType || k.fault == Fault::NotJSON) && c.slug == "api")
    effect = Effect::RawBody;
  bool repoListing = target.path.starts_with("/api/v1/repos/") &&
                     (target.path.ends_with("/issues") || target.path.ends_with("/pulls"));
  bool walk = c.slug == "next" || c.slug == "members_has_work";
  if (k.fault == Fault::Http404 && repoListing && walk) effect = Effect::SkipsRepository;
  if (k.fault == Fault::Http404 && repoListing && c.slug == "milestones")
    effect = Effect::MilestoneWithoutItems;
  bool ends = target.path == "/api/v1/user" || target.path == "/api/v1/user/orgs";
  if (c.absorbs && !ends && effect == Effect::Fails) {
    // The patrol reports what it could judge without the failed answer.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(c.absorbedLoses.count(k.position));
    const std::string lost = c.absorbedLoses.at(k.position) + " ";
    std::vector<std::string> expected;
    for (const auto& item : stalledItems(clean.out)) {
      if (!item.starts_with(lost)) expected.push_back(item);
    }
    EXPECT_EQ(expected.size() + 1, stalledItems(clean.out).size()) << clean.out;
    EXPECT_EQ(stalledItems(r.out), expected) << r.out;
    return;
  }

  switch (effect) {
    case Effect::Unaffected:
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (c.slug == "stalled") {
        EXPECT_EQ(stalledItems(r.out), stalledItems(clean.out));
      } else if (c.slug != "login_add") {
        EXPECT_EQ(r.out, clean.out);
      }
      return;
    case Effect::RawBody:
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (k.fault == Fault::NotJSON) {
        EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>")) << r.out;
      } else {
        EXPECT_NE(r.out.find("\"title\":5,"), std::string::npos) << r.out;
      }
      return;
    case Effect::SkipsRepository: {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // What is left is part of the clean result.
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);)
        EXPECT_NE(clean.out.find(line + "\n"), std::string::npos) << line;
      return;
    }
    case Effect::MilestoneWithoutItems: {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      auto faulted = nlohmann::json::parse(r.out), whole = nlohmann::json::parse(clean.out);
      ASSERT_EQ(faulted.size(), whole.size()) << r.out;
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(faulted[i]["id"], whole[i]["id"]);
        EXPECT_EQ(faulted[i]["unassigned"], nlohmann::json::array());
      }
      return;
    }
    case Effect::Fails:
      break;
  }

  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "") << "nothing is printed when the command fails";
  // One line: "kivo <word>: gitea: <METHOD> <path>: <cause>".
  std::string head = "kivo " + c.word + ": ";
  if (c.slug == "login_add" && (k.fault == Fault::Http401 || k.fault == Fault::RedirectOtherHost))
    head += "token rejected by " + server.url() + ": ";
  head += "gitea: " + op + ": ";
  ASSERT_TRUE(r.err.starts_with(head)) << r.err;
  ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
  std::string cause = r.err.substr(head.size(), r.err.size() - head.size() - 1);
  EXPECT_EQ(cause.find('\n'), std::string::npos) << r.err;
  // A write follows no redirect: its one request, answered with the redirect, is all there is,
  // and the message says where the redirect led.
  const std::string redirectedTo = k.fault == Fault::RedirectChain
                                       ? server.url() + "/api/v1/_redirect/10"
                                       : "http://localhost:" + std::to_string(server.port());
  const std::string writeRedirected = "HTTP 302 (moved to " + redirectedTo + target.target() + ")";
  if (c.write && (k.fault == Fault::RedirectChain || k.fault == Fault::RedirectOtherHost)) {
    EXPECT_EQ(server.requests().size(), 1u);
  }
  switch (k.fault) {
    case Fault::Http401:
      EXPECT_EQ(cause, "HTTP 401");
      break;
    case Fault::RedirectOtherHost:  // the token stays behind: the other host refuses
      EXPECT_EQ(cause, c.write ? writeRedirected : "HTTP 401");
      break;
    case Fault::Http404:
      EXPECT_EQ(cause, "HTTP 404");
      break;
    case Fault::Http500:
      EXPECT_EQ(cause, "HTTP 500");
      break;
    case Fault::Http502:
      EXPECT_EQ(cause, "HTTP 502");
      break;
    case Fault::Drop:
      EXPECT_EQ(cause, "Empty reply from server");
      break;
    case Fault::Truncated:
      EXPECT_EQ(cause, "transfer closed with 64 bytes remaining to read");
      break;
    case Fault::NotJSON:
    case Fault::WrongType:
      EXPECT_TRUE(cause.starts_with("decode response: ")) << cause;
      break;
    case Fault::Delay:
      EXPECT_TRUE(cause.starts_with("Operation timed out after ")) << cause;
      break;
    case Fault::RedirectChain:
      EXPECT_EQ(cause, c.write ? writeRedirected : "stopped after 10 redirects");
      break;
    case Fault::EndlessBody:
      EXPECT_EQ(cause, "response body larger than 64 MiB");
      break;
    case Fault::TLSUntrusted:
      EXPECT_NE(cause.find("unable to get local issuer certificate"), std::string::npos) << cause;
      break;
    case Fault::TLSExpired:
      EXPECT_NE(cause.find("certificate has expired"), std::string::npos) << cause;
      break;
  }

  if (c.write && !isTls(k.fault) && k.fault != Fault::Delay && k.fault != Fault::Truncated &&
      k.fault != Fault::NotJSON && k.fault != Fault::WrongType) {
    // The server never acted on the write, and kivo did not send it again elsewhere.
    json state = server.state();
    for (const auto& repo : state["repos"]) {
      if (repo["full_name"] != "team/app") continue;
      EXPECT_EQ(repo["issues"].size(), 3u) << "an issue was created";
      for (const auto& pr : repo["pulls"]) EXPECT_EQ(pr["merged"], false);
    }
  }
  if (c.slug == "login_add") {
    // The file is as it was; the clean run shows what a completed add leaves.
    EXPECT_EQ(readFile(config()), oldConfig());
    EXPECT_EQ(filesIn(home_.file(".config/tea")), std::vector<std::string>{"config.yml"});
    EXPECT_EQ(cleanConfig, addedConfig(cleanURL));
  }
}

// Beside the matrix: faults no single request position describes.

TEST(Faults, AServerThatIgnoresThePageEndsTheListingInsteadOfLoopingForEver) {
  fakegitea::Server server(scenario());
  ASSERT_GT(server.start(), 0) << server.scenarioError();
  server.addFault({.path = "/repos/alice/big/issues", .kind = FaultKind::IgnorePage});
  // One job asks for page 2 after page 1; several ask for pages 2 and 3, which the total of 101
  // promises, at once.
  for (const auto& [jobs, most] : {std::pair{"1", 2u}, std::pair{"", 3u}}) {
    SCOPED_TRACE(*jobs ? "one job" : "the default jobs");
    server.clearRequests();
    std::vector<std::string> args = {"--url", server.url()};
    if (*jobs) args.insert(args.end(), {"--jobs", jobs});
    args.insert(args.end(), {"issues", "list", "--repo", "alice/big"});
    RunResult r = runKivo(args, {{"KIVO_TOKEN", kToken}});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kivo issues: gitea: GET /api/v1/repos/alice/big/issues: page 2 repeats the page "
              "before it\n");
    if (*jobs) {
      EXPECT_EQ(server.requests().size(), most) << log(server.requests());
    } else {
      EXPECT_LE(server.requests().size(), most) << log(server.requests());
    }
  }
}

TEST(Faults, ATokenOrMethodThatWouldSplitTheRequestStopsItBeforeItIsSent) {
  // A line break (or a lone carriage return, which a login file's double-quoted token can hold
  // as "\r") would send the text after it as a header or request line of its own.
  fakegitea::Server server(scenario());
  ASSERT_GT(server.start(), 0) << server.scenarioError();
  TempDir home;
  const std::string config = home.file(".config/tea/config.yml");
  writeFile(config, "logins:\n  - name: fm\n    url: " + server.url() + "\n    token: \"" + kToken +
                        "\\rX-Injected: yes\"\n");
  const std::string badHeader = "invalid header field value for \"Authorization\"\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{"whoami"},
       {{"KIVO_TOKEN", kToken + "\r\nX-Injected: yes"}},
       "kivo whoami: gitea: GET /api/v1/user: " + badHeader},
      {{"whoami"}, {{"HOME", home.path()}}, "kivo whoami: gitea: GET /api/v1/user: " + badHeader},
      {{"--token", kToken, "api", "--yes", "--method", "get /x HTTP/1.1\r\nX-Injected: yes",
        "/version"},
       {},
       // The message shows the line break as it shows any control character.
       "kivo api: gitea: GET /X HTTP/1.1\\r\\nX-INJECTED: YES /api/v1/version: invalid method "
       "\"GET /X HTTP/1.1\\r\\nX-INJECTED: YES\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--url", server.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runKivo(args, c.env);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(log(server.requests()), "");
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrix, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name();
                         });

}  // namespace
}  // namespace kivo::e2e
