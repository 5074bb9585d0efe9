// What a person sees of a failure beyond its message, and the request lines of KIVO_DEBUG. The
// message's own line is the frame's and stays as programs read it; these are lines after it.
#pragma once

#include "base/error.hpp"
#include "cli/cli.hpp"

namespace kivo::cli {

// KIVO_DEBUG is set to anything but "" or "0".
bool debugRequested();

// While it lives, with debugRequested(), every request that went out writes its line
// (gitea::RequestLog) to env.Err, whatever standard error is.
class RequestLines {
 public:
  explicit RequestLines(Env& env);
  ~RequestLines();
  RequestLines(const RequestLines&) = delete;
  RequestLines& operator=(const RequestLines&) = delete;

 private:
  bool active_ = false;
};

// The lines after the message of a command's failure, each indented by two spaces: the note of
// the error (Error::Note), always; and when standard error is a terminal, what the server said
// of the failed request (its message as one terminal-safe line of at most 200 characters), and
// for a 401 to a request that carried no token, that no token was found for the server's host
// and how to add one.
void writeFailureNotes(Env& env, const Error& e);

}  // namespace kivo::cli
