// kivo-docgen's model against the program in this process: the routers' tables against their
// handlers, the readers of the usage text and of help pages,
// the manual page's include file, the README's command reference and the demo's tour; and the
// pages for contributors against the tree they describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/io.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "docgen/model.hpp"
#include "docgen/render.hpp"

#ifndef KIVO_SOURCE_DIR
#error "KIVO_SOURCE_DIR must name the source tree"
#endif

namespace kivo::docgen {
namespace {

// A command's answer to a word that is none of its subcommands. The URL leads nowhere and the
// token is given, so that a handler that went further than its checks could neither read a
// file nor reach a server.
Status probe(const cli::Command& command, StringWriter& err) {
  StringWriter out;
  const cli::Factory factory = cli::systemFactory();
  cli::Env env{out, err, cli::defaultGlobals(), factory};
  env.globals.url = "http://127.0.0.1:1";
  env.globals.token = "unused";
  return cli::runCommand(command, env, {"no-such-subcommand"});
}

// A row wired to another subcommand's handler shows: each help bears its own words and text,
// and lists the flags of a set whose listing bears the handler's own name.
TEST(RouterTables, EverySubcommandReachesItsOwnFlagSet) {
  size_t routers = 0;  // the test must see some
  const cli::Factory factory = cli::systemFactory();
  for (const cli::Command& row : cli::commands()) {
    if (row.routes == nullptr) continue;
    ++routers;
    const std::string command(row.name);
    EXPECT_EQ(row.routes->name, command);
    ASSERT_FALSE(row.routes->subcommands.empty()) << command;
    for (const cli::Subcommand& sub : row.routes->subcommands) {
      const std::string path = command + " " + std::string(sub.name);
      StringWriter out, err;
      cli::Env env{out, err, cli::defaultGlobals(), factory};
      Status st = cli::runCommand(row, env, {std::string(sub.name), "-h"});
      ASSERT_FALSE(st.has_value()) << path;
      EXPECT_TRUE(st.error().isHelp()) << path << ": " << st.error().message();
      EXPECT_TRUE(err.str().starts_with("kivo " + path + " — " + std::string(sub.summary) + "\n"))
          << err.str();
      EXPECT_EQ(out.str(), "");
      // Without a page, the bare listing: the handler's set, named after its own words.
      StringWriter bareOut, bare;
      cli::Env plain{bareOut, bare, cli::defaultGlobals(), factory};
      ASSERT_FALSE(sub.run(plain, {"-h"}).has_value()) << path;
      EXPECT_TRUE(bare.str().starts_with("Usage of kivo " + path + ":\n")) << bare.str();
    }
  }
  EXPECT_NE(cli::findCommand(cli::commands(), "pulls")->routes, nullptr);
  EXPECT_GT(routers, 1u);
}

// Routers and plain commands alike refuse a stray word with a usage error, before any flag
// listing, file or request.
TEST(RouterTables, AStrayWordIsAUsageErrorEverywhere) {
  for (const cli::Command& row : cli::commands()) {
    const std::string name(row.name);
    StringWriter err;
    Status st = probe(row, err);
    ASSERT_FALSE(st.has_value()) << name << " accepted an unknown word";
    EXPECT_TRUE(st.error().isUsage()) << name << ": " << st.error().message();
    EXPECT_EQ(err.str(), "") << name;
  }
}

TEST(HelpPage, ReadsEverySectionAndRefusesWhatItCannotRead) {
  auto page = parseHelpPage(
      "kivo x y — 做事\n\n用法：\n  kivo x y <n>\n  kivo x y --all\n\n"
      "子命令：\n  a  甲\n      kivo x y a\n\n"
      "旗標（不帶子命令時）：\n"
      "  -hours float\n    \t門檻 (default 4)\n"
      "  -note string\n    \tfirst line\n    \tsecond line (default \"a b\")\n"
      "  -yes\n    \t確認寫入\n\n"
      "範例：\n  kivo x y 3\n\n說明：見 kivo --help\n",
      "x y");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->summary, "做事");
  EXPECT_EQ(page->synopses, (std::vector<std::string>{"kivo x y <n>", "kivo x y --all"}));
  EXPECT_EQ(page->example, "kivo x y 3");
  const std::vector<Flag>& flags = page->flags;
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].name, "hours");
  EXPECT_EQ(flags[0].kind, "float");
  EXPECT_EQ(flags[0].help, "門檻 (default 4)");
  EXPECT_EQ(flags[1].help, "first line\nsecond line (default \"a b\")");
  EXPECT_EQ(flags[2].name, "yes");
  EXPECT_FALSE(flags[2].takesValue());
  auto bare = parseHelpPage("kivo x — t\n\n用法：\n  kivo x\n", "x");
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->flags.empty());
  EXPECT_EQ(bare->example, "");

  const std::string head = "kivo x — t\n\n用法：\n  kivo x\n\n";
  for (const std::string& bad :
       {std::string(""), std::string("Usage of kivo x:\n"),
        std::string("kivo y — t\n\n用法：\n  kivo y\n"), std::string("kivo x — t\n"),
        std::string("kivo x — t\n\n用法：\n  kivo other\n"), head + "旗標：\n  -n int\n",
        head + "旗標：\n    \thelp\n", head + "旗標：\n  -a\nstray\n  -b\n",
        head + "範例：\n  kivo x 1\n  kivo x 2\n"}) {
    EXPECT_FALSE(parseHelpPage(bad, "x").has_value()) << bad;
  }
}

