// The command frame: the invocation's Env and Globals, the rows of the command table
// (commands.cpp) and of the routers' subcommand tables (each in its noun's file), Run and
// dispatch, the global options, exit statuses, usage and version. The usage text, the help of
// every command and subcommand, the routers' messages, the manual, the completions and the
// README reference are all drawn from these tables: a command, a subcommand or a global option
// is one row.
#pragma once

#include <chrono>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "gitea/output.hpp"

namespace kivo::cli {

struct Globals {
  std::string url;
  std::string token;
  std::string configPath;
  gitea::Format output = gitea::kFormatJson;
  std::chrono::nanoseconds timeout{};
  // Requests kept in flight at most (--jobs, else KIVO_JOBS, else 8); 0 until dispatch decides.
  int jobs = 0;
};

// The defaults: the build's server URL, JSON output, 30 seconds.
Globals defaultGlobals();

struct HelpPage;
struct Factory;  // factory.hpp

struct Env {
  Writer& out;
  Writer& err;
  cli::Globals globals;
  // Where the handlers get what lies outside the process: the API client, the workflow
  // sources, the clock, standard input.
  const cli::Factory& factory;
  // The help of the command path being run, which its flag set prints for -h (the frame and
  // the routers set it; none: the bare flag listing).
  const HelpPage* help = nullptr;
};

using Args = std::vector<std::string>;
using Handler = Status (*)(Env&, const Args&);

// One row of a router's table: the subcommand word, its handler, which gets the arguments
// after the word, and its help: the one-line text, the synopsis (what follows the words on a
// command line: positional arguments as <name>, optional parts in [ ]) and one example command
// line (or none).
struct Subcommand {
  std::string_view name;
  Handler run;
  std::string_view summary = {};
  std::string_view synopsis = {};
  std::string_view example = {};
};

// The subcommands of a command that routes on its first argument, and its messages, written
// around the words of its table: in `missing` and `unknown` "{words}" stands for the words
// joined with `separator`, and "{word}" for the unknown word, quoted. Each router lives in its
// noun's file; its row in the command table holds its texts.
struct Router {
  std::string_view name;
  std::span<const Subcommand> subcommands;  // in the order the texts name them
  std::string_view separator;
  std::string_view missing;  // the usage error for no argument
  std::string_view unknown;  // the usage error for a word that is no subcommand
  // What runs, with every argument, when there is none or the first is a flag; `missing` is
  // then unused. Null when the router needs a subcommand (a flag first is then unknown).
  Handler withoutSubcommand = nullptr;
};

// One row of the command table: the command word, its handler or its router, its help (the
// one-line text of the usage; a router's stands for its subcommand words, joined with "/", by
// "{words}"; the synopsis, for a router that of the command without a subcommand; an example)
// and the global options it keeps as its own flags (login: --url, --token).
struct Command {
  std::string_view name;
  std::string_view usage;
  Handler run = nullptr;           // a plain command's handler
  const Router* routes = nullptr;  // a router's subcommand table (run is then null)
  std::string_view synopsis = {};
  std::string_view example = {};
  std::span<const std::string_view> reserved = {};
};

// The command table (src/cli/commands.cpp): every command, in the order of the usage text.
std::span<const Command> commands();
// The row of `table` named `name`, or nullptr.
const Command* findCommand(std::span<const Command> table, std::string_view name);
// The row's one-line text, a router's with its subcommand words filled in.
std::string commandUsage(const Command& row);

// The row named `word`, or nullptr.
const Subcommand* findSubcommand(const Router& r, std::string_view word);
// The subcommand words joined with `separator`.
std::string subcommandWords(const Router& r, std::string_view separator);
// A router's handler: the subcommand's, the fallback's, or a usage error. A help word first
// (-h, -help, --help, help) is the router's help; "help <subcommand>" the subcommand's.
Status route(const Command& row, Env& env, const Args& args);
// Runs the subcommand's handler under its help page.
Status runSubcommand(const Router& r, const Subcommand& sub, Env& env, const Args& args);

// What the help of one command path shows: its words ("issues view", "comment"), its one-line
// text, synopsis and example and, for a router, its table.
struct HelpPage {
  std::string words;
  std::string_view summary;
  std::string_view synopsis;
  std::string_view example;
  const Router* routes = nullptr;
};

// The help text: "kivo <words> — <summary>", the synopsis lines, a router's subcommands each
// with its text and synopsis, the flags (`flagLines`, a flag set's listing without its heading;
// none: no such section), the example and where the global options are described.
std::string renderHelp(const HelpPage& page, std::string_view flagLines);
// Whether an argument asks for help as a flag set reads it: -h, -help or --help.
bool isHelpFlag(std::string_view arg);

// One global option: its name (with two dashes), the placeholder and help text of its line in
// the usage text, and how a value applies to the Globals (a usage error when it cannot).
struct GlobalOption {
  std::string_view name;
  std::string_view placeholder;
  std::string_view help;
  Status (*apply)(Globals& g, const std::string& value);
};

// The global options, in the order the usage text lists them.
std::span<const GlobalOption> globalFlags();
// The option named `name` (with its dashes), or nullptr.
const GlobalOption* findGlobalFlag(std::string_view name);

enum ExitCode : int { ExitOK = 0, ExitInternal = 1, ExitUsage = 2, ExitAPI = 3 };

extern const char* const kVersion;
// The commit the program was built from ("" when built outside a git checkout), with "-dirty"
// when tracked files had changes; `kivo version` names it after the version.
extern const char* const kBuildCommit;

// The global options the command keeps as its own flags.
std::set<std::string, std::less<>> reservedFlags(const Command& row);

// A run of the program: the command table's commands with the system's factory.
int run(Writer& out, Writer& err, const Args& args);
// A run over `table` with `factory` (a test's commands, fakes).
int run(Writer& out, Writer& err, const Args& args, const Factory& factory,
        std::span<const Command> table);
// The command's handler under the command's help page (a router sets its subcommands' own).
Status runCommand(const Command& row, Env& env, const Args& args);
// `kivo help <command> [<subcommand>]` with the global options in front of it: that help on
// `out`, status 0; an unknown command or subcommand is the error it is on the command line
// (status 2).
int printHelp(Writer& out, Writer& err, const Globals& globals, const Args& words,
              const Factory& factory, std::span<const Command> table);
// An empty Globals.URL (no --url given) becomes KIVO_URL, else the default
// login's URL, else the build's default, before the handler runs. A bad option is followed by
// the usage of `table`.
int dispatch(Env& env, const Command& row, const Args& args, std::span<const Command> table);
// Global options in front of the command word; returns the rest from the command word on.
Result<Args> parseGlobals(Globals& globals, const Args& args);
// Global options after the command word, except the reserved ones.
Result<Args> extractGlobals(Globals& globals, const Args& args,
                            const std::set<std::string, std::less<>>& reserved);
ExitCode exitCodeFor(const Status& result);
Status runVersion(Env& env, const Args& args);
Status printUsage(Writer& w, std::span<const Command> table = commands());

// main's body: standard streams, SIGPIPE ignored (a reader of standard output that has gone
// ends the process by SIGPIPE all the same), Run.
int main(int argc, char** argv);

}  // namespace kivo::cli
