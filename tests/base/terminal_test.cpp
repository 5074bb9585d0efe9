// Echo off at a terminal and back: on a pseudo-terminal of the test's own. What happens on a
// signal is shown with the real binary in tests/e2e/login_test.cpp.
#include "base/terminal.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kivo::terminal {
namespace {

bool echoes(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return (t.c_lflag & ECHO) != 0;
}

TEST(EchoOff, LastsAsLongAsTheGuardAndTheSettingsComeBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(isTerminal(slave));
  ASSERT_TRUE(echoes(slave));
  {
    auto guard = EchoOff::start(slave);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_FALSE(echoes(slave));
    EchoOff moved = std::move(*guard);  // the moved-from guard restores nothing
    EXPECT_FALSE(echoes(slave));
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(master);
  ::close(slave);
}

TEST(EchoOff, AnythingButATerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(isTerminal(fds[0]));
  auto guard = EchoOff::start(fds[0]);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message(), "read terminal settings: Inappropriate ioctl for device");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace kivo::terminal
