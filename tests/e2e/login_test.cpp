// The login commands end to end: the real kivo binary against the stand-in server with a home
// directory of its own. Shows the token check before any write, the file kivo writes and what
// later commands make of it, the removal prompt, concurrent adds, an interrupted save and a
// symbolically linked config, the token typed at a terminal, passwords in URLs and where the
// server URL comes from. No token ever reaches an output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {
namespace {

const char* const kAliceToken = "t-alice-0123456789abcdef";
const char* const kBobToken = "t-bob-fedcba9876543210";

// Reads the bytes as they are. A file that cannot be opened gives an empty string, so a comparison
// with expected text fails in the test instead of throwing here.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent directories and replaces an existing file. The temporary stream closes at
// the end of its statement, so the text is on disk before a test starts kivo.
void writeFile(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type, so a
// comparison with 0600u also rules out special bits. stat follows symbolic links: for a link this
// is the mode of its target.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Directory iteration has no fixed order, so the names are sorted. Tests compare the whole list,
// which makes a leftover temporary or lock file show up as a difference.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a backslash before each regex metacharacter so that a path matches only itself:
// "config.yml" becomes "config\.yml", whose dot no longer matches any character.
std::string regexQuote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The 13 lines tea writes for a new login.
std::string block(std::string_view indent, std::string_view name, std::string_view url,
                  std::string_view token, bool isDefault, std::string_view user) {
  // The indent stands before the dash and the keys sit two columns deeper, under the "n" of
  // "name". With an indent of four spaces the other keys start after six.
  const std::string i(indent);
  const std::string f = i + "  ";
  return i + "- name: " + std::string(name) + "\n" + f + "url: " + std::string(url) + "\n" + f +
         "token: " + std::string(token) + "\n" + f + "default: " + (isDefault ? "true" : "false") +
         "\n" + f + "ssh_host: \"\"\n" + f + "ssh_key: \"\"\n" + f + "insecure: false\n" + f +
         "ssh_certificate_principal: \"\"\n" + f + "ssh_agent: false\n" + f +
         "ssh_key_agent_pub: \"\"\n" + f + "version_check: false\n" + f +
         "user: " + std::string(user) + "\n" + f + "created: 0\n";
}

// A run of kivo with a new pseudo-terminal as its standard input, output and error.
struct TerminalRun {
  int status = -1;         // exit status; 128 + signal number when killed by a signal
  std::string screen;      // everything kivo wrote to the terminal
  bool echoAfter = false;  // the terminal echoes typed text again after the run
};

// Runs kivo with `args` and `env` (plus PATH) on a pseudo-terminal of its own, as the session
// leader in its foreground; once `waitFor` has appeared on the terminal, `act` gets kivo's
// process id and the terminal's master side (to type on it or to signal kivo). With
// `stoppable`, kivo runs in a process group of its own in this process's session instead, as a
// shell's job does: a session leader's group is orphaned, and the system never stops one.
TerminalRun runAtTerminal(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& waitFor,
                          const std::function<void(pid_t, int)>& act, bool stoppable = false) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  std::vector<std::string> argv{kivoBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs{std::string("PATH=") + std::getenv("PATH")};
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  for (auto& e : envs) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (stoppable) {
      ::setpgid(0, 0);
    } else {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
    }
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(master);
    ::close(slave);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  // The slave stays open here too, so its settings can be read after kivo ended.
  bool acted = false, exited = false;
  int status = 0;
  auto readSome = [&](int timeoutMs) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return false;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    run.screen.append(buf, static_cast<size_t>(n));
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    readSome(20);
    if (!acted && run.screen.find(waitFor) != std::string::npos) {
      act(pid, master);
      acted = true;
    }
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  while (readSome(50)) {
  }
  if (!exited) {
    ADD_FAILURE() << "kivo did not end; the terminal shows: " << run.screen;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  termios t{};
  EXPECT_EQ(::tcgetattr(slave, &t), 0);
  run.echoAfter = (t.c_lflag & ECHO) != 0;
  ::close(master);
  ::close(slave);
  return run;
}

// Types `text` on the terminal.
std::function<void(pid_t, int)> typing(std::string text) {
  // The closure owns its copy of the text, since it is called long after typing() has returned. A
  // short write counts as a failure, because kivo would then wait for the rest of the line.
  return [text = std::move(text)](pid_t, int master) {
    EXPECT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
}

class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakegitea::Server>(nlohmann::json{
        {"users",
         {{{"login", "alice"}, {"token", kAliceToken}}, {{"login", "bob"}, {"token", kBobToken}}}},
    });
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
    url_ = server_->url();
    hostPort_ = url_.substr(std::string("http://").size());
    config_ = home_.file(".config/tea/config.yml");
  }

  RunResult kivo(const std::vector<std::string>& args, const std::string& stdinText = "",
                 std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", home_.path());
    RunResult r = runKivo(args, env, stdinText);
    for (const char* token : {kAliceToken, kBobToken, "wrong-token-secret"}) {
      EXPECT_EQ(r.out.find(token), std::string::npos) << "token on standard output";
      EXPECT_EQ(r.err.find(token), std::string::npos) << "token on standard error";
    }
    return r;
  }

  // The requests of the stand-in server as "METHOD target".
  std::vector<std::string> requests() const { return requestLines(server_->requests()); }

  // A login file that is there but cannot be read, seen by every command that reads it: the
  // token lookup and each login subcommand stop with status 1 naming it, before any request.
  // `cause` is the reader's reason for the file at config_.
  // With `asOtherUser`, root runs kivo as nobody, for whom modes count.
  void expectUnreadableReported(const std::string& cause, bool asOtherUser = false) {
    const struct {
      std::vector<std::string> args;
      std::string err;
    } cases[] = {
        {{"--url", url_, "api", "/user"}, "kivo api: read tea config " + config_ + ": " + cause},
        {{"login", "list"}, "kivo login: read config " + config_ + ": " + cause},
        {{"--url", url_, "login", "add", "--token", kAliceToken},
         "kivo login: read config " + config_ + ": " + cause},
        {{"login", "default", "a"},
         "kivo login: login default: read config " + config_ + ": " + cause},
        {{"login", "remove", "--yes", "a"},
         "kivo login: login remove: read config " + config_ + ": " + cause},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      RunResult r = asOtherUser && ::geteuid() == 0 ? kivoAsNobody(c.args) : kivo(c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + "\n");
    }
    EXPECT_EQ(requests(), std::vector<std::string>{});
  }

  // kivo run by root as the user nobody (setpriv), with the home directory, its .config/tea and
  // the tea configuration reachable by that user.
  RunResult kivoAsNobody(const std::vector<std::string>& args) {
    for (const std::string& dir :
         {home_.path(), home_.file(".config"), home_.file(".config/tea")}) {
      EXPECT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
    }
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    kivoBinary()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all, {{"HOME", home_.path()}});
  }

  TempDir home_;
  // A pointer because the server is built in SetUp, where a failed check can still stop the test.
  std::unique_ptr<fakegitea::Server> server_;
  std::string url_;
  std::string hostPort_;
  std::string config_;
};

TEST_F(LoginE2E, AddChecksTheTokenWritesAPrivateFileAndLaterCommandsUseIt) {
  RunResult add = kivo({"--url", url_, "login", "add"}, std::string(kAliceToken) + "\n");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "{\"name\":\"" + hostPort_ + "\",\"url\":\"" + url_ +
                         "\",\"user\":\"alice\",\"default\":true}\n");
  EXPECT_EQ(add.err, "");
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(requestLine(log[0]), "GET /api/v1/user");
  EXPECT_EQ(log[0].header("Authorization"), std::string("token ") + kAliceToken);