TEST(UsageText, GivesTheOptionsAndMustListExactlyTheTables) {
  StringWriter usage;
  ASSERT_TRUE(cli::printUsage(usage).has_value());
  Model m;
  ASSERT_TRUE(parseUsage(usage.str(), m).has_value());
  ASSERT_EQ(m.globals.size(), cli::globalFlags().size());
  for (size_t i = 0; i < m.globals.size(); ++i) {
    const cli::GlobalOption& o = cli::globalFlags()[i];
    EXPECT_EQ(m.globals[i].names, std::vector<std::string>{std::string(o.name)});
    EXPECT_EQ(m.globals[i].placeholder, o.placeholder);
    EXPECT_EQ(m.globals[i].help, o.help);
  }
  ASSERT_EQ(m.helpWords.size(), 2u);
  EXPECT_EQ(m.helpWords[1].names, (std::vector<std::string>{"-v", "--version"}));
  EXPECT_FALSE(m.projectURL.empty());

  // A usage text that left out a command or an option, or changed an option's help, is not
  // the program's.
  auto without = [&](std::string_view from, std::string_view to) {
    std::string text = usage.str();
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, text.find('\n', at + 1) - at, to);
    return text;
  };
  for (const std::string& bad : {without("\n  whoami ", ""), without("\n  --token ", ""),
                                 without("API token", "API token!")}) {
    Model other;
    EXPECT_FALSE(parseUsage(bad, other).has_value()) << bad;
  }
}

TEST(ManualPage, NeedsTheMaintainedNameAndDescription) {
  auto model = discover();
  ASSERT_TRUE(model.has_value()) << model.error().message();
  auto page =
      manPage(*model, "[NAME]\nkivo \\- x\n[DESCRIPTION]\nAbout.\n[EXIT STATUS]\nZero.\n", "1.2.3");
  ASSERT_TRUE(page.has_value()) << page.error().message();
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
    EXPECT_FALSE(manPage(*model, bad, "1").has_value()) << bad;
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

  auto model = discover();
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(found, referenceTable(*model))
      << "README.md's command reference is out of date; put in its place the output of\n"
         "  build/tools/docgen/kivo-docgen reference -";
}

// The tour runs its commands through `show`, `refused` or `heading` lines; between them they
// must reach every command and every subcommand.
TEST(Demo, ToursEveryCommandAndSubcommand) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/scripts/demo");
  ASSERT_TRUE(in) << "scripts/demo not found";
  auto model = discover();
  ASSERT_TRUE(model.has_value()) << model.error().message();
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
    EXPECT_TRUE(toured.contains(c.path())) << "the demo does not show kivo " << c.path();
    for (const Node& s : c.subcommands) {
      EXPECT_TRUE(toured.contains(s.path())) << "the demo does not show kivo " << s.path();
    }
  }
}

