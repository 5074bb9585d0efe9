// What kivo's command line offers, learnt from the program itself: the global options from
// their table, the help words from the usage text, the commands from the command table, the
// subcommands from each router's table, and every text, synopsis, flag and example from the
// help that `kivo <command> [<subcommand>] -h` prints. The completion scripts, the manual page
// and the README reference are all rendered from this one model, so none of them can list a
// command or flag the program does not have, nor describe one otherwise than its help does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::docgen {

// One flag of a flag set, as its -h listing shows it.
struct Flag {
  std::string name;  // without dashes
  std::string kind;  // "string" or "float"; empty for a boolean
  std::string help;  // the help text, with its " (default …)" when the listing shows one
  bool takesValue() const { return !kind.empty(); }
};

// What the help of a command or subcommand shows.
struct HelpPage {
  std::string summary;                // its one-line text (a command's is its usage text)
  std::vector<std::string> synopses;  // the lines under 用法：, "kivo issues view --repo …"
  std::vector<Flag> flags;            // in name order; empty when it has none
  std::string example;                // one command line, or empty
};

// A command or a subcommand.
struct Node {
  std::vector<std::string> words;  // {"issues"} or {"issues", "list"}
  HelpPage help;
  std::vector<Node> subcommands;  // for routers, in the order of the router's table
  std::string path() const;       // words joined with spaces
};

// One line of the usage text's option lists: "  --url <URL>   Gitea 站點（…）".
struct Option {
  std::vector<std::string> names;  // {"--url"} or {"-h", "--help"}
  std::string placeholder;         // "<URL>"; empty for the help and version words
  std::string help;
};

struct Model {
  std::string usage;                  // the usage text exactly as `kivo --help` prints it
  std::string title;                  // its first line
  std::vector<std::string> synopses;  // "kivo [全域選項] <命令> [參數]", "kivo help …"
  std::vector<Option> globals;        // the global options
  std::vector<Option> helpWords;
  std::string projectURL;
  std::vector<Node> commands;  // in name order
};

// Reads the help of `kivo <path>` as the program prints it: the first line "kivo <path> — <text>",
// then sections, each a heading line ending in "：" and its indented lines up to a blank one:
// 用法： (the synopses), 子命令：, 旗標：or 旗標（…）： (the flags as a flag set lists them,
// "  -name kind" and "    \t" help lines) and 範例： (one line); notes at the margin after them.
Result<HelpPage> parseHelpPage(std::string_view text, std::string_view path);

// Runs words[0] with the other words and "-h", as `kivo <words> -h` does, on in-memory
// streams, and reads the help it prints. It must give the help outcome and write only to
// standard error: no handler may get past its flag parsing for -h.
Result<HelpPage> discoverHelp(const std::vector<std::string>& words);

// Reads the usage text into the model's title, synopsis, help words and project URL, checks that
// its option lines are exactly the global-option table and its command lines exactly the
// command table, and takes the global options from their table.
Status parseUsage(std::string_view usage, Model& model);

// Builds the whole model; fails when the usage text or a help page does not read as expected,
// or when a command or subcommand has no one-line text or its help no synopsis.
Result<Model> discover();

}  // namespace kivo::docgen