  EXPECT_EQ(readFile(config_),
            "logins:\n" + block("    ", hostPort_, url_, kAliceToken, true, "alice"));
  EXPECT_EQ(modeOf(config_), 0600u);
  EXPECT_EQ(modeOf(home_.file(".config")), 0700u);
  EXPECT_EQ(modeOf(home_.file(".config/tea")), 0700u);

  // A later command finds its token through the new login.
  server_->clearRequests();
  RunResult who = kivo({"--url", url_, "api", "/user"});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("\"login\":\"alice\""), std::string::npos) << who.out;
  log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), std::string("token ") + kAliceToken);

  RunResult list = kivo({"--output", "table", "login", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find(hostPort_ + "  " + url_ + "  alice  true"), std::string::npos)
      << list.out;
}

// The stored URL differs from the given one in the case of its scheme and in its trailing slash,
// yet both count as the same host. The update rewrites the values in place: the comment, the
// indent and the other login stay as they were, and no missing keys are added.
TEST_F(LoginE2E, AddWithoutNameUpdatesTheLoginOfTheSameHost) {
  const std::string other =
      "  - name: other\n"
      "    url: https://elsewhere.example\n"
      "    token: x\n"
      "    default: true\n";
  writeFile(config_, "# kept\nlogins:\n  - name: work\n    url: HTTP://" + hostPort_ +
                         "/\n    token: old\n    default: false\n    user: someone\n" + other);
  // With --default=false the login "other" stays the default, so its lines can be compared
  // unchanged.
  RunResult r =
      kivo({"login", "add", "--url", url_ + "/", "--token", kBobToken, "--default=false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"name\":\"work\",\"url\":\"" + url_ + "\",\"user\":\"bob\",\"default\":false}\n");
  EXPECT_EQ(readFile(config_), "# kept\nlogins:\n  - name: work\n    url: " + url_ +
                                   "\n    token: " + kBobToken +
                                   "\n    default: false\n    user: bob\n" + other);

  // Two trailing slashes keep one; the login is made default this time.
  r = kivo({"login", "add", "--url", url_ + "//", "--token", kAliceToken});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"name\":\"work\",\"url\":\"" + url_ + "/\",\"user\":\"alice\",\"default\":true}\n");
  // An update checks its token just like a new login does, once for each add.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/v1/user", "GET /api/v1/user"}));
}

