// kivo-docgen's model against the program in this process: the table of router subcommand
// words against the routers themselves, the readers of the usage text and of flag listings,
// the manual page's include file, the README's command reference and the demo's tour.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/io.hpp"
#include "cli/cli.hpp"
#include "docgen/model.hpp"
#include "docgen/render.hpp"
#include "docgen/router_words.hpp"

#ifndef KIVO_SOURCE_DIR
#error "KIVO_SOURCE_DIR must name the source tree"
#endif

namespace kivo::docgen {
namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The router's answer to a word that is no subcommand. The URL leads nowhere and the token is
// given, so that a handler that went further than its checks could neither read a file nor
// reach a server.
Status probe(const std::string& command, StringWriter& err) {
  StringWriter out;
  cli::Env env{out, err, cli::defaultGlobals()};
  env.Globals.URL = "http://127.0.0.1:1";
  env.Globals.Token = "unused";
  return cli::commands().at(command).run(env, {"no-such-subcommand"});
}

TEST(RouterTable, EveryListedWordIsAcceptedAndTheRouterNamesExactlyThese) {
  for (const auto& [command, words] : routerSubcommands()) {
    ASSERT_TRUE(cli::commands().contains(command)) << command << " is not a command";
    for (const std::string& word : words) {
      auto flags = DiscoverFlags({command, word});
      ASSERT_TRUE(flags.has_value()) << flags.error().Message();
      EXPECT_TRUE(flags->has_value()) << command << " " << word << " -h printed no listing";
    }
    StringWriter err;
    Status st = probe(command, err);
    ASSERT_FALSE(st.has_value()) << command;
    EXPECT_TRUE(st.error().IsUsage()) << st.error().Message();
    auto listed = kivo::testing::ListedSubcommands(st.error().Message());
    ASSERT_TRUE(listed.has_value()) << command << ": " << st.error().Message();
    EXPECT_EQ(sorted(*listed), sorted(words)) << st.error().Message();
  }
}

TEST(RouterTable, NamesEveryRouterOfTheCommandTable) {
  for (const auto& [name, row] : cli::commands()) {
    if (routerSubcommands().contains(name)) continue;
    StringWriter err;
    Status st = probe(name, err);
    ASSERT_FALSE(st.has_value()) << name << " accepted an unknown word";
    EXPECT_FALSE(kivo::testing::ListedSubcommands(st.error().Message()).has_value())
        << name << " is a router missing from the table: " << st.error().Message();
  }
}

TEST(FlagListing, ReadsEveryKindOfFlagAndRefusesWhatItCannotRead) {
  auto flags = ParseFlagListing(
      "Usage of kivo x:\n"
      "  -hours float\n    \t門檻 (default 4)\n"
      "  -note string\n    \tfirst line\n    \tsecond line (default \"a b\")\n"
      "  -yes\n    \t確認寫入\n",
      "kivo x");
  ASSERT_TRUE(flags.has_value()) << flags.error().Message();
  ASSERT_EQ(flags->size(), 3u);
  EXPECT_EQ((*flags)[0].name, "hours");
  EXPECT_EQ((*flags)[0].kind, "float");
  EXPECT_EQ((*flags)[0].help, "門檻 (default 4)");
  EXPECT_EQ((*flags)[1].help, "first line\nsecond line (default \"a b\")");
  EXPECT_EQ((*flags)[2].name, "yes");
  EXPECT_FALSE((*flags)[2].TakesValue());
  EXPECT_TRUE(ParseFlagListing("Usage of kivo x:\n", "kivo x").value().empty());

  for (const char* bad :
       {"", "flag provided but not defined: -x\nUsage of kivo x:\n", "Usage of kivo x:\n  -n int\n",
        "Usage of kivo x:\n    \thelp\n", "Usage of kivo x:\n  -a\nstray\n"}) {
    EXPECT_FALSE(ParseFlagListing(bad, "kivo x").has_value()) << bad;
  }
}

TEST(UsageText, GivesTheOptionsAndMustListExactlyTheCommandTable) {
  StringWriter usage;
  ASSERT_TRUE(cli::printUsage(usage).has_value());
  Model m;
  ASSERT_TRUE(ParseUsage(usage.str(), m).has_value());
  std::vector<std::string> names;
  for (const Option& o : m.globals) {
    names.insert(names.end(), o.names.begin(), o.names.end());
    EXPECT_FALSE(o.placeholder.empty()) << o.names.front();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"--url", "--token", "--config", "--output",
                                             "--timeout", "--jobs"}));
  ASSERT_EQ(m.helpWords.size(), 2u);
  EXPECT_EQ(m.helpWords[1].names, (std::vector<std::string>{"-v", "--version"}));
  EXPECT_FALSE(m.projectURL.empty());

  std::string missing = usage.str();
  size_t line = missing.find("\n  whoami ");
  ASSERT_NE(line, std::string::npos);
  missing.erase(line, missing.find('\n', line + 1) - line);
  Model other;
  EXPECT_FALSE(ParseUsage(missing, other).has_value());
}

