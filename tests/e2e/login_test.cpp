// The login commands end to end: the real kivo binary against the stand-in server with a home
// directory of its own. Shows the token check before any write, the file kivo writes and what
// later commands make of it, the removal prompt, concurrent adds, an interrupted save and a
// symbolically linked config. No token ever reaches an output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
  const std::string i(indent);
  const std::string f = i + "  ";
  return i + "- name: " + std::string(name) + "\n" + f + "url: " + std::string(url) + "\n" + f +
         "token: " + std::string(token) + "\n" + f + "default: " + (isDefault ? "true" : "false") +
         "\n" + f + "ssh_host: \"\"\n" + f + "ssh_key: \"\"\n" + f + "insecure: false\n" + f +
         "ssh_certificate_principal: \"\"\n" + f + "ssh_agent: false\n" + f +
         "ssh_key_agent_pub: \"\"\n" + f + "version_check: false\n" + f +
         "user: " + std::string(user) + "\n" + f + "created: 0\n";
}

class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakegitea::Server>(nlohmann::json{
        {"users",
         {{{"login", "alice"}, {"token", kAliceToken}}, {{"login", "bob"}, {"token", kBobToken}}}},
    });
    ASSERT_EQ(server_->ScenarioError(), "");
    ASSERT_GT(server_->Start(), 0);
    url_ = server_->URL();
    hostPort_ = url_.substr(std::string("http://").size());
    config_ = home_.File(".config/tea/config.yml");
  }

  RunResult kivo(const std::vector<std::string>& args, const std::string& stdinText = "",
                 std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", home_.path());
    RunResult r = RunKivo(args, env, stdinText);
    for (const char* token : {kAliceToken, kBobToken, "wrong-token-secret"}) {
      EXPECT_EQ(r.out.find(token), std::string::npos) << "token on standard output";
      EXPECT_EQ(r.err.find(token), std::string::npos) << "token on standard error";
    }
    return r;
  }

  // The requests of the stand-in server as "METHOD target".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) out.push_back(r.method + " " + r.Target());
    return out;
  }

  TempDir home_;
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
  auto log = server_->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method + " " + log[0].Target(), "GET /api/v1/user");
  EXPECT_EQ(log[0].Header("Authorization"), std::string("token ") + kAliceToken);

  EXPECT_EQ(readFile(config_),
            "logins:\n" + block("    ", hostPort_, url_, kAliceToken, true, "alice"));
  EXPECT_EQ(modeOf(config_), 0600u);
  EXPECT_EQ(modeOf(home_.File(".config")), 0700u);
  EXPECT_EQ(modeOf(home_.File(".config/tea")), 0700u);

  // A later command finds its token through the new login.
  server_->ClearRequests();
  RunResult who = kivo({"--url", url_, "api", "/user"});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("\"login\":\"alice\""), std::string::npos) << who.out;
  log = server_->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Header("Authorization"), std::string("token ") + kAliceToken);

  RunResult list = kivo({"--output", "table", "login", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find(hostPort_ + "  " + url_ + "  alice  true"), std::string::npos)
      << list.out;
}

TEST_F(LoginE2E, AddWithoutNameUpdatesTheLoginOfTheSameHost) {
  const std::string other =
      "  - name: other\n"
      "    url: https://elsewhere.example\n"
      "    token: x\n"
      "    default: true\n";
  writeFile(config_, "# kept\nlogins:\n  - name: work\n    url: HTTP://" + hostPort_ +
                         "/\n    token: old\n    default: false\n    user: someone\n" + other);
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
    server_->ClearRequests();
    RunResult r = kivo(args, fromStdin ? "wrong-token-secret\n" : "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kivo login: token rejected by " + url_ + ": gitea: GET /api/v1/user: HTTP 401\n");
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/user"});
    EXPECT_EQ(readFile(config_), before);
    EXPECT_EQ(filesIn(home_.File(".config/tea")), std::vector<std::string>{"config.yml"});
  }
}