TEST_F(LoginE2E, RejectedTokenLeavesTheFileUnchangedWithStatus3) {
  const std::string before = "logins:\n  - name: work\n    url: " + url_ +
                             "\n    token: " + kAliceToken + "\n    default: true\n";
  writeFile(config_, before);
  for (bool fromStdin : {true, false}) {
    SCOPED_TRACE(fromStdin ? "token from standard input" : "token from --token");
    std::vector<std::string> args = {"login", "add", "--url", url_, "--name", "work"};
    if (!fromStdin) args.insert(args.end(), {"--token", "wrong-token-secret"});
    server_->clearRequests();
    RunResult r = kivo(args, fromStdin ? "wrong-token-secret\n" : "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kivo login: token rejected by " + url_ + ": gitea: GET /api/v1/user: HTTP 401\n");
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/user"});
    EXPECT_EQ(readFile(config_), before);
    EXPECT_EQ(filesIn(home_.file(".config/tea")), std::vector<std::string>{"config.yml"});
  }
}

// The prompt goes to standard error, which keeps standard output down to the result alone for a
// script that parses it.
TEST_F(LoginE2E, RemoveAsksOnStandardErrorAndRemovingTheDefaultPromotes) {
  const std::string before =
      "logins:\n"
      "  - name: a\n    url: https://a.example\n    token: ta\n    default: false\n    user: ua\n"
      "  - name: b\n    url: https://b.example\n    token: tb\n    default: true\n    user: ub\n"
      "  - name: c\n    url: https://c.example\n    token: tc\n    default: false\n";
  writeFile(config_, before);
  // The prompt ends without a newline. Input from a pipe is not echoed, so whatever kivo prints
  // next on standard error follows directly on the same line.
  const std::string prompt = "remove login \"b\" (url https://b.example, user ub)? [y/N] ";

  RunResult no = kivo({"login", "remove", "b"}, "no\n");
  EXPECT_EQ(no.status, 0);
  EXPECT_EQ(no.out, "cancelled\n");
  EXPECT_EQ(no.err, prompt);
  EXPECT_EQ(readFile(config_), before);

  RunResult yes = kivo({"login", "remove", "b"}, "y\n");
  EXPECT_EQ(yes.status, 0);
  // The removed login is printed with "default":false although the file had it as true, since by
  // then another login has that role.
  EXPECT_EQ(yes.out,
            "{\"name\":\"b\",\"url\":\"https://b.example\",\"user\":\"ub\",\"default\":false}\n");
  EXPECT_EQ(yes.err, prompt + "default login is now \"a\"\n");
  // Of the two logins left, the first in the file becomes the default. Only its "default" value
  // changes; the lines of "c" stay the same.
  EXPECT_EQ(
      readFile(config_),
      "logins:\n"
      "  - name: a\n    url: https://a.example\n    token: ta\n    default: true\n    user: ua\n"
      "  - name: c\n    url: https://c.example\n    token: tc\n    default: false\n");
  // Removing is purely local: no server is told, with either answer.
  EXPECT_TRUE(requests().empty());
}

TEST_F(LoginE2E, ConcurrentAddsKeepEveryLogin) {
  constexpr int kProcesses = 8;
  std::vector<RunResult> results(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      results[static_cast<size_t>(i)] =
          runKivo({"--url", url_, "login", "add", "--name", "n" + std::to_string(i), "--token",
                   kAliceToken, "--default=false"},
                  {{"HOME", home_.path()}});
    });
  }
  for (auto& t : threads) t.join();
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find(kAliceToken), std::string::npos);
  }

  RunResult list = kivo({"login", "list"});
  ASSERT_EQ(list.status, 0);
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_NE(list.out.find("{\"name\":\"n" + std::to_string(i) + "\",\"url\":\"" + url_ +
                            "\",\"user\":\"alice\""),
              std::string::npos)
        << "login n" << i << " was lost:\n"
        << list.out;
  }
  EXPECT_EQ(requests().size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(filesIn(home_.file(".config/tea")),
            (std::vector<std::string>{"config.yml", "config.yml.lock"}));
}

