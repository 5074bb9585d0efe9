// Help at every level of the real binary, and the stand-in server's own: after every command and
// subcommand word, -h and
// --help (and, after a command with subcommands, `help`) print that level's help on standard
// error with the frame's line after it, status 0, and `kivo help <command> [<subcommand>]`
// prints the same text on standard output. What is printed comes from the command and router
// tables; the positional arguments each command takes are written down here, apart from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

#ifndef FAKEGITEA_BINARY
#error "FAKEGITEA_BINARY must name the stand-in server's program"
#endif

namespace kivo::e2e {
namespace {

// The positional arguments of every command path that takes any.
const std::map<std::string, std::vector<std::string>> kPositional = {
    {"api", {"<path>"}},
    {"comment", {"<number>", "[<text>…]"}},
    {"issues view", {"<number>"}},
    {"issues close", {"<number>"}},
    {"issues comment", {"<number>", "[<text>…]"}},
    {"pulls view", {"<number>"}},
    {"pulls merge", {"<number>"}},
    {"pulls approve", {"<number>", "[<text>…]"}},
    {"pulls close", {"<number>"}},
    {"pulls checkout", {"<number>"}},
    {"pulls comment", {"<number>", "[<text>…]"}},
    {"login default", {"<name>"}},
    {"login remove", {"<name>"}},
    {"xrefs", {"<owner>/<repo>", "<number>"}},
};

std::vector<std::string> words(const std::string& path) {
  std::vector<std::string> out;
  size_t space = path.find(' ');
  out.push_back(path.substr(0, space));
  if (space != std::string::npos) out.push_back(path.substr(space + 1));
  return out;
}

// The lines of a help's section: those indented under its heading, up to a blank line.
std::vector<std::string> section(const std::string& help, const std::string& heading) {
  std::vector<std::string> out;
  size_t at = help.find("\n" + heading + "\n");
  if (at == std::string::npos) return out;
  at += heading.size() + 2;
  while (at < help.size() && help.compare(at, 2, "  ") == 0) {
    size_t end = help.find('\n', at);
    out.push_back(help.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return out;
}

class Help : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.start(), 0) << server_.scenarioError(); }

  RunResult kivo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--url", server_.url()});
    return runKivo(args, {{"KIVO_TOKEN", "t-alice"}});
  }

  // Every way of asking for the help of `path` gives the same text: the one `kivo help` prints.
  std::string helpOf(const std::string& path, bool router) {
    std::vector<std::string> w = words(path);
    std::vector<std::string> asked = {"help"};
    asked.insert(asked.end(), w.begin(), w.end());
    RunResult printed = kivo(asked);
    EXPECT_EQ(printed.status, 0) << path << ": " << printed.err;
    EXPECT_EQ(printed.err, "") << path;
    std::vector<std::vector<std::string>> ways;
    for (const char* flag : {"-h", "--help"}) {
      ways.push_back(w);
      ways.back().push_back(flag);
    }
    if (router) ways.push_back({w.front(), "help"});
    if (w.size() == 2) ways.push_back({w.front(), "help", w.back()});
    for (const std::vector<std::string>& way : ways) {
      RunResult r = kivo(way);
      EXPECT_EQ(r.status, 0) << path << ": " << r.err;
      EXPECT_EQ(r.out, "") << path;
      EXPECT_EQ(r.err, printed.out + "kivo " + w.front() + ": help requested\n") << path;
    }
    return printed.out;
  }

  fakegitea::Server server_{{{"users", {{{"login", "alice"}, {"token", "t-alice"}}}}}};
};

