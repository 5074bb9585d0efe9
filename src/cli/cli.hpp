// The command frame: the invocation's Env and Globals, the command table and the routers'
// subcommand tables, Run and dispatch, the global options, exit statuses, usage and version.
// The usage text, the routers' messages, the manual, the completions and the README reference
// are all drawn from these tables: a command, a subcommand or a global option is one row.
#pragma once

#include <chrono>
#include <functional>
#include <map>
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
  std::string URL;
  std::string Token;
  std::string ConfigPath;
  gitea::Format Output = gitea::FormatJSON;
  std::chrono::nanoseconds Timeout{};
  // Requests kept in flight at most (--jobs, else KIVO_JOBS, else 8); 0 until dispatch decides.
  int Jobs = 0;
};

// The defaults: the build's server URL, JSON output, 30 seconds.
Globals defaultGlobals();

struct Env {
  Writer& Out;
  Writer& Err;
  cli::Globals Globals;
};

using Args = std::vector<std::string>;
using Handler = std::function<Status(Env&, const Args&)>;

// One row of a router's table: the subcommand word and its handler, which gets the arguments
// after the word.
struct subcommand {
  std::string_view name;
  Status (*run)(Env&, const Args&);
};

// A command that routes on its first argument. Its texts are written around the words of its
// table: in `usage` "{words}" stands for the words joined with "/"; in `missing` and `unknown`
// it stands for the words joined with `separator`, and "{word}" for the unknown word, quoted.
struct router {
  std::string_view name;
  std::span<const subcommand> subcommands;  // in the order the texts name them
  std::string_view usage;                   // the command table's usage text
  std::string_view separator;
  std::string_view missing;  // the usage error for no argument
  std::string_view unknown;  // the usage error for a word that is no subcommand
  // What runs, with every argument, when there is none or the first is a flag; `missing` is
  // then unused. Null when the router needs a subcommand (a flag first is then unknown).
  Status (*withoutSubcommand)(Env&, const Args&) = nullptr;
};

// The row named `word`, or nullptr.
const subcommand* findSubcommand(const router& r, std::string_view word);
// The subcommand words joined with `separator`.
std::string subcommandWords(const router& r, std::string_view separator);
// The router's handler: the subcommand's, the fallback's, or a usage error.
Status route(const router& r, Env& env, const Args& args);

struct command {
  std::string name;
  std::string usage;
  Handler run;
  const router* routes = nullptr;  // the subcommand table, for a router
};

// The command table, filled at start-up by the command files.
std::map<std::string, command, std::less<>>& commands();

// Registers a command row; each command file holds one of these per command.
struct RegisterCommand {
  RegisterCommand(std::string name, std::string usage, Handler run);
  // A router: its name, its usage text from its table, and `route` over the table.
  explicit RegisterCommand(const router& r);
};

// One global option: its name (with two dashes), the placeholder and help text of its line in
// the usage text, and how a value applies to the Globals (a usage error when it cannot).
struct globalOption {
  std::string_view name;
  std::string_view placeholder;
  std::string_view help;
  Status (*apply)(Globals& g, const std::string& value);
};

// The global options, in the order the usage text lists them.
std::span<const globalOption> globalFlags();
// The option named `name` (with its dashes), or nullptr.
const globalOption* findGlobalFlag(std::string_view name);

enum ExitCode : int { ExitOK = 0, ExitInternal = 1, ExitUsage = 2, ExitAPI = 3 };

extern const char* const Version;
// The commit the program was built from ("" when built outside a git checkout), with "-dirty"
// when tracked files had changes; `kivo version` names it after the version.
extern const char* const BuildCommit;

// The global options a command keeps as its own flags (login: --url, --token).
std::set<std::string, std::less<>> reservedFlags(std::string_view command);

int Run(Writer& out, Writer& err, const Args& args);
// An empty Globals.URL (no --url given) becomes KIVO_URL, else the default
// login's URL, else the build's default, before the handler runs.
int dispatch(Env& env, std::string_view name, const Args& args);
// Global options in front of the command word; returns the rest from the command word on.
Result<Args> parseGlobals(Globals& globals, const Args& args);
// Global options after the command word, except the reserved ones.
Result<Args> extractGlobals(Globals& globals, const Args& args,
                            const std::set<std::string, std::less<>>& reserved);
ExitCode exitCodeFor(const Status& result);
Status runVersion(Env& env, const Args& args);
Status printUsage(Writer& w);

// main's body: standard streams, SIGPIPE ignored, Run.
int Main(int argc, char** argv);

}  // namespace kivo::cli