// A signal that ends kivo in the middle of a save (here at its rename) leaves the old file and
// no temporary file, which would hold every token.
TEST_F(LoginE2E, SaveEndedByASignalLeavesTheOldFileAndNoTempFile) {
  const std::string before = "logins:\n  - name: a\n    url: " + url_ +
                             "\n    token: ta\n    default: true\n  - name: b\n    url: u\n";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    writeFile(config_, before);
    RunResult r = kivo({"login", "default", "b"}, "",
                       {{"LD_PRELOAD", SIGNAL_RENAME_LIB},
                        {"KIVO_TEST_RENAME_SIGNAL", std::to_string(sig)},
                        {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(readFile(config_), before);
    EXPECT_EQ(filesIn(home_.file(".config/tea")),
              (std::vector<std::string>{"config.yml", "config.yml.lock"}));
  }
}

TEST_F(LoginE2E, SaveInterruptedBeforeTheRenameLeavesTheOldFileAndNoTempFile) {
  const std::string before = "logins:\n  - name: a\n    url: " + url_ +
                             "\n    token: ta\n    default: true\n  - name: b\n    url: u\n";
  writeFile(config_, before);
  const std::map<std::string, std::string> env = {
      {"LD_PRELOAD", FAIL_RENAME_LIB},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},  // the shim comes before the sanitizer
  };
  const std::vector<std::vector<std::string>> commands = {
      {"login", "default", "b"},
      {"login", "remove", "--yes", "a"},
      {"--url", url_, "login", "add", "--token", kAliceToken, "--name", "c"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = kivo(args, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string dir = home_.file(".config/tea");
    EXPECT_TRUE(r.err.starts_with("kivo login: gitea: rename config: rename " + config_ + ".tmp-"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(" " + config_ + ": Input/output error\n")) << r.err;
    EXPECT_EQ(readFile(config_), before);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"config.yml", "config.yml.lock"}));
  }
}

// The system calls of a save, seen through strace: the temporary file is flushed before it is
// renamed over the config, and the directory holding the rename is flushed after.
TEST_F(LoginE2E, SaveFlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  writeFile(config_, "logins:\n  - name: a\n    default: true\n  - name: b\n");
  TempDir traceDir;
  const std::string trace = traceDir.file("trace.txt");
  RunResult r = runProgram("/usr/bin/strace",
                           {"-f", "-y", "-o", trace, "-e",
                            "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2",
                            kivoBinary(), "login", "default", "b"},
                           // LeakSanitizer cannot run under ptrace.
                           {{"HOME", home_.path()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  if (r.status != 0 && r.err.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m,
                         std::regex(R"(\d+ +((fsync|fdatasync|sync_file_range|rename\w*)\(.*))"))) {
      calls.push_back(m[1]);
    }
  }
  const std::string dir = regexQuote(home_.file(".config/tea"));
  const std::string temp = R"(config\.yml\.tmp-\d+-\w{6})";
  ASSERT_EQ(calls.size(), 3u) << readFile(trace);
  EXPECT_TRUE(
      std::regex_match(calls[0], std::regex(R"(fsync\(\d+<)" + dir + "/" + temp + R"(>\) += 0)")))
      << calls[0];
  EXPECT_TRUE(std::regex_match(calls[1], std::regex("rename\\(\"" + dir + "/" + temp + "\", \"" +
                                                    regexQuote(config_) + R"("\) += 0)")))
      << calls[1];
  EXPECT_TRUE(std::regex_match(calls[2], std::regex(R"(fsync\(\d+<)" + dir + R"(>\) += 0)")))
      << calls[2];
}

TEST_F(LoginE2E, SymlinkedConfigStaysALinkAndItsTargetGetsTheLogin) {
  const std::string target = home_.file("dotfiles/tea.yml");
  writeFile(target, "# from my dotfiles\nlogins: []\n");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_directories(home_.file(".config/tea"));
  ASSERT_EQ(::symlink("../../dotfiles/tea.yml", config_.c_str()), 0);

  RunResult r = kivo({"--url", url_, "login", "add", "--name", "main", "--token", kAliceToken});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(std::filesystem::read_symlink(config_), "../../dotfiles/tea.yml");
  EXPECT_EQ(readFile(target), "# from my dotfiles\nlogins:\n" +
                                  block("    ", "main", url_, kAliceToken, true, "alice"));
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(filesIn(home_.file("dotfiles")), (std::vector<std::string>{"tea.yml", "tea.yml.lock"}));
  EXPECT_EQ(filesIn(home_.file(".config/tea")), std::vector<std::string>{"config.yml"});

  RunResult def = kivo({"login", "default", "main"});
  EXPECT_EQ(def.status, 0) << def.err;
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
}

// Treating this path as "no logins yet" would hide the real problem behind a missing token.
TEST_F(LoginE2E, ALoginFileThatIsADirectoryIsReportedNotTakenAsAbsent) {
  // Creates the directory at the very path of the login file. Opening a directory for reading
  // succeeds, which is why the reason names the read and not the open.
  std::filesystem::create_directories(config_);
  expectUnreadableReported("read " + config_ + ": Is a directory");
  // A token given otherwise means the file is never read.
  RunResult r = kivo({"--url", url_, "api", "/user"}, "", {{"KIVO_TOKEN", kAliceToken}});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A login file that is a FIFO, a device or a socket is never read (a FIFO would hang, /dev/zero
// never end) and never replaced: a save would have renamed a file holding the token over the
// device node. Every such node is the test's own, made in its home directory.
TEST_F(LoginE2E, ALoginFileThatIsNotARegularFileIsNeitherReadNorReplaced) {
  std::filesystem::create_directories(std::filesystem::path(config_).parent_path());
  std::vector<std::pair<std::string, mode_t>> nodes = {{home_.file("fifo"), S_IFIFO}};
  // Only root may make a device node (CI runs as root); it stands for /dev/null.
  if (::mknod(home_.file("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    nodes.push_back({home_.file("null"), S_IFCHR});
  }
  ASSERT_EQ(::mkfifo(home_.file("fifo").c_str(), 0600), 0);
  for (const auto& [node, type] : nodes) {
    SCOPED_TRACE(node);
    const std::string cause = "read " + node + ": not a regular file";
    const struct {
      std::vector<std::string> args;
      std::string err;
    } cases[] = {
        {{"--url", url_, "--config", node, "api", "/user"},
         "kivo api: read tea config " + node + ": " + cause},
        {{"--config", node, "login", "list"}, "kivo login: read config " + node + ": " + cause},
        {{"--url", url_, "--config", node, "login", "add", "--token", kAliceToken},
         "kivo login: read config " + node + ": " + cause},
        {{"--config", node, "login", "remove", "--yes", "a"},
         "kivo login: login remove: read config " + node + ": " + cause},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      RunResult r = kivo(c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + "\n");
    }
    // A link to the node is followed to it.
    std::filesystem::remove(config_);
    ASSERT_EQ(::symlink(node.c_str(), config_.c_str()), 0);
    RunResult r = kivo({"--url", url_, "login", "add", "--token", kAliceToken});
    EXPECT_EQ(r.err, "kivo login: read config " + config_ + ": read " + config_ +
                         ": not a regular file\n");
    struct stat st{};
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type);
    EXPECT_FALSE(std::filesystem::exists(node + ".lock"));
  }
  EXPECT_EQ(requests(), std::vector<std::string>{});

  // /dev/zero, the one system path read here, ends at once too.
  RunResult zero = kivo({"--config", "/dev/zero", "login", "list"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "kivo login: read config /dev/zero: read /dev/zero: not a regular file\n");
}

// A standard stream closed by the caller keeps its number: nothing kivo opens takes it, so the
// record meant for standard output never lands in the lock file or a socket. Writing to a closed
// standard output is a write error; a closed standard error or input changes nothing else.
TEST_F(LoginE2E, ClosedStandardStreamsKeepTheirNumbers) {
  const std::string login = R"({"name":"w","url":")" + url_ + R"(","user":"alice","default":true})";
  const struct {
    std::string redirect;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {">&-", {"login", "add", "--name", "w", "--token", kAliceToken}, 1, ""},
      {">&-", {"whoami"}, 1, ""},
      {">&-", {"login", "list"}, 1, ""},
      {"2>&-", {"whoami"}, 0, "{\"username\":\"alice\"}\n"},
      {"<&-", {"login", "list"}, 0, "[" + login + "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect + " " + testing::PrintToString(c.args));
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirect, kivoBinary(),
                                     "--url", url_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r =
        runProgram("/bin/sh", args, {{"HOME", home_.path()}, {"KIVO_TOKEN", kAliceToken}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.redirect == ">&-") {
      EXPECT_TRUE(r.err.find("write") != std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(kAliceToken), std::string::npos);
    }
    EXPECT_EQ(readFile(config_ + ".lock"), "");
  }
}

TEST_F(LoginE2E, ALoginFileWithoutReadPermissionIsReported) {
  // Root reads a file whatever its mode, so root runs kivo as nobody.
  writeFile(config_,
            "logins:\n  - name: a\n    url: " + url_ + "\n    token: " + kAliceToken + "\n");
  ASSERT_EQ(::chmod(config_.c_str(), 0), 0);
  expectUnreadableReported("open " + config_ + ": Permission denied", true);
}

TEST_F(LoginE2E, ALockFileThatIsASymbolicLinkIsRefusedAndNothingIsWritten) {
  const std::string before = "logins:\n  - name: a\n    url: " + url_ + "\n    default: true\n";
  writeFile(config_, before);
  const std::string elsewhere = home_.file("elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (config_ + ".lock").c_str()), 0);
  RunResult r = kivo({"--url", url_, "login", "add", "--name", "b", "--token", kAliceToken});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivo login: gitea: open config lock: open " + config_ +
                       ".lock: a symbolic link, refusing to follow it\n");
  EXPECT_EQ(readFile(config_), before);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(LoginE2E, ConfigPathFromFlagWithTildeThenTeaConfigThenHome) {
  const struct {
    std::vector<std::string> globals;
    std::map<std::string, std::string> env;
    std::string wantPath;
  } cases[] = {
      {{"--config", "~/mine.yml"}, {{"TEA_CONFIG", "/elsewhere.yml"}}, home_.file("mine.yml")},
      {{}, {{"TEA_CONFIG", " ~/from-env.yml "}}, home_.file("from-env.yml")},
      {{}, {{"TEA_CONFIG", "  "}}, config_},
      // tea's own place: under XDG_CONFIG_HOME when that is an absolute path.
      {{}, {{"XDG_CONFIG_HOME", "/xdg/cfg"}}, "/xdg/cfg/tea/config.yml"},
      {{}, {{"XDG_CONFIG_HOME", "/xdg/cfg/"}}, "/xdg/cfg/tea/config.yml"},
      {{}, {{"XDG_CONFIG_HOME", "xdg/cfg"}}, config_},
      {{}, {{"XDG_CONFIG_HOME", "~/cfg"}}, config_},
      {{}, {{"XDG_CONFIG_HOME", ""}}, config_},
      {{}, {{"TEA_CONFIG", "/elsewhere.yml"}, {"XDG_CONFIG_HOME", "/xdg/cfg"}}, "/elsewhere.yml"},
      {{"--config", "~/mine.yml"}, {{"XDG_CONFIG_HOME", "/xdg/cfg"}}, home_.file("mine.yml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantPath);
    std::vector<std::string> args = c.globals;
    args.insert(args.end(), {"login", "default", "x"});
    RunResult r = kivo(args, "", c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kivo login: login default: read config " + c.wantPath + ": open " +
                         c.wantPath + ": No such file or directory\n");
  }
}

// With XDG_CONFIG_HOME an absolute path, tea keeps its login file there and so does kivo: the
// login added is written there (not under ~/.config), listed from there, and its token and
// server are the ones later commands take. A relative XDG_CONFIG_HOME is ignored, as tea
// ignores it.
TEST_F(LoginE2E, AnAbsoluteXDGConfigHomeHoldsTheLoginFile) {
  TempDir xdg;
  const std::string file = xdg.file("tea/config.yml");
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", xdg.path()}};
  RunResult add =
      kivo({"--url", url_, "login", "add", "--name", "x"}, std::string(kAliceToken) + "\n", env);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(readFile(file), "logins:\n" + block("    ", "x", url_, kAliceToken, true, "alice"));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(xdg.file("tea")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(home_.file(".config")));

  RunResult list = kivo({"login", "list"}, "", env);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "[{\"name\":\"x\",\"url\":\"" + url_ + "\",\"user\":\"alice\",\"default\":true}]\n");

  // Without --url the default login there names the server, and it lends its token.
  server_->clearRequests();
  RunResult who = kivo({"api", "/user"}, "", env);
  ASSERT_EQ(who.status, 0) << who.err;
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), std::string("token ") + kAliceToken);

  // A relative XDG_CONFIG_HOME leaves the file under the home directory in use.
  writeFile(config_, "logins:\n  - name: b\n    url: " + url_ + "\n    token: " + kBobToken +
                         "\n    default: true\n");
  for (const std::string& relative : {std::string("rel/cfg"), xdg.path().substr(1)}) {
    SCOPED_TRACE(relative);
    server_->clearRequests();
    RunResult bob = kivo({"api", "/user"}, "", {{"XDG_CONFIG_HOME", relative}});
    ASSERT_EQ(bob.status, 0) << bob.err;
    log = server_->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), std::string("token ") + kBobToken);
  }
}

// At a terminal the token is asked for on standard error and typed unseen; from a pipe nothing
// is asked (AddChecksTheTokenWritesAPrivateFileAndLaterCommandsUseIt).
TEST_F(LoginE2E, AtATerminalTheTokenIsAskedForAndTypedWithoutEcho) {
  TerminalRun r = runAtTerminal({"--url", url_, "login", "add"}, {{"HOME", home_.path()}},
                                "token: ", typing(std::string(kAliceToken) + "\n"));
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen, "token: \r\n{\"name\":\"" + hostPort_ + "\",\"url\":\"" + url_ +
                          "\",\"user\":\"alice\",\"default\":true}\r\n");
  EXPECT_TRUE(r.echoAfter);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), std::string("token ") + kAliceToken);
  EXPECT_NE(readFile(config_).find(kAliceToken), std::string::npos);
}

TEST_F(LoginE2E, InterruptedWhileTheTokenIsTypedTheTerminalEchoesAgain) {
  const struct {
    const char* name;
    std::function<void(pid_t, int)> act;
    int signal;
  } cases[] = {
      {"Ctrl-C", typing("t-half\x03"), SIGINT},
      {"SIGTERM", [](pid_t pid, int) { ::kill(pid, SIGTERM); }, SIGTERM},
      {"SIGHUP", [](pid_t pid, int) { ::kill(pid, SIGHUP); }, SIGHUP},
      {"SIGQUIT", [](pid_t pid, int) { ::kill(pid, SIGQUIT); }, SIGQUIT},
      {"SIGUSR1", [](pid_t pid, int) { ::kill(pid, SIGUSR1); }, SIGUSR1},
      {"SIGALRM", [](pid_t pid, int) { ::kill(pid, SIGALRM); }, SIGALRM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun r =
        runAtTerminal({"--url", url_, "login", "add"}, {{"HOME", home_.path()}}, "token: ", c.act);
    EXPECT_EQ(r.status, 128 + c.signal) << r.screen;
    EXPECT_EQ(r.screen.find("t-half"), std::string::npos) << r.screen;
    EXPECT_TRUE(r.echoAfter);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(std::filesystem::exists(config_));
}

// Stopped while the token is typed (Ctrl-Z, SIGTSTP), kivo leaves the terminal echoing for the
// shell; continued, it turns echo off again, and the token typed then is not shown.
TEST_F(LoginE2E, StoppedWhileTheTokenIsTypedTheTerminalEchoesUntilContinued) {
  auto echoes = [](int master) {
    termios t{};
    EXPECT_EQ(::tcgetattr(master, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  };
  // The terminal's echo as it settles within a few seconds after `signal`.
  auto settlesTo = [&](int master, bool echo) {
    for (int i = 0; i < 500 && echoes(master) != echo; ++i) ::usleep(10000);
    return echoes(master) == echo;
  };
  bool stopped = false, echoWhileStopped = false, quietAfter = false;
  TerminalRun r = runAtTerminal(
      {"--url", url_, "login", "add"}, {{"HOME", home_.path()}}, "token: ",
      [&](pid_t pid, int master) {
        ::kill(pid, SIGTSTP);
        int status = 0;
        stopped = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
        echoWhileStopped = settlesTo(master, true);
        ::kill(pid, SIGCONT);
        quietAfter = settlesTo(master, false);
        std::string line = std::string(kAliceToken) + "\n";
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      },
      true);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(echoWhileStopped);
  EXPECT_TRUE(quietAfter);
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen.find(kAliceToken), std::string::npos) << r.screen;
  EXPECT_TRUE(r.echoAfter);
  EXPECT_TRUE(std::filesystem::exists(config_));
}

// A password in a login's URL or in --url is shown as "xxxxx" in every output and message;
// the file keeps the URL as given.
TEST_F(LoginE2E, PasswordsInURLsAreMaskedInListsAndMessages) {
  const std::string secretURL = "http://bob:hunter2@" + hostPort_;
  const std::string shownURL = "http://bob:xxxxx@" + hostPort_;
  // The line character takes several bytes in UTF-8, so it cannot be repeated with the fill
  // constructor of std::string, which repeats a single char.
  auto rule = [](size_t width) {
    std::string r;
    for (size_t i = 0; i < width; ++i) r += "─";
    return r;
  };
  const std::string stored = "logins:\n  - name: pw\n    url: " + secretURL +
                             "\n    token: " + kAliceToken +
                             "\n    default: true\n    user: alice\n";
  // In the table case the header "url" is padded to the width of the masked URL, and "xxxxx" is
  // not as long as the real password, so the column is measured after masking. The case with no
  // host after the "@" shows that a URL that is refused is masked as well.
  const struct {
    std::vector<std::string> args;
    std::string stdinText;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"login", "list"},
       "",
       0,
       "[{\"name\":\"pw\",\"url\":\"" + shownURL + "\",\"user\":\"alice\",\"default\":true}]\n",
       ""},
      {{"--output", "table", "login", "list"},
       "",
       0,
       "name  url" + std::string(shownURL.size() - 3, ' ') + "  user   default\n" + "────  " +
           rule(shownURL.size()) + "  ─────  ───────\n" + "pw    " + shownURL +
           "  alice  true   \n",
       ""},
      {{"login", "default", "pw"},
       "",
       0,
       "{\"name\":\"pw\",\"url\":\"" + shownURL + "\",\"user\":\"alice\",\"default\":true}\n",
       ""},
      {{"login", "remove", "pw"},
       "n\n",
       0,
       "cancelled\n",
       "remove login \"pw\" (url " + shownURL + ", user alice)? [y/N] "},
      {{"login", "add", "--url", secretURL, "--token", "wrong-token-secret"},
       "",
       3,
       "",
       "kivo login: token rejected by " + shownURL + ": gitea: GET /api/v1/user: HTTP 401\n"},
      {{"login", "add", "--url", "http://bob:hunter2@", "--token", "t-unused"},
       "",
       2,
       "",
       "kivo login: gitea: invalid base URL \"http://bob:xxxxx@\"\n"},
      {{"login", "add", "--url", secretURL, "--token", kAliceToken, "--name", "pw"},
       "",
       0,
       "{\"name\":\"pw\",\"url\":\"" + shownURL + "\",\"user\":\"alice\",\"default\":true}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Some cases save the file, so each starts again from the same text.
    writeFile(config_, stored);
    RunResult r = kivo(c.args, c.stdinText);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
    // Masking is for display only: the password must still be in the file after a save, or later
    // commands could not use the URL.
    EXPECT_NE(readFile(config_).find("url: " + secretURL + "\n"), std::string::npos);
  }
}

// Without --url: KIVO_URL, else the login file's default login, else the built-in server; the
// server's log shows where the token went.
TEST_F(LoginE2E, WithoutURLTheServerComesFromKivoURLThenTheDefaultLogin) {
  RunResult add =
      kivo({"login", "add", "--url", url_, "--name", "work"}, std::string(kAliceToken) + "\n");
  ASSERT_EQ(add.status, 0) << add.err;
  const std::string saved = readFile(config_);
  const std::string unreachable = "http://127.0.0.1:1";
  const std::string broken = "logins:\n  - name: x\n  garbage\n";
  const struct {
    std::string name;
    std::string file;  // the login file's text
    std::map<std::string, std::string> env;
    int status;
    std::string err;
    std::string token;  // the Authorization the one request carried; empty: no request
  } cases[] = {
      {"the default login names the server and gives its token", saved, {}, 0, "", kAliceToken},
      {"KIVO_URL beats the default login",
       "logins:\n  - name: far\n    url: " + unreachable + "\n    token: " + kBobToken +
           "\n    default: true\n",
       {{"KIVO_URL", url_}, {"KIVO_TOKEN", kAliceToken}},
       0,
       "",
       kAliceToken},
      {"a file that does not parse is ignored for the URL",
       broken,
       {{"KIVO_URL", url_}, {"KIVO_TOKEN", kAliceToken}},
       0,
       "",
       kAliceToken},
      {"and reported where the token is looked up",
       broken,
       {{"KIVO_URL", url_}},
       1,
       "kivo api: gitea: parse tea config " + config_ + ": line 3: expected key: value\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(config_, c.file);
    server_->clearRequests();
    std::map<std::string, std::string> env = c.env;
    env.emplace("HOME", home_.path());
    const std::vector<std::string> args = {"api", "/user"};
    RunResult r = runKivo(args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto log = server_->requests();
    ASSERT_EQ(log.size(), c.token.empty() ? 0u : 1u);
    if (!c.token.empty()) {
      EXPECT_EQ(requestLine(log[0]), "GET /api/v1/user");
      EXPECT_EQ(log[0].header("Authorization"), "token " + c.token);
      EXPECT_NE(r.out.find("\"login\":\"alice\""), std::string::npos) << r.out;
    }
  }
}

// A login saved under "--config ~/..." is the one whose token later commands
// send with the same --config: both take the path by one rule.
TEST_F(LoginE2E, ATildeConfigPathIsTheSameFileForSavingAndForTheToken) {
  RunResult add = kivo({"--url", url_, "--config", "~/tea.yml", "login", "add", "--name", "w"},
                       std::string(kAliceToken) + "\n");
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_TRUE(std::filesystem::exists(home_.file("tea.yml")));
  server_->clearRequests();
  for (const std::vector<std::string>& config :
       {std::vector<std::string>{"--config", "~/tea.yml"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = {"--url", url_};
    args.insert(args.end(), config.begin(), config.end());
    args.insert(args.end(), {"api", "/user"});
    RunResult who =
        kivo(args, "",
             config.empty() ? std::map<std::string, std::string>{{"TEA_CONFIG", "~/tea.yml"}}
                            : std::map<std::string, std::string>{});
    ASSERT_EQ(who.status, 0) << who.err;
  }
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("Authorization"), std::string("token ") + kAliceToken);
  }
}

// A token on the line after "token: >-" is valid YAML; when a later line is
// not, no message quotes the lines that may hold the token.
TEST_F(LoginE2E, ATokenOnTheNextLineIsNeverInAMessage) {
  writeFile(config_, "logins:\n  - name: w\n    url: " + url_ + "\n    token: >-\n      " +
                         kAliceToken + "\n    " + kBobToken + "\n");
  const std::vector<std::vector<std::string>> runs = {
      {"--url", url_, "api", "/user"},
      {"login", "list"},
      {"login", "default", "w"},
      {"login", "remove", "--yes", "w"},
      {"--url", url_, "login", "add", "--name", "x", "--token", kAliceToken},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[args.size() > 3 ? 3 : 0]);
    RunResult r = kivo(args);  // fails on any token in either output
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("line 6: expected key: value"), std::string::npos) << r.err;
  }
  // The file is valid without the stray line: the token there is sent.
  writeFile(config_, "logins:\n  - name: w\n    url: " + url_ + "\n    token: >-\n      " +
                         kAliceToken + "\n");
  server_->clearRequests();
  RunResult who = kivo({"--url", url_, "api", "/user"});
  ASSERT_EQ(who.status, 0) << who.err;
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].header("Authorization"), std::string("token ") + kAliceToken);
}

}  // namespace
}  // namespace kivo::e2e
