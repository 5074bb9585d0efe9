// The saved settings live in globals because the signal handler must reach
// them; the handler uses only async-signal-safe calls (tcsetattr, sigaction).
#include "base/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kivo::terminal {

namespace {

// Turns echo off on a terminal and puts its settings back when the guard ends or one of these
// signals arrives. Start fills the one shared saved state, then installs the handlers, then
// changes the terminal; the destructor and the signal handler both undo the change from that
// state.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct savedState {
  int fd = -1;
  termios settings{};
  struct sigaction actions[std::size(kSignals)]{};
  // True where our handler went in, so restoreActions skips ignored signals and those an early
  // failure never reached.
  bool handled[std::size(kSignals)]{};
};
savedState saved;
volatile sig_atomic_t echoIsOff = 0;

void restoreSettings() {
  while (tcsetattr(saved.fd, TCSANOW, &saved.settings) != 0 && errno == EINTR) {
  }
}

void restoreActions() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (saved.handled[i]) sigaction(kSignals[i], &saved.actions[i], nullptr);
  }
}

// Restores the terminal and the former dispositions; the signal, blocked
// while the handler runs, is raised again and delivered as the handler returns.
void onSignal(int sig) {
  int err = errno;
  if (echoIsOff) restoreSettings();
  restoreActions();
  raise(sig);
  errno = err;
}

Status installHandlers() {
  struct sigaction ours {};
  ours.sa_handler = onSignal;
  sigemptyset(&ours.sa_mask);
  for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    saved.handled[i] = false;
    if (sigaction(kSignals[i], nullptr, &saved.actions[i]) != 0) {
      return FailPlain(std::string("sigaction: ") + std::strerror(errno));
    }
    if (saved.actions[i].sa_handler == SIG_IGN) continue;
    if (sigaction(kSignals[i], &ours, nullptr) != 0) {
      int err = errno;
      restoreActions();
      return FailPlain(std::string("sigaction: ") + std::strerror(err));
    }
    saved.handled[i] = true;
  }
  return {};
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

Result<EchoOff> EchoOff::Start(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return FailPlain(std::string("read terminal settings: ") + std::strerror(errno));
  }
  saved.fd = fd;
  saved.settings = settings;
  KIVO_CHECK(installHandlers());
  termios quiet = settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Line input and signal keys must work while echo is off, so Ctrl-C still reaches the handler;
  // ICRNL lets Enter's carriage return end the line.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  // Set before the change: a signal landing just after tcsetattr must already find the flag, or
  // echo would stay off.
  echoIsOff = 1;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    int err = errno;
    echoIsOff = 0;
    restoreActions();
    return FailPlain(std::string("turn terminal echo off: ") + std::strerror(err));
  }
  EchoOff guard;
  guard.active_ = true;
  return guard;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  // The settings come back while flag and handlers still stand, so a signal in between restores
  // them again harmlessly.
  restoreSettings();
  echoIsOff = 0;
  restoreActions();
}

}  // namespace kivo::terminal