TEST(ManualPage, NeedsTheMaintainedNameAndDescription) {
  auto model = Discover();
  ASSERT_TRUE(model.has_value()) << model.error().Message();
  auto page =
      ManPage(*model, "[NAME]\nkivo \\- x\n[DESCRIPTION]\nAbout.\n[EXIT STATUS]\nZero.\n", "1.2.3");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_NE(page->find(".TH KIVO 1 \"\" \"kivo 1.2.3\""), std::string::npos);
  // Maintained sections keep their order around the generated ones.
  size_t name = page->find(".SH NAME\nkivo \\- x\n"), desc = page->find(".SH DESCRIPTION\nAbout.");
  size_t commands = page->find(".SH COMMANDS\n"), exit = page->find(".SH EXIT STATUS\nZero.");
  EXPECT_LT(name, desc);
  EXPECT_LT(desc, commands);
  EXPECT_LT(commands, exit);
  EXPECT_NE(exit, std::string::npos);
  EXPECT_NE(page->find(".SS \"pulls checkout\"\n"), std::string::npos);

  for (const char* bad : {"[NAME]\nkivo\n", "[DESCRIPTION]\nx\n", "stray\n[NAME]\nk\n"}) {
    EXPECT_FALSE(ManPage(*model, bad, "1").has_value()) << bad;
  }
}

TEST(Readme, CommandReferenceIsTheGeneratedOne) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::stringstream text;
  text << in.rdbuf();
  std::string readme = text.str();
  size_t begin = readme.find(kReferenceBegin);
  size_t end = readme.find(kReferenceEnd);
  ASSERT_NE(begin, std::string::npos) << "README.md has no " << kReferenceBegin;
  ASSERT_NE(end, std::string::npos) << "README.md has no " << kReferenceEnd;
  std::string found = readme.substr(begin, end + kReferenceEnd.size() + 1 - begin);

  auto model = Discover();
  ASSERT_TRUE(model.has_value()) << model.error().Message();
  EXPECT_EQ(found, ReferenceTable(*model))
      << "README.md's command reference is out of date; put in its place the output of\n"
         "  build/tools/docgen/kivo-docgen reference -";
}

// The tour runs its commands through `show`, `refused` or `heading` lines; between them they
// must reach every command and every subcommand.
TEST(Demo, ToursEveryCommandAndSubcommand) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/scripts/demo");
  ASSERT_TRUE(in) << "scripts/demo not found";
  auto model = Discover();
  ASSERT_TRUE(model.has_value()) << model.error().Message();
  std::set<std::string> globals;
  for (const Option& o : model->globals) globals.insert(o.names.begin(), o.names.end());

  std::set<std::string> toured;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> args;
    bool started = false;
    for (std::string w; words >> w;) {
      if (started) args.push_back(w);
      started = started || w == "show" || w == "refused" || w == "heading";
    }
    std::vector<std::string> path;
    for (size_t i = 0; i < args.size() && path.size() < 2; ++i) {
      if (globals.contains(args[i])) {
        ++i;  // and its value
      } else {
        path.push_back(args[i]);
      }
    }
    if (path.empty()) continue;
    toured.insert(path[0]);
    if (path.size() == 2) toured.insert(path[0] + " " + path[1]);
  }
  for (const Node& c : model->commands) {
    EXPECT_TRUE(toured.contains(c.Path())) << "the demo does not show kivo " << c.Path();
    for (const Node& s : c.subcommands) {
      EXPECT_TRUE(toured.contains(s.Path())) << "the demo does not show kivo " << s.Path();
    }
  }
}

}  // namespace
}  // namespace kivo::docgen
