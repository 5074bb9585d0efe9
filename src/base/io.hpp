// Output streams that report write failures: a command's results and messages
// go through a Writer so that a failed write becomes an error value.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kivo {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or returns the failure.
  virtual Status write(std::string_view data) = 0;
  // The file descriptor written to, or -1 when there is none.
  virtual int fd() const { return -1; }
};

// What a write to a pipe (or socket) whose reader has gone does.
enum class BrokenPipe {
  Fail,         // the error "write <name>: Broken pipe"
  EndsQuietly,  // the process ends at once, without a message, by SIGPIPE
};

// Writes to a file descriptor (standard output or standard error).
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name, BrokenPipe brokenPipe = BrokenPipe::Fail)
      : fd_(fd), name_(std::move(name)), brokenPipe_(brokenPipe) {}
  Status write(std::string_view data) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
  BrokenPipe brokenPipe_;
};

// Ends the process as SIGPIPE's default action does (status 141 in a shell), whatever the
// process made of the signal: its action is set back to the default and it is unblocked in
// this thread first.
[[noreturn]] void endBySigpipe();

// Collects everything written; for tests and for composing output in memory.
class StringWriter final : public Writer {
 public:
  Status write(std::string_view data) override {
    text_.append(data);
    return {};
  }
  const std::string& str() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// Text that arrives in pieces (another program's messages), passed on as VisibleText shows it:
// line by line, each line's end and its tabs kept as written. A line is held until it ends, so
// that a character split between two pieces is read whole; one that grows past 64 KiB goes on
// as it is. Finish passes on what is left of a last line without an end.
class VisibleLines final : public Writer {
 public:
  explicit VisibleLines(Writer& to) : to_(to) {}
  Status write(std::string_view data) override;
  Status finish();

 private:
  // Appends the line (without its end) as it is shown.
  static void show(std::string_view line, std::string& out);

  Writer& to_;
  std::string pending_;
};

// A Writer that fails every write; lets tests check that write errors surface.
class FailingWriter final : public Writer {
 public:
  Status write(std::string_view) override { return failPlain("write failed"); }
};

}  // namespace kivo
