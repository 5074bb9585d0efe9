// Routers and global options as tables: what a row of each brings with it (dispatch, the usage
// line, the messages), shown on two routers of this test binary and on the global options.
#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"

namespace kivo::cli {
namespace {

// What the last handler of the routers below saw: its name and its arguments.
std::string reached;

Status record(std::string_view name, const Env& env, const Args& args) {
  reached = std::string(name) + "(" + Join(args, "|") + ")";
  if (env.Globals.Output == gitea::FormatTable) reached += " table";
  return {};
}

constexpr subcommand shelfSubcommands[] = {
    {"put", [](Env& env, const Args& args) { return record("put", env, args); }},
    {"take", [](Env& env, const Args& args) { return record("take", env, args); }},
};
constexpr router shelfRouter{
    .name = "shelf",
    .subcommands = shelfSubcommands,
    .usage = "擺放（{words}）",
    .separator = " | ",
    .missing = "shelf 需要子命令：{words}",
    .unknown = "shelf 未知子命令 {word}（可用：{words}）",
};
const RegisterCommand shelfCommand(shelfRouter);

constexpr subcommand stackSubcommands[] = {
    {"pop", [](Env& env, const Args& args) { return record("pop", env, args); }},
};
constexpr router stackRouter{
    .name = "stack",
    .subcommands = stackSubcommands,
    .usage = "stack ({words}; alone: the list)",
    .separator = ", ",
    .missing = "",
    .unknown = "unknown stack subcommand {word} (want {words})",
    .withoutSubcommand = [](Env& env, const Args& args) { return record("list", env, args); },
};
const RegisterCommand stackCommand(stackRouter);

struct Outcome {
  int status;
  std::string err;
  std::string reached;
};

Outcome run(const Args& args) {
  reached.clear();
  StringWriter out, err;
  int status = Run(out, err, Args(args));
  return {status, err.str(), reached};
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
      {{"shelf", "-h"}, {2, "kivo shelf: shelf 未知子命令 \"-h\"（可用：put | take）\n", ""}},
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
    EXPECT_EQ(got.status, c.want.status) << Join(c.args, " ");
    EXPECT_EQ(got.err, c.want.err) << Join(c.args, " ");
    EXPECT_EQ(got.reached, c.want.reached) << Join(c.args, " ");
  }
}

TEST(Router, ItsRowInTheCommandTableComesFromItsTable) {
  const command& shelf = commands().at("shelf");
  EXPECT_EQ(shelf.usage, "擺放（put/take）");
  EXPECT_EQ(shelf.routes, &shelfRouter);
  EXPECT_EQ(commands().at("stack").usage, "stack (pop; alone: the list)");
  EXPECT_EQ(commands().at("version").routes, nullptr);
  EXPECT_EQ(subcommandWords(shelfRouter, ", "), "put, take");
  EXPECT_EQ(findSubcommand(shelfRouter, "take"), &shelfSubcommands[1]);
  EXPECT_EQ(findSubcommand(shelfRouter, "Take"), nullptr);

  StringWriter usage;
  ASSERT_TRUE(printUsage(usage));
  EXPECT_NE(usage.str().find("\n  shelf      擺放（put/take）\n"), std::string::npos);
}

// Every row of the global-option table has its line in the usage text, all help texts in one
// column, and is taken as a global option on both sides of the command word.
TEST(GlobalOptions, EveryRowIsListedAndTaken) {
  StringWriter usage;
  ASSERT_TRUE(printUsage(usage));
  size_t column = std::string::npos;
  ASSERT_FALSE(globalFlags().empty());
  for (const globalOption& o : globalFlags()) {
    std::string start = "\n  " + std::string(o.name) + " " + std::string(o.placeholder) + " ";
    size_t at = usage.str().find(start);
    ASSERT_NE(at, std::string::npos) << o.name;
    size_t help = usage.str().find("  " + std::string(o.help) + "\n", at);
    ASSERT_NE(help, std::string::npos) << o.name;
    EXPECT_EQ(usage.str().find('\n', at + 1), help + o.help.size() + 2) << o.name;
    if (column == std::string::npos) column = help - at;
    EXPECT_EQ(help - at, column) << o.name << " is out of line";
    EXPECT_EQ(findGlobalFlag(o.name), &o);

    std::string missing = "kivo: global option " + Quote(o.name) + " requires a value\n\n";
    EXPECT_TRUE(run({std::string(o.name)}).err.starts_with(missing)) << o.name;
    EXPECT_TRUE(run({"shelf", "put", std::string(o.name)}).err.starts_with(missing)) << o.name;
  }
  EXPECT_EQ(findGlobalFlag("-url"), nullptr);
  EXPECT_EQ(findGlobalFlag("--help"), nullptr);
}

}  // namespace
}  // namespace kivo::cli