TEST_F(LoginE2E, RemoveAsksOnStandardErrorAndRemovingTheDefaultPromotes) {
  const std::string before =
      "logins:\n"
      "  - name: a\n    url: https://a.example\n    token: ta\n    default: false\n    user: ua\n"
      "  - name: b\n    url: https://b.example\n    token: tb\n    default: true\n    user: ub\n"
      "  - name: c\n    url: https://c.example\n    token: tc\n    default: false\n";
  writeFile(config_, before);
  const std::string prompt = "remove login \"b\" (url https://b.example, user ub)? [y/N] ";

  RunResult no = kivo({"login", "remove", "b"}, "no\n");
  EXPECT_EQ(no.status, 0);
  EXPECT_EQ(no.out, "cancelled\n");
  EXPECT_EQ(no.err, prompt);
  EXPECT_EQ(readFile(config_), before);

  RunResult yes = kivo({"login", "remove", "b"}, "y\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.out,
            "{\"name\":\"b\",\"url\":\"https://b.example\",\"user\":\"ub\",\"default\":false}\n");
  EXPECT_EQ(yes.err, prompt + "default login is now \"a\"\n");
  EXPECT_EQ(
      readFile(config_),
      "logins:\n"
      "  - name: a\n    url: https://a.example\n    token: ta\n    default: true\n    user: ua\n"
      "  - name: c\n    url: https://c.example\n    token: tc\n    default: false\n");
  EXPECT_TRUE(requests().empty());
}

TEST_F(LoginE2E, ConcurrentAddsKeepEveryLogin) {
  constexpr int kProcesses = 8;
  std::vector<RunResult> results(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      results[static_cast<size_t>(i)] =
          RunKivo({"--url", url_, "login", "add", "--name", "n" + std::to_string(i), "--token",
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
  EXPECT_EQ(filesIn(home_.File(".config/tea")),
            (std::vector<std::string>{"config.yml", "config.yml.lock"}));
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
    const std::string dir = home_.File(".config/tea");
    EXPECT_TRUE(r.err.starts_with("kivo login: gitea: rename config: rename " + dir + "/.config-"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(".yml " + config_ + ": Input/output error\n")) << r.err;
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
  const std::string trace = traceDir.File("trace.txt");
  RunResult r = RunProgram("/usr/bin/strace",
                           {"-f", "-y", "-o", trace, "-e",
                            "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2",
                            KivoBinary(), "login", "default", "b"},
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
  const std::string dir = regexQuote(home_.File(".config/tea"));
  const std::string temp = R"(\.config-\w{6}\.yml)";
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
  const std::string target = home_.File("dotfiles/tea.yml");
  writeFile(target, "# from my dotfiles\nlogins: []\n");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_directories(home_.File(".config/tea"));
  ASSERT_EQ(::symlink("../../dotfiles/tea.yml", config_.c_str()), 0);

  RunResult r = kivo({"--url", url_, "login", "add", "--name", "main", "--token", kAliceToken});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(std::filesystem::read_symlink(config_), "../../dotfiles/tea.yml");
  EXPECT_EQ(readFile(target), "# from my dotfiles\nlogins:\n" +
                                  block("    ", "main", url_, kAliceToken, true, "alice"));
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(filesIn(home_.File("dotfiles")), (std::vector<std::string>{"tea.yml", "tea.yml.lock"}));
  EXPECT_EQ(filesIn(home_.File(".config/tea")), std::vector<std::string>{"config.yml"});

  RunResult def = kivo({"login", "default", "main"});
  EXPECT_EQ(def.status, 0) << def.err;
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
}

TEST_F(LoginE2E, ConfigPathFromFlagWithTildeThenTeaConfigThenHome) {
  const struct {
    std::vector<std::string> globals;
    std::map<std::string, std::string> env;
    std::string wantPath;
  } cases[] = {
      {{"--config", "~/mine.yml"}, {{"TEA_CONFIG", "/elsewhere.yml"}}, home_.File("mine.yml")},
      {{}, {{"TEA_CONFIG", " ~/from-env.yml "}}, home_.File("from-env.yml")},
      {{}, {{"TEA_CONFIG", "  "}}, config_},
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

// A login saved under "--config ~/..." is the one whose token later commands
// send with the same --config: both take the path by one rule.
TEST_F(LoginE2E, ATildeConfigPathIsTheSameFileForSavingAndForTheToken) {
  RunResult add = kivo({"--url", url_, "--config", "~/tea.yml", "login", "add", "--name", "w"},
                       std::string(kAliceToken) + "\n");
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_TRUE(std::filesystem::exists(home_.File("tea.yml")));
  server_->ClearRequests();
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
  auto log = server_->Requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.Header("Authorization"), std::string("token ") + kAliceToken);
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
  server_->ClearRequests();
  RunResult who = kivo({"--url", url_, "api", "/user"});
  ASSERT_EQ(who.status, 0) << who.err;
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].Header("Authorization"), std::string("token ") + kAliceToken);
}

}  // namespace
}  // namespace kivo::e2e
