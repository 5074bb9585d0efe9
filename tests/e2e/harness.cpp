// Process running for the end-to-end tests: posix_spawn with a built environment, pipes for the
// three standard streams, and one poll loop that feeds standard input while draining both
// outputs (so a program writing a lot to both never blocks against us); kivo on a
// pseudo-terminal (forkpty) for what it shows only there.
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "fakegitea/server.hpp"

#ifndef KIVO_BINARY
#error "KIVO_BINARY must name the kivo executable"
#endif

namespace kivo::e2e {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-e2e-XXXXXX";
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    TempDir old(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

const char* kivoBinary() { return KIVO_BINARY; }

std::string roundJobs() {
  const char* jobs = std::getenv("KIVO_E2E_JOBS");
  return jobs ? jobs : "";
}

std::string roundWalk() {
  const char* walk = std::getenv("KIVO_E2E_WALK");
  return walk ? walk : "";
}

namespace {

constexpr auto kRunLimit = std::chrono::minutes(2);

// Both ends close on exec; the child gets its ends through dup2, which clears that flag.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& env,
                                          const std::string& home) {
  std::map<std::string, std::string> all = env;
  if (!all.count("PATH")) {
    const char* path = std::getenv("PATH");
    all["PATH"] = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  }
  if (!all.count("HOME")) all["HOME"] = home;
  // Sanitizer settings of the test run reach the program, so a report in it fails the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name); v && !all.count(name)) all[name] = v;
  }
  if (std::string jobs = roundJobs(); !jobs.empty() && !all.count("KIVO_JOBS")) {
    all["KIVO_JOBS"] = jobs;
  }
  if (std::string walk = roundWalk(); !walk.empty() && !all.count("KIVO_WALK")) {
    all["KIVO_WALK"] = walk;
  }
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the child with its standard streams on the pipes; the pid, or an error text.
std::optional<pid_t> spawn(const std::string& program, std::vector<std::string> argv,
                           std::vector<std::string> envp, int in, int out, int err,
                           const std::string& cwd, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Sockets of the in-process server must not stay open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto args = pointers(argv);
  auto vars = pointers(envp);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "harness: cannot start " + program + ": " + std::strerror(rc) + "\n";
    return std::nullopt;
  }
  return pid;
}

// Feeds `input` to `in` and collects `out` and `err` until both end; false on time-out.
bool exchange(int& in, int& out, int& err, const std::string& input, RunResult& r) {
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  size_t written = 0;
  char buf[65536];
  while (out >= 0 || err >= 0 || in >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // cannot wait any more; the caller reaps the child
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        ssize_t k = ::write(in, input.data() + written, input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(in);
        continue;
      }
      int& fd = fds[i].fd == out ? out : err;
      std::string& sink = fds[i].fd == out ? r.out : r.err;
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k > 0) {
        sink.append(buf, static_cast<size_t>(k));
      } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(fd);
      }
    }
  }
  return true;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& stdinText,
                     const std::string& cwd) {
  RunResult r;
  TempDir home;
  Pipe in, out, err;
  if (!out.open() || !err.open() || (!stdinText.empty() && !in.open())) {
    r.err = "harness: cannot make pipes\n";
    closeFd(in.read), closeFd(in.write), closeFd(out.read), closeFd(out.write);
    closeFd(err.read), closeFd(err.write);
    return r;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = spawn(program, argv, buildEnvironment(env, home.path()), in.read, out.write, err.write,
                   cwd, r.err);
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  // A child that stops reading its input must not kill us with SIGPIPE.
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  bool finished = !pid || exchange(in.write, out.read, err.read, stdinText, r);
  timespec zero{0, 0};
  while (::sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  closeFd(in.write);
  closeFd(out.read);
  closeFd(err.read);
  if (!pid) return r;

  if (!finished) {
    ::kill(*pid, SIGKILL);
    r.err += "\nharness: killed after two minutes\n";
  }
  int st = 0;
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  return r;
}

namespace {

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

// A regular file's text; anything else (a FIFO a test made, a device) reads as empty, as kivo
// refuses to read it.
std::string readWhole(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of an option written as "--name v", "--name=v", or with one dash ("-name v", as the
// login commands' flag parser also takes it), wherever it stands before a "--". A value taken by
// another option ("--url --token") is that option's, as kivo reads it.
std::vector<std::string> optionValues(const std::vector<std::string>& args, std::string_view name,
                                      bool singleDash) {
  static const std::set<std::string_view> withValue = {"url",     "token",  "config", "output",
                                                       "timeout", "name",   "repo",   "title",
                                                       "body",    "method", "data"};
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    std::string_view bare;
    if (a.starts_with("--")) {
      bare = a.substr(2);
    } else if (a.starts_with("-")) {
      bare = a.substr(1);
    } else {
      continue;
    }
    bool single = !a.starts_with("--");
    auto eq = bare.find('=');
    std::string_view key = bare.substr(0, eq);
    bool mine = key == name && (!single || singleDash);
    if (eq != std::string_view::npos) {
      if (mine) values.emplace_back(bare.substr(eq + 1));
      continue;
    }
    if (!withValue.count(key) || i + 1 >= args.size()) continue;
    if (mine) values.push_back(args[i + 1]);
    ++i;  // the value belongs to this option, whatever it looks like
  }
  return values;
}

std::string envValue(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? "" : it->second;
}

// The token values of a login file, read the simple way (every "token:" line).
// The values of the `key:` lines of a login file, unquoted.
void valuesInFile(const std::string& path, std::string_view key, std::vector<std::string>& out) {
  std::istringstream lines(readWhole(path));
  for (std::string line; std::getline(lines, line);) {
    std::string t = trim(line);
    if (t.starts_with("- ")) t = trim(t.substr(2));
    if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != ':') continue;
    std::string v = trim(t.substr(key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    out.push_back(v);
  }
}

// The login files a run may read: each --config, TEA_CONFIG, then tea's own: the one under
// XDG_CONFIG_HOME when that is an absolute path, else the one under HOME.
std::vector<std::string> loginFilesOf(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) {
  std::string home = envValue(env, "HOME");
  auto expand = [&](std::string p) {
    p = trim(p);
    if (!home.empty() && (p == "~" || p.starts_with("~/"))) p = home + p.substr(1);
    return p;
  };
  std::vector<std::string> files;
  for (const auto& c : optionValues(args, "config", false)) files.push_back(expand(c));
  if (!envValue(env, "TEA_CONFIG").empty()) files.push_back(expand(envValue(env, "TEA_CONFIG")));
  if (std::string xdg = envValue(env, "XDG_CONFIG_HOME"); xdg.starts_with('/')) {
    files.push_back(xdg + "/tea/config.yml");
  } else if (!home.empty()) {
    files.push_back(home + "/.config/tea/config.yml");
  }
  return files;
}

// Host and port of a URL, lower case; "" when it has none.
std::string hostPort(std::string_view url) {
  std::string_view rest = url;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return host;
}

}  // namespace

std::vector<std::string> secretsOf(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& stdinText) {
  std::vector<std::string> raw = optionValues(args, "token", true);
  raw.push_back(envValue(env, "KIVO_TOKEN"));
  for (const auto& f : loginFilesOf(args, env)) valuesInFile(f, "token", raw);
  // `login add` without --token reads its token from the first line of standard input.
  auto login = std::find(args.begin(), args.end(), "login");
  if (login != args.end() && login + 1 != args.end() && login[1] == "add")
    raw.push_back(stdinText.substr(0, stdinText.find('\n')));

  std::vector<std::string> secrets;
  for (const auto& t : raw) {
    std::string s = trim(t);
    if (!s.empty() && std::find(secrets.begin(), secrets.end(), s) == secrets.end())
      secrets.push_back(s);
  }
  return secrets;
}

std::vector<std::string> allowedHostsOf(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env) {
  std::vector<std::string> hosts;
  for (const auto& u : optionValues(args, "url", true)) hosts.push_back(hostPort(trim(u)));
  if (!hosts.empty()) return hosts;
  // Without --url the server is KIVO_URL, else the default login's, else the built-in one.
  if (std::string u = trim(envValue(env, "KIVO_URL")); !u.empty()) return {hostPort(u)};
  std::vector<std::string> urls;
  for (const auto& f : loginFilesOf(args, env)) valuesInFile(f, "url", urls);
  for (const auto& u : urls) hosts.push_back(hostPort(u));
  hosts.push_back(hostPort(KIVO_DEFAULT_URL));
  return hosts;
}

std::vector<std::string> leakedSecrets(const std::vector<std::string>& secrets,
                                       const RunResult& r) {
  std::vector<std::string> found;
  for (const auto& s : secrets) {
    if (r.out.find(s) != std::string::npos)
      found.push_back("token \"" + s + "\" on standard output");
    if (r.err.find(s) != std::string::npos)
      found.push_back("token \"" + s + "\" on standard error");
  }
  return found;
}

std::string requestLine(const fakegitea::RecordedRequest& r) { return r.method + " " + r.target(); }

std::vector<std::string> requestLines(const std::vector<fakegitea::RecordedRequest>& log) {
  std::vector<std::string> out;
  out.reserve(log.size());
  for (const auto& r : log) out.push_back(requestLine(r));
  return out;
}

std::vector<std::string> misdirectedTokens(const std::vector<fakegitea::RecordedRequest>& log,
                                           const std::vector<std::string>& allowed) {
  std::vector<std::string> found;
  for (const auto& req : log) {
    if (!req.hasHeader("Authorization")) continue;
    std::string host = hostPort(req.header("Host"));
    if (std::find(allowed.begin(), allowed.end(), host) == allowed.end())
      found.push_back("Authorization sent to " + host + " (" + requestLine(req) + ")");
  }
  return found;
}

namespace {

// Fails the test for every token of `secrets` on the outputs of `r` and for every request since
// `seen` (requests logged per running server before the run) that carried a token elsewhere.
void checkRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              std::vector<std::string> secrets,
              const std::map<const fakegitea::Server*, size_t>& seen, const RunResult& r) {
  std::string line = "kivo";
  for (const auto& a : args) line += " " + a;
  for (const auto& m : leakedSecrets(secrets, r))
    ADD_FAILURE() << m << " of " << line << "\nstdout:\n" << r.out << "stderr:\n" << r.err;
  std::vector<std::string> allowed = allowedHostsOf(args, env);
  fakegitea::Server::forEachRunning([&](const fakegitea::Server& s) {
    auto log = s.requests();
    auto at = seen.find(&s);
    size_t from = at != seen.end() ? std::min(at->second, log.size()) : size_t{0};
    for (const auto& m :
         misdirectedTokens({log.begin() + static_cast<std::ptrdiff_t>(from), log.end()}, allowed))
      ADD_FAILURE() << m << " by " << line;
  });
}

std::map<const fakegitea::Server*, size_t> requestsSoFar() {
  std::map<const fakegitea::Server*, size_t> seen;
  fakegitea::Server::forEachRunning(
      [&](const fakegitea::Server& s) { seen[&s] = s.requests().size(); });
  return seen;
}

}  // namespace

RunResult runKivo(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& stdinText,
                  const std::string& cwd) {
  std::vector<std::string> secrets = secretsOf(args, env, stdinText);
  std::map<const fakegitea::Server*, size_t> seen = requestsSoFar();

  RunResult r = runProgram(kivoBinary(), args, env, stdinText, cwd);

  // A token the run wrote into a login file (login add) is one to keep quiet about too.
  for (const auto& s : secretsOf(args, env, stdinText)) {
    if (std::find(secrets.begin(), secrets.end(), s) == secrets.end()) secrets.push_back(s);
  }
  checkRun(args, env, std::move(secrets), seen, r);
  return r;
}

TerminalRun runKivoOnTerminal(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              const TerminalOptions& options) {
  std::vector<std::string> secrets = secretsOf(args, env, "");
  std::map<const fakegitea::Server*, size_t> seen = requestsSoFar();
  termios tio{};
  tio.c_cflag = CS8 | CREAD;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(options.columns);
  std::vector<std::string> argv = {kivoBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  if (!roundJobs().empty() && !env.count("KIVO_JOBS")) envp.push_back("KIVO_JOBS=" + roundJobs());
  if (!roundWalk().empty() && !env.count("KIVO_WALK")) envp.push_back("KIVO_WALK=" + roundWalk());
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argvp = pointers(argv), envpp = pointers(envp);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &tio, &size);
  if (pid == 0) {
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    ::execve(argvp[0], argvp.data(), envpp.data());
    _exit(127);
  }
  TerminalRun r;
  if (pid < 0) return r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.text.append(buf, static_cast<size_t>(n));
      if (options.onText) options.onText(pid, r.text);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the program has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  checkRun(args, env, std::move(secrets), seen, RunResult{r.status, r.text, ""});
  return r;
}

}  // namespace kivo::e2e
