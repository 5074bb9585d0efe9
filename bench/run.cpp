// A tiny process runner for scripts/bench: starts a program, waits for it and prints
//   <wall microseconds> <peak RSS in KiB> <exit status>
// on standard output. Wall time is taken on the monotonic clock around spawn and wait, the
// peak RSS from the child's resource usage (wait4), so neither includes a shell.
//
//   bench_run [--out FILE] [--in FILE] -- PROGRAM [ARGS...]
//
// The program's standard output goes to FILE (default /dev/null), its standard input comes
// from FILE (default /dev/null); standard error is kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_run [--out FILE] [--in FILE] -- PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = "/dev/null", in = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--out") {
      out = argv[++i];
    } else if (a == "--in") {
      in = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[i], &actions, nullptr, argv + i, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "bench_run: %s: %s\n", argv[i], std::strerror(rc));
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_run: wait4");
      return 1;
    }
  }
  auto wall = std::chrono::steady_clock::now() - start;
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf(
      "%lld %ld %d\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()),
      usage.ru_maxrss, exitStatus);
  return 0;
}
