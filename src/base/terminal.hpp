// Reading a secret at a terminal: echo off while it is typed, the terminal's
// settings restored afterwards on every way out; the width of a terminal.
// Depends on base/error only.
#pragma once

#include <cstddef>
#include <optional>

#include "base/error.hpp"

namespace kivo::terminal {

// True when fd is a terminal.
bool isTerminal(int fd);

// The width in columns of the terminal fd is, for text that should fit it: COLUMNS when set to
// a positive number, else the terminal's own (TIOCGWINSZ). nullopt when fd is no terminal or
// neither tells.
std::optional<size_t> columns(int fd);

// Echo off on the terminal fd for the guard's lifetime; the settings as they
// were come back when it ends, and also when a signal that ends or stops the
// process arrives meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGTSTP, …): the handler restores them and the signal then takes
// its former course (a signal the process ignores stays ignored); after a
// stop, SIGCONT turns echo off again. One guard at a time.
class EchoOff {
 public:
  // Fails when the terminal's settings cannot be read or changed.
  static Result<EchoOff> start(int fd);
  EchoOff(EchoOff&& other) noexcept : active_(other.active_) { other.active_ = false; }
  EchoOff& operator=(EchoOff&&) = delete;
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff();

 private:
  EchoOff() = default;
  bool active_ = false;
};

}  // namespace kivo::terminal
