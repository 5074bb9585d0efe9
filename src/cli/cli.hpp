// The command frame: the invocation's Env and Globals, the command table,
// Run and dispatch, global options, exit statuses, usage and version.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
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
  // Requests kept in flight at most (--jobs, else KIVO_JOBS, else 1); 0 until dispatch decides.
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

struct command {
  std::string name;
  std::string usage;
  Handler run;
};

// The command table, filled at start-up by the command files.
std::map<std::string, command, std::less<>>& commands();

// Registers a command row; each command file holds one of these per command.
struct RegisterCommand {
  RegisterCommand(std::string name, std::string usage, Handler run);
};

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