// Into a pipe or a file the tour is plain text: every escape sequence of the script is set in
// the branch taken when standard output is a terminal.
TEST(Demo, WritesEscapeSequencesOnlyToATerminal) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/scripts/demo");
  ASSERT_TRUE(in) << "scripts/demo not found";
  bool terminal = false, guarded = false;
  int escapes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "if [ -t 1 ]; then") {
      terminal = guarded = true;
    } else if (terminal && (line == "else" || line == "fi")) {
      terminal = false;
    }
    for (const char* escape : {"\\033", "\\e[", "\\x1b", "\x1b"}) {
      if (line.find(escape) == std::string::npos) continue;
      ++escapes;
      EXPECT_TRUE(terminal) << "an escape sequence outside the terminal's branch: " << line;
    }
  }
  EXPECT_TRUE(guarded) << "no branch for a terminal";
  EXPECT_GT(escapes, 0) << "the headings are bold on a terminal";
}

}  // namespace
}  // namespace kivo::docgen

namespace kivo::docgen {
namespace {

std::string readSource(const std::string& rel) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every path of the tree the pages for contributors name in backticks is there.
TEST(ContributorPages, NameFilesThatExist) {
  const std::regex named("`((?:src|tests|testing|tools|docs|scripts|fuzz|bench|cmake)/[^`<> ]*)`");
  for (const char* page : {"docs/architecture.md", "CONTRIBUTING.md"}) {
    std::string text = readSource(page);
    ASSERT_FALSE(text.empty()) << page << " is missing";
    int paths = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m, ++paths) {
      std::string path = (*m)[1];
      EXPECT_TRUE(std::filesystem::exists(std::string(KIVO_SOURCE_DIR) + "/" + path))
          << page << " names " << path << ", which is not in the tree";
    }
    EXPECT_GT(paths, 5) << page << " names hardly any file";
  }
}

// Each row of the layer table names files of its folder by their names alone: they are there.
TEST(ContributorPages, TheLayerTableNamesFilesOfEachFolder) {
  std::istringstream page(readSource("docs/architecture.md"));
  const std::regex row("^\\| `src/([a-z]+)` \\|");
  const std::regex file("`([a-z_]+\\.(?:hpp|cpp))`");
  int named = 0;
  for (std::string line; std::getline(page, line);) {
    std::smatch folder;
    if (!std::regex_search(line, folder, row)) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), file), end; m != end; ++m, ++named) {
      const std::string path = "src/" + folder[1].str() + "/" + (*m)[1].str();
      EXPECT_TRUE(std::filesystem::exists(std::string(KIVO_SOURCE_DIR) + "/" + path))
          << "docs/architecture.md names " << path << ", which is not in the tree";
    }
  }
  EXPECT_GT(named, 30);
}

// The folders of src/ include only the layers below them, as docs/architecture.md draws them.
TEST(ContributorPages, EachFolderIncludesOnlyWhatItMay) {
  const std::map<std::string, std::set<std::string>> allowed = {
      {"base", {"base"}},
      {"gitea", {"base", "gitea"}},
      {"dailyops", {"base", "gitea", "dailyops"}},
      {"workflow", {"base", "gitea", "workflow"}},
      {"cli", {"base", "gitea", "dailyops", "workflow", "cli"}},
  };
  const std::regex include("#include \"([a-z]+)/");
  int files = 0;
  for (const auto& [folder, may] : allowed) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KIVO_SOURCE_DIR) + "/src/" + folder)) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(".cpp") && !name.ends_with(".hpp")) continue;
      ++files;
      std::string text = readSource("src/" + folder + "/" + name);
      for (std::sregex_iterator m(text.begin(), text.end(), include), end; m != end; ++m) {
        EXPECT_TRUE(may.contains((*m)[1])) << "src/" << folder << "/" << name << " includes "
                                           << (*m)[1] << "/, a layer it may not use";
      }
    }
  }
  EXPECT_GT(files, 40);
}

}  // namespace
}  // namespace kivo::docgen
