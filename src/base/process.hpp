// Running an outside program as a child and waiting for it: the search-path
// lookup, the child's environment, fork/exec with standard input from the
// null device, and kivo's own standard output and error or pipes read into
// Writers. Depends on base/error and base/io.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"

namespace kivo::process {

// The first regular, executable file `name` in the directories of
// `searchPath` (PATH's form). Relative entries are skipped: a program may be
// started inside a tree whose files came from elsewhere. None: the error
// exec: "<name>": executable file not found in $PATH.
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);

// This process's environment without the variables named in `drop` or set
// by `add`, followed by `add` ("NAME=value" entries) in its order.
std::vector<std::string> environment(std::initializer_list<std::string_view> drop,
                                     const std::vector<std::string>& add);

struct Command {
  std::string program;            // the file to execute, e.g. from lookPath
  std::vector<std::string> args;  // argv, argv[0] included
  std::vector<std::string> env;   // "NAME=value" entries: the whole environment
  std::string dir;                // the child's working directory
  // Set: the child's standard error is a pipe, and what comes through it is written here as it
  // arrives, until the pipe closes or the child has exited and what it wrote is read (a program
  // it left running may hold the pipe open). A failed write drops the rest of it. Null: the
  // child writes to kivo's standard error.
  Writer* stderrTo = nullptr;
  // The same for standard output: set, it is a pipe read into this Writer (beside standard
  // error's, so that neither can fill up and stall the child); null, kivo's standard output.
  Writer* stdoutTo = nullptr;
};

// Starts cmd and waits for it. The exit status; fails when the child cannot
// be started ("chdir <dir>: ...", "fork/exec <program>: ...") or ends by a
// signal ("signal: <name>"). The child gets no descriptor of kivo's but its
// standard input, output and error.
Result<int> runForStatus(const Command& cmd);

// runForStatus where an exit status other than 0 fails too ("exit status N").
Status run(const Command& cmd);

// The soft limits of this process, as a message names them: "ulimit -n is 30" (open files),
// "ulimit -u is 100" (processes and threads of the user); "unlimited" when there is none.
std::string openFilesLimit();
std::string processesLimit();

// errno's text, followed for a descriptor the limits refused by the limit that did:
// "Too many open files (ulimit -n is 30)", "Too many open files in system (the system's limit,
// fs.file-max)".
std::string descriptorErrorText(int err);

}  // namespace kivo::process
