// Entry point: hands the arguments to the command frame.
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/sanitizers.hpp"
#include "cli/cli.hpp"

namespace {

constexpr char kOutOfMemory[] = "kivo: out of memory\n";

// Memory that cannot be had ends the process at once with status 1 and a line on standard
// error, wherever it ran out: inside a libcurl callback, a destructor or a noexcept function an
// exception would end it by a signal instead.
[[noreturn]] void outOfMemory() {
  (void)!::write(2, kOutOfMemory, sizeof kOutOfMemory - 1);
  ::_exit(1);
}

// A standard stream the caller closed (`kivo … >&-`) would leave its number to the next file
// kivo opens, and what is meant for the stream would land there: the JSON of a login in the
// lock file, an answer in libcurl's wake-up socket. Each closed one is held by /dev/null,
// opened read-only so that writing to standard output or error still fails, as writing to a
// closed descriptor does; standard input reads as empty.
void holdClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd: every lower one is open by now.
    int held = ::open("/dev/null", O_RDONLY);
    if (held != fd) {
      // No /dev/null (a bare chroot): nothing may take the number either way.
      if (held >= 0) ::close(held);
      constexpr char kNoNull[] = "kivo: standard stream closed and /dev/null cannot be opened\n";
      (void)!::write(2, kNoNull, sizeof kNoNull - 1);
      ::_exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardStreams();
  // The process holds the token: no core file, and no other process of the user reading its
  // memory.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::set_new_handler(outOfMemory);
#if defined(M_ARENA_MAX) && defined(M_MMAP_THRESHOLD)
  // With --jobs, threads that mostly wait for answers would each get a malloc arena of their
  // own (glibc makes up to eight per core), and what one arena frees the others cannot reuse:
  // with one, the peak memory of many threads stays near that of one (the time measured the
  // same with one, two and four). A block of 256 KiB or more (a parser's buffers, a long page)
  // comes from the system and goes back to it when freed; glibc would otherwise raise that bound
  // to the largest block freed so far and keep such blocks in the heap. The variables of the
  // same names, when set, have the last word.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 1);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  int status = 1;
  try {
    status = kivo::cli::main(argc, argv);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
#ifndef KIVO_SANITIZED_RUNTIME
  // Everything is written (kivo's writers do not buffer) and every file kivo wrote is closed;
  // what the exit handlers would still do is the libraries freeing their own memory, OpenSSL's
  // alone about 4 % of a command that makes one request. The sanitizers' leak check runs at
  // exit, so their builds take the long way.
  std::fflush(nullptr);
  ::_exit(status);
#else
  return status;
#endif
}
