// Reading a secret with echo off, and the width of a terminal. The saved settings live in
// globals because the signal handlers must reach them; the handlers use only async-signal-safe
// calls (tcsetattr, sigaction, raise).
#include "base/terminal.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/signals.hpp"

namespace kivo::terminal {

namespace {

int savedFd = -1;
termios savedSettings{};
termios quietSettings{};
volatile sig_atomic_t echoIsOff = 0;
signals::Handlers handlers;
// While stopped by a signal: that signal and our action for it, back on SIGCONT.
volatile sig_atomic_t stoppedBy = 0;
struct sigaction ourStopAction{};

void apply(const termios& settings) {
  while (tcsetattr(savedFd, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

bool stops(int sig) {
  for (int s : signals::kStopping) {
    if (s == sig) return true;
  }
  return false;
}

// The terminal as it was, then the signal's own course: the process ends, or it stops with
// echo on until SIGCONT.
void onSignal(int sig) {
  int err = errno;
  if (echoIsOff) apply(savedSettings);
  if (stops(sig)) {
    struct sigaction stop{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(sig, &stop, &ourStopAction);
    stoppedBy = sig;
    raise(sig);  // blocked here: the process stops as the handler returns
  } else {
    handlers.takeCourse(sig);
  }
  errno = err;
}

// Continued after a stop: echo off again, and the stopping signal handled again.
void onContinue(int) {
  int err = errno;
  if (int sig = stoppedBy; sig != 0) {
    sigaction(sig, &ourStopAction, nullptr);
    stoppedBy = 0;
  }
  if (echoIsOff) apply(quietSettings);
  errno = err;
}

Status installHandlers() {
  static constexpr int kContinue[] = {SIGCONT};
  Status s = handlers.install(signals::kEnding, onSignal);
  if (s) s = handlers.install(signals::kStopping, onSignal);
  if (s) s = handlers.install(kContinue, onContinue);
  if (!s) handlers.restore();
  return s;
}

}  // namespace

bool isTerminal(int fd) { return isatty(fd) == 1; }

std::optional<size_t> columns(int fd) {
  if (fd < 0 || !isTerminal(fd)) return std::nullopt;
  if (const char* columns = std::getenv("COLUMNS"); columns && *columns) {
    size_t n = 0;
    std::string_view text(columns);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n > 0) return n;
  }
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size_t{size.ws_col};
  return std::nullopt;
}

Result<EchoOff> EchoOff::start(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return failPlain(std::string("read terminal settings: ") + std::strerror(errno));
  }
  savedFd = fd;
  savedSettings = settings;
  quietSettings = settings;
  quietSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quietSettings.c_lflag |= ICANON | ISIG;
  quietSettings.c_iflag |= ICRNL;
  KIVO_CHECK(installHandlers());
  echoIsOff = 1;
  if (tcsetattr(fd, TCSANOW, &quietSettings) != 0) {
    int err = errno;
    echoIsOff = 0;
    handlers.restore();
    return failPlain(std::string("turn terminal echo off: ") + std::strerror(err));
  }
  EchoOff guard;
  guard.active_ = true;
  return guard;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  apply(savedSettings);
  echoIsOff = 0;
  handlers.restore();
}

}  // namespace kivo::terminal
