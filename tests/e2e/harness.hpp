// The end-to-end harness: runs the built kivo binary as a user would, in a clean environment,
// capturing its exit status, standard output and standard error separately. The stand-in
// server (fakegitea/server.hpp) comes along with this library.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fakegitea/server.hpp"

namespace kivo::e2e {

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// The jobs of this round of the tests: KIVO_E2E_JOBS of the test's own environment, empty when
// it is unset. CTest runs the end-to-end tests once with kivo's default and once more with
// KIVO_E2E_JOBS=1; every program the harness runs gets it as KIVO_JOBS unless the run sets
// KIVO_JOBS itself (and --jobs, where a test gives it, overrides both), so that each run
// that leaves the number of jobs to the default runs with this round's.
std::string roundJobs();
// KIVO_E2E_WALK of the test's own environment, handed to every program as KIVO_WALK unless the
// run sets it: with 1 the views about the caller walk every repository instead of searching,
// so that the suite shows both give the same (`KIVO_E2E_WALK=1 ctest -L e2e`; the walk round of
// the workflow tests below).
std::string roundWalk();

// Runs `program` with `args` and waits for it. The environment holds only PATH (the caller's,
// unless `env` gives one), HOME (a fresh temporary directory, removed afterwards, unless `env`
// gives one), the round's KIVO_JOBS (above) and the entries of `env`; nothing else is
// inherited, so tokens, tea configuration and proxy settings of the caller never reach the
// program. Standard input is `stdinText`, or /dev/null when it is empty. `cwd` empty: the
// caller's directory. A program still running after two minutes is killed (status 128 + 9,
// with a note on `err`).
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::string& stdinText = "", const std::string& cwd = "");

// runProgram with the kivo binary of this build. Every run is also checked for leaked secrets,
// as a test failure: no token the run was given (after --token or -token, in KIVO_TOKEN, in the
// login file it reads, through --config, TEA_CONFIG, XDG_CONFIG_HOME or HOME, before or after
// the run, or on standard input for `login add`) appears on its standard output or standard
// error, and every
// request that carried an Authorization header to a running stand-in server went to the host
// of a --url the run named.
RunResult runKivo(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& stdinText = "", const std::string& cwd = "");

// kivo on a terminal: standard input, output and error all one pseudo-terminal of `columns`
// columns and 24 rows, which does no output processing (a line end stays "\n"). The environment
// is PATH=/usr/bin:/bin, HOME=/nonexistent and the entries of `env`; `cwd` as for runProgram.
// Everything written, in order, is `text`; onText, when given, sees all of it so far each time
// more arrives, with kivo's process id. Checked for leaked secrets and misdirected tokens as
// runKivo is.
struct TerminalRun {
  int status = -1;  // as RunResult's
  std::string text;
};
struct TerminalOptions {
  int columns = 120;
  std::string cwd;
  std::function<void(pid_t, const std::string&)> onText;
};
TerminalRun runKivoOnTerminal(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {},
                              const TerminalOptions& options = {});

// Path of the kivo binary of this build.
const char* kivoBinary();

// Whether this build runs under AddressSanitizer (the tests and kivo are built alike).
inline bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The tokens runKivo looks for on the outputs of a run with these arguments, environment and
// standard input (login files read now), and the hosts (lower case, with port) the token may go
// to: those of every --url; without one, KIVO_URL's, else those of the login files' URLs and the
// built-in default server's.
std::vector<std::string> secretsOf(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& stdinText);
std::vector<std::string> allowedHostsOf(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env);
// One message per secret found on either output of `r`.
std::vector<std::string> leakedSecrets(const std::vector<std::string>& secrets, const RunResult& r);
// "METHOD path?query" of one logged request, and of every request of a log.
std::string requestLine(const fakegitea::RecordedRequest& r);
std::vector<std::string> requestLines(const std::vector<fakegitea::RecordedRequest>& log);

// What follows the command words when a write is refused for want of --yes.
inline const std::string kYesRefusal =
    " 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）";

// One message per request of `log` that carried Authorization to a host outside `allowed`.
std::vector<std::string> misdirectedTokens(const std::vector<fakegitea::RecordedRequest>& log,
                                           const std::vector<std::string>& allowed);

}  // namespace kivo::e2e
