// Routers and global options as tables: what a row of each brings with it (dispatch, the usage
// line, the help, the messages), shown on two routers of this test binary and on the global
// options.
#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"

namespace kivo::cli {
namespace {

// What the last handler of the routers below saw: its name and its arguments.
std::string reached;

Status record(std::string_view name, const Env& env, const Args& args) {
  reached = std::string(name) + "(" + join(args, "|") + ")";
  if (env.globals.output == gitea::kFormatTable) reached += " table";
  return {};
}

// put parses its flags as the commands' handlers do; take takes its arguments as they come.
Status put(Env& env, const Args& args) {
  FlagSet set("kivo shelf put", env);
  bool* top = set.boolean("top", false, "放在最上層");
  KIVO_CHECK(parseFlags(set, args));
  return record(*top ? "put on top" : "put", env, set.args());
}

constexpr Subcommand kShelfSubcommands[] = {
    {.name = "put",
     .run = put,
     .summary = "放上去",
     .synopsis = "[--top] <item>",
     .example = "kivo shelf put --top 書"},
    {.name = "take",
     .run = [](Env& env, const Args& args) { return record("take", env, args); },
     .summary = "拿下來",
     .synopsis = "<item>"},
};
constexpr Router kShelfRouter{
    .name = "shelf",
    .subcommands = kShelfSubcommands,
    .separator = " | ",
    .missing = "shelf 需要子命令：{words}",
    .unknown = "shelf 未知子命令 {word}（可用：{words}）",
};

constexpr Subcommand kStackSubcommands[] = {
    {"pop", [](Env& env, const Args& args) { return record("pop", env, args); }},
};
constexpr Router kStackRouter{
    .name = "stack",
    .subcommands = kStackSubcommands,
    .separator = ", ",
    .missing = "",
    .unknown = "unknown stack subcommand {word} (want {words})",
    .withoutSubcommand = [](Env& env, const Args& args) { return record("list", env, args); },
};

// The command table of these tests.
constexpr Command kTable[] = {
    {.name = "shelf", .usage = "擺放（{words}）", .routes = &kShelfRouter},
    {.name = "stack", .usage = "stack ({words}; alone: the list)", .routes = &kStackRouter},
    {.name = "version", .usage = "顯示版本資訊", .run = runVersion},
};

struct Outcome {
  int status;
  std::string err;
  std::string reached;
  std::string out = "";
};

Outcome run(const Args& args) {
  reached.clear();
  StringWriter out, err;
  const Factory factory = systemFactory();
  int status = run(out, err, Args(args), factory, kTable);
  return {status, err.str(), reached, out.str()};
}

TEST(Router, DispatchesByTheTableAndWordsItsMessagesFromIt) {
  struct Case {
    Args args;
    Outcome want;
  };
  const Case cases[] = {
      {{"shelf", "take", "x", "--output", "table", "y"}, {0, "", "take(x|y) table"}},
      {{"shelf", "put"}, {0, "", "put()"}},
      {{"shelf"}, {2, "kivo shelf: shelf 需要子命令：put | take\n", ""}},
      {{"shelf", "put", "x", "--top"}, {0, "", "put on top(x)"}},
      // The word is quoted as typed: never read as one of the text's placeholders.
      {{"shelf", "{words}"},
       {2, "kivo shelf: shelf 未知子命令 \"{words}\"（可用：put | take）\n", ""}},
      {{"stack"}, {0, "", "list()"}},
      {{"stack", "--all", "x"}, {0, "", "list(--all|x)"}},
      {{"stack", "pop", "2"}, {0, "", "pop(2)"}},
      {{"stack", ""}, {2, "kivo stack: unknown stack subcommand \"\" (want pop)\n", ""}},
      {{"stack", "push"}, {2, "kivo stack: unknown stack subcommand \"push\" (want pop)\n", ""}},
  };
  for (const Case& c : cases) {
    Outcome got = run(c.args);
    EXPECT_EQ(got.status, c.want.status) << join(c.args, " ");
    EXPECT_EQ(got.err, c.want.err) << join(c.args, " ");
    EXPECT_EQ(got.reached, c.want.reached) << join(c.args, " ");
  }
}

// Help at each level: the router's lists its subcommands with their texts and synopses, a
// subcommand's shows its synopsis above its flags, each on standard error after a help word
// (and followed by the frame's line), on standard output through `kivo help`.
TEST(Router, HelpAtEveryLevelComesFromTheTables) {
  const std::string globals = "全域選項（--url、--token、--output 等）：kivo --help\n";
  const std::string shelf =
      "kivo shelf — 擺放（put/take）\n\n"
      "用法：\n  kivo shelf <子命令> [參數]\n\n"
      "子命令：\n"
      "  put   放上去\n          kivo shelf put [--top] <item>\n"
      "  take  拿下來\n          kivo shelf take <item>\n\n"
      "子命令的說明：kivo shelf <子命令> -h\n" +
      globals;
  const std::string shelfPut =
      "kivo shelf put — 放上去\n\n"
      "用法：\n  kivo shelf put [--top] <item>\n\n"
      "旗標：\n  -top\n    \t放在最上層\n\n"
      "範例：\n  kivo shelf put --top 書\n\n" +
      globals;
  const std::string asked = "kivo shelf: help requested\n";
  struct Case {
    Args args;
    Outcome want;
  };
  const Case cases[] = {
      {{"shelf", "-h"}, {0, shelf + asked, ""}},
      {{"shelf", "--help", "put"}, {0, shelf + asked, ""}},
      {{"shelf", "help"}, {0, shelf + asked, ""}},
      {{"shelf", "put", "-h"}, {0, shelfPut + asked, ""}},
      {{"shelf", "put", "x", "-help"}, {0, shelfPut + asked, ""}},
      {{"shelf", "help", "put"}, {0, shelfPut + asked, ""}},
      {{"shelf", "help", "drop"},
       {2, "kivo shelf: shelf 未知子命令 \"drop\"（可用：put | take）\n", ""}},
      {{"help", "shelf"}, {0, "", "", shelf}},
      {{"help", "shelf", "put"}, {0, "", "", shelfPut}},
      {{"--output", "table", "help", "shelf", "put", "more"}, {0, "", "", shelfPut}},
      {{"help", "shelf", "drop"},
       {2, "kivo shelf: shelf 未知子命令 \"drop\"（可用：put | take）\n", ""}},
      // A bad flag before the help word is still the complaint and the set's own listing.
      {{"shelf", "put", "--x", "-h"},
       {2,
        "flag provided but not defined: -x\nUsage of kivo shelf put:\n  -top\n    \t放在最上層\n"
        "kivo shelf: flag provided but not defined: -x\n",
        ""}},
  };
  for (const Case& c : cases) {
    Outcome got = run(c.args);
    EXPECT_EQ(got.status, c.want.status) << join(c.args, " ");
    EXPECT_EQ(got.err, c.want.err) << join(c.args, " ");
    EXPECT_EQ(got.out, c.want.out) << join(c.args, " ");
    EXPECT_EQ(got.reached, "") << join(c.args, " ");
  }
  Outcome unknown = run({"help", "nope"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("kivo: unknown command \"nope\"\n\nkivo — ")) << unknown.err;
  EXPECT_EQ(unknown.out, "");
}

TEST(Router, ItsRowInTheCommandTableComesFromItsTable) {
  EXPECT_EQ(commandUsage(kTable[0]), "擺放（put/take）");
  EXPECT_EQ(commandUsage(kTable[1]), "stack (pop; alone: the list)");
  EXPECT_EQ(commandUsage(kTable[2]), "顯示版本資訊");
  EXPECT_EQ(findCommand(kTable, "stack"), &kTable[1]);
  EXPECT_EQ(findCommand(kTable, "pop"), nullptr);
  EXPECT_EQ(subcommandWords(kShelfRouter, ", "), "put, take");
  EXPECT_EQ(findSubcommand(kShelfRouter, "take"), &kShelfSubcommands[1]);
  EXPECT_EQ(findSubcommand(kShelfRouter, "Take"), nullptr);

  StringWriter usage;
  ASSERT_TRUE(printUsage(usage, kTable));
  EXPECT_NE(usage.str().find("\n  shelf      擺放（put/take）\n"), std::string::npos);
}

// Every row of the global-option table has its line in the usage text, all help texts in one
// column, and is taken as a global option on both sides of the command word.
TEST(GlobalOptions, EveryRowIsListedAndTaken) {
  StringWriter usage;
  ASSERT_TRUE(printUsage(usage));
  size_t column = std::string::npos;
  ASSERT_FALSE(globalFlags().empty());
  for (const GlobalOption& o : globalFlags()) {
    std::string start = "\n  " + std::string(o.name) + " " + std::string(o.placeholder) + " ";
    size_t at = usage.str().find(start);
    ASSERT_NE(at, std::string::npos) << o.name;
    size_t help = usage.str().find("  " + std::string(o.help) + "\n", at);
    ASSERT_NE(help, std::string::npos) << o.name;
    EXPECT_EQ(usage.str().find('\n', at + 1), help + o.help.size() + 2) << o.name;
    if (column == std::string::npos) column = help - at;
    EXPECT_EQ(help - at, column) << o.name << " is out of line";
    EXPECT_EQ(findGlobalFlag(o.name), &o);

    std::string missing = "kivo: global option " + quote(o.name) + " requires a value\n\n";
    EXPECT_TRUE(run({std::string(o.name)}).err.starts_with(missing)) << o.name;
    EXPECT_TRUE(run({"shelf", "put", std::string(o.name)}).err.starts_with(missing)) << o.name;
  }
  EXPECT_EQ(findGlobalFlag("-url"), nullptr);
  EXPECT_EQ(findGlobalFlag("--help"), nullptr);
}

}  // namespace
}  // namespace kivo::cli
