// What kivo's command line offers, learnt from the program itself: the global options from
// their table, the help words from the usage text, the commands from the command table, the
// subcommands from each router's table, and every flag from the listing that a handler prints
// for -h. The completion
// scripts, the manual page and the README reference are all rendered from this one model, so
// none of them can list a command or flag the program does not have.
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
  bool TakesValue() const { return !kind.empty(); }
};

// A command or a subcommand.
struct Node {
  std::vector<std::string> words;  // {"issues"} or {"issues", "list"}
  std::string summary;             // the command table's usage text (commands only)
  std::vector<Flag> flags;         // in name order; empty when the handler defines none
  std::vector<Node> subcommands;   // for routers, in the order of the router's table
  std::string Path() const;        // words joined with spaces
};

// One line of the usage text's option lists: "  --url <URL>   Gitea 站點（…）".
struct Option {
  std::vector<std::string> names;  // {"--url"} or {"-h", "--help"}
  std::string placeholder;         // "<URL>"; empty for the help and version words
  std::string help;
};

struct Model {
  std::string usage;            // the usage text exactly as `kivo --help` prints it
  std::string title;            // its first line
  std::string synopsis;         // "kivo [全域選項] <命令> [參數]"
  std::vector<Option> globals;  // the global options
  std::vector<Option> helpWords;
  std::string projectURL;
  std::vector<Node> commands;  // in name order
};

// Reads a flag listing as FlagSet::PrintDefaults writes it: "Usage of kivo …:" (the set's
// name, which for `comment` is "kivo issues comment") and the flags. `name` only serves the
// messages.
Result<std::vector<Flag>> ParseFlagListing(std::string_view listing, std::string_view name);

// Runs the handler of words[0] with the other words and "-h", as `kivo <words> -h` does, on
// in-memory streams. A handler that parses flags prints its listing and gives the help
// outcome: its flags come back. One that answers -h with a usage error and no listing (a
// command without a flag set, a router) gives nullopt. Anything else is an error: no handler
// may get past its flag parsing for -h.
Result<std::optional<std::vector<Flag>>> DiscoverFlags(const std::vector<std::string>& words);

// Reads the usage text into the model's title, synopsis, help words and project URL, checks that
// its option lines are exactly the global-option table and its command lines exactly the
// command table, and takes the global options from their table.
Status ParseUsage(std::string_view usage, Model& model);

// Builds the whole model; fails when the usage text or a listing does not read as expected,
// or when a subcommand of a router's table prints no flag listing for -h.
Result<Model> Discover();

}  // namespace kivo::docgen