TEST_F(Help, EveryCommandAndSubcommandAnswersWithItsSynopsisAndItsPositionalArguments) {
  std::map<std::string, std::string> pages;  // by path
  for (const cli::Command& row : cli::commands()) {
    const std::string name(row.name);
    const std::string page = pages[name] = helpOf(name, row.routes != nullptr);
    EXPECT_TRUE(page.starts_with("kivo " + name + " — " + cli::commandUsage(row) + "\n\n用法：\n"))
        << page;
    std::vector<std::string> synopses = section(page, "用法：");
    if (row.routes == nullptr) {
      EXPECT_EQ(synopses.size(), 1u) << page;
      continue;
    }
    // A router lists every subcommand with its text and the synopsis its own help shows.
    ASSERT_FALSE(synopses.empty()) << page;
    EXPECT_EQ(synopses.back(), "kivo " + name + " <子命令> [參數]");
    std::vector<std::string> listed = section(page, "子命令：");
    ASSERT_EQ(listed.size(), 2 * row.routes->subcommands.size()) << page;
    for (size_t i = 0; i < row.routes->subcommands.size(); ++i) {
      const cli::Subcommand& sub = row.routes->subcommands[i];
      const std::string path = name + " " + std::string(sub.name);
      ASSERT_FALSE(sub.summary.empty()) << path;
      EXPECT_EQ(listed[2 * i].substr(0, sub.name.size() + 1), std::string(sub.name) + " ");
      EXPECT_TRUE(listed[2 * i].ends_with("  " + std::string(sub.summary))) << listed[2 * i];
      const std::string subPage = pages[path] = helpOf(path, false);
      EXPECT_TRUE(subPage.starts_with("kivo " + path + " — " + std::string(sub.summary) + "\n"))
          << subPage;
      std::vector<std::string> own = section(subPage, "用法：");
      ASSERT_EQ(own.size(), 1u) << subPage;
      EXPECT_EQ(listed[2 * i + 1].substr(listed[2 * i + 1].find_first_not_of(' ')), own.front());
    }
  }
  ASSERT_GE(pages.size(), 40u);

  size_t positional = 0;
  for (const auto& [path, page] : pages) {
    const std::string synopsis = section(page, "用法：").front();
    EXPECT_TRUE(synopsis == "kivo " + path || synopsis.starts_with("kivo " + path + " "))
        << synopsis;
    auto wanted = kPositional.find(path);
    if (wanted == kPositional.end()) {
      EXPECT_EQ(synopsis.find("<number>"), std::string::npos) << synopsis;
    } else {
      ++positional;
      for (const std::string& arg : wanted->second) {
        EXPECT_NE(synopsis.find(" " + arg), std::string::npos) << synopsis << " lacks " << arg;
      }
    }
    // An example is one command line of the command's own words.
    std::vector<std::string> example = section(page, "範例：");
    EXPECT_LE(example.size(), 1u) << page;
    if (!example.empty()) {
      size_t at = example.front().find("kivo ");
      ASSERT_NE(at, std::string::npos) << example.front();
      EXPECT_NE((example.front() + " ").find(" " + path + " ", at), std::string::npos)
          << example.front();
    }
  }
  EXPECT_EQ(positional, kPositional.size()) << "a path of the table above is no command";
  EXPECT_TRUE(server_.requests().empty());
}

// Commands that take no arguments answer a help word with their help; anything else they
// refuse as before.
TEST_F(Help, CommandsWithoutArgumentsStillRefuseOtherWords) {
  for (const char* name : {"mine", "next", "orgs", "whoami", "version"}) {
    RunResult help = kivo({name, "-h"});
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_TRUE(help.err.starts_with("kivo " + std::string(name) + " — ")) << help.err;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"x"}, {"-h", "x"}, {"--x"}}) {
      std::vector<std::string> args = {name};
      args.insert(args.end(), extra.begin(), extra.end());
      RunResult r = kivo(args);
      EXPECT_EQ(r.status, 2) << name;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kivo " + std::string(name) + ": " + name + " 不接受參數\n");
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The stand-in server's program, which the demo and a person trying out an agent start by
// hand, describes its flags; a wrong one still gets the short usage on standard error.
TEST(StandInProgram, HelpDescribesEveryFlag) {
  for (const char* word : {"--help", "-h"}) {
    RunResult r = runProgram(FAKEGITEA_BINARY, {word});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("usage: fakegitea --scenario FILE")) << r.out;
    for (const char* flag : {"--scenario FILE ", "--port P ", "--port-file F ", "--latency-ms N ",
                             "--max-response-items N ", "--tls-cert F, --tls-key F "}) {
      EXPECT_NE(r.out.find("\n  " + std::string(flag)), std::string::npos) << flag;
    }
  }
  RunResult bad = runProgram(FAKEGITEA_BINARY, {"--nope", "1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("fakegitea: unknown flag --nope\nusage: fakegitea")) << bad.err;
}

}  // namespace
}  // namespace kivo::e2e
