// The end-to-end harness: runs the built kivo binary as a user would, in a clean environment,
// capturing its exit status, standard output and standard error separately. The stand-in
// server (fakegitea/server.hpp) comes along with this library.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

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
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Runs `program` with `args` and waits for it. The environment holds only PATH (the caller's,
// unless `env` gives one), HOME (a fresh temporary directory, removed afterwards, unless `env`
// gives one) and the entries of `env`; nothing else is inherited, so tokens, tea
// configuration and proxy settings of the caller never reach the program. Standard input is
// `stdinText`, or /dev/null when it is empty. `cwd` empty: the caller's directory. A program
// still running after two minutes is killed (status 128 + 9, with a note on `err`).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::string& stdinText = "", const std::string& cwd = "");

// RunProgram with the kivo binary of this build.
RunResult RunKivo(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& stdinText = "", const std::string& cwd = "");

// Path of the kivo binary of this build.
const char* KivoBinary();

}  // namespace kivo::e2e
