// The login commands without a server: argument handling (exact messages,
// nothing written), list, default, the remove prompt and its answers, the
// config path rule and the reading of one line. `login add` against a
// server is shown end to end in tests/e2e/login_test.cpp.
#include "cli/login.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/io.hpp"

namespace kivo::cli {
namespace {

// A reader over a fixed text, handing out at most `chunk` bytes per read.
ReadFunc textReader(std::string text, size_t chunk = 4096) {
  // The position sits behind a shared pointer, so copies of the returned reader go on from one
  // common offset. The pointer is captured by value in a lambda that is not mutable, yet the
  // number it points to can still advance.
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), chunk, pos](char* buf, size_t size) -> Result<size_t> {
    // Once the text is used up, n is 0, which marks the end of input. "abc\n" with chunk 3 is
    // handed out as 3 bytes, 1 byte, then 0. The subtraction cannot wrap, because the position
    // grows by no more than what is left.
    size_t n = std::min({size, chunk, text.size() - *pos});
    text.copy(buf, n, *pos);
    *pos += n;
    return n;
  };
}
// Fails on the first call, before any byte is delivered. The fixed text "boom" lets a test see
// exactly which prefix a command puts in front of a read error.
ReadFunc failingReader() {
  return [](char*, size_t) -> Result<size_t> { return failPlain("boom"); };
}
// A reader that must not be used: the command had no business asking.
ReadFunc forbiddenReader() {
  return [](char*, size_t) -> Result<size_t> {
    // ADD_FAILURE marks the test as failed but does not leave the lambda, so a value must still be
    // returned. Zero bytes means end of input, so the command finishes instead of asking again for
    // ever.
    ADD_FAILURE() << "standard input was read";
    return size_t{0};
  };
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as they are,
// since tests compare whole files.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Each test gets a fresh directory, and SetUp leaves its "tea" subdirectory uncreated. That is why
// a test can take the existence of "tea" as proof that a command wrote something.
class LoginCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-login-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/tea/config.yml";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeConfig(std::string_view text) {
    // An output stream does not create parent directories, so they must exist first. The stream
    // below is a temporary: it is flushed and closed at the end of its statement, before a command
    // reads the file.
    std::filesystem::create_directories(dir_ + "/tea");
    std::ofstream(path_, std::ios::binary) << text;
  }

  // Sends the arguments through the same cli::run and command table for every test, with only
  // standard input replaced in the factory. A test that passes no reader also asserts that the
  // command reads nothing.
  Outcome run(Args args, ReadFunc in = nullptr) {
    Factory factory = systemFactory();
    factory.readStdin = in ? std::move(in) : forbiddenReader();
    factory.stdinIsTerminal = [] { return false; };
    // The option goes in front of the command word, so a test's own arguments can follow unchanged
    // and the command works on the temporary path rather than one taken from the environment.
    args.insert(args.begin(), {"--config", path_});
    StringWriter out, err;
    int status = cli::run(out, err, args, factory, commands());
    return {status, out.str(), err.str()};
  }

  std::string dir_;
  std::string path_;
};

// Tests rely on details of this text: work comes first and is the default, home is the last entry,
// and both tokens contain "secret". Changing any of these means revisiting the expectations
// derived from it.
const char* const kTwo =
    "# tea's logins\n"
    "logins:\n"
    "  - name: work\n"
    "    url: https://git.example.com\n"
    "    token: secret-work-token\n"
    "    default: true\n"
    "    user: alice\n"
    "  - name: home\n"
    "    url: http://home.example.com:3000\n"
    "    token: secret-home-token\n"
    "    default: false\n"
    "    user: bob\n";

TEST_F(LoginCommand, ArgumentErrorsAreUsageErrorsAndWriteNothing) {
  // Each row supplies its own input, so reading is allowed here. In the row with a blank --token,
  // the first input line is also blank once trimmed, and "second line" must not be taken in its
  // place.
  const struct {
    Args args;
    std::string stdinText;
    std::string wantErr;
  } cases[] = {
      {{"login"}, "", "kivo login: login requires a subcommand: list, add, default, remove\n"},
      {{"login", "List"},
       "",
       "kivo login: unknown login subcommand \"List\" (want list, add, default, remove)\n"},
      {{"login", "list", "extra"}, "", "kivo login: unexpected argument \"extra\"\n"},
      {{"login", "add", "--token", "t", "pos"}, "", "kivo login: unexpected argument \"pos\"\n"},
      {{"login", "add", "--url", " / ", "--token", "t"},
       "",
       "kivo login: --url must not be empty\n"},
      {{"login", "add", "--url", "https://x"}, "", "kivo login: token must not be empty\n"},
      {{"login", "add", "--url", "https://x", "--token", "  "},
       " \t \nsecond line\n",
       "kivo login: token must not be empty\n"},
      {{"login", "add", "--url", "gitea.example.com", "--token", "t"},
       "",
       "kivo login: gitea: invalid base URL \"gitea.example.com\"\n"},
      {{"login", "default"}, "", "kivo login: login default requires exactly one login name\n"},
      {{"login", "default", "a", "b"},
       "",
       "kivo login: login default requires exactly one login name\n"},
      {{"login", "remove", "--yes"},
       "",
       "kivo login: login remove requires exactly one login name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = run(c.args, textReader(c.stdinText));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.wantErr);
    // All rows share one directory, so a row that created it would make the later rows fail here
    // too.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tea")) << "something was written";
  }
}

TEST_F(LoginCommand, IsListedInTheUsage) {
  Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\n  login      管理登入（list/add/default/remove）\n"), std::string::npos)
      << o.out;
}

TEST_F(LoginCommand, TokenReadFailureIsReported) {
  // Without --token the token is read from standard input. A failed read gives status 1, whereas
  // an empty token is a usage error with status 2.
  Outcome o = run({"login", "add", "--url", "https://x"}, failingReader());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kivo login: read token from stdin: boom\n");
}

TEST_F(LoginCommand, ListPrintsEveryLoginWithoutTokens) {
  // A missing config file counts as an empty list here, with status 0. The default and remove
  // commands fail in the same situation.
  Outcome none = run({"login", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/tea"));

  writeConfig(kTwo);
  Outcome json = run({"login", "list"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "[{\"name\":\"work\",\"url\":\"https://git.example.com\",\"user\":\"alice\","
            "\"default\":true},{\"name\":\"home\",\"url\":\"http://home.example.com:3000\","
            "\"user\":\"bob\",\"default\":false}]\n");
  Outcome table = run({"--output", "table", "login", "list"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out,
            "name  url                           user   default\n"
            "────  ────────────────────────────  ─────  ───────\n"
            "work  https://git.example.com       alice  true   \n"
            "home  http://home.example.com:3000  bob    false  \n");
  for (const Outcome& o : {json, table}) {
    EXPECT_EQ(o.out.find("secret"), std::string::npos);
    EXPECT_EQ(o.err, "");
  }

  // The file has to go before a directory can take its name. Opening a directory for reading
  // succeeds and the read itself fails, hence "read" and not "open" in the expected message.
  std::filesystem::remove(path_);
  std::filesystem::create_directories(path_);
  Outcome dir = run({"login", "list"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.err, "kivo login: read config " + path_ + ": read " + path_ + ": Is a directory\n");
}

TEST_F(LoginCommand, DefaultRewritesEveryDefaultLineAndPrintsTheEntry) {
  writeConfig(kTwo);
  Outcome o = run({"login", "default", "home"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "{\"name\":\"home\",\"url\":\"http://home.example.com:3000\",\"user\":\"bob\","
            "\"default\":true}\n");
  std::string want = kTwo;
  // The numbers are the lengths of the searched texts. After this step both entries say false, so
  // the next line searches from the end to reach home's entry.
  want.replace(want.find("default: true"), 13, "default: false");
  want.replace(want.rfind("default: false"), 14, "default: true");
  EXPECT_EQ(readFile(path_), want);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits. writeConfig asks for no particular mode, but the rewritten
  // file holds tokens and must be open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginCommand, DefaultAndRemoveOfWhatIsNotThere) {
  for (const char* sub : {"default", "remove"}) {
    SCOPED_TRACE(sub);
    // The second pass would otherwise find the file left by the first.
    std::filesystem::remove_all(dir_ + "/tea");
    Outcome missing = run({"login", sub, "work"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string("kivo login: login ") + sub + ": read config " + path_ +
                               ": open " + path_ + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tea")) << "a missing file must not be created";

    writeConfig(kTwo);
    // "Work" differs from the stored name only in case, so this shows that names are matched
    // exactly. The flag is appended last, which keeps the name at index 2 for the reassignment
    // below.
    Args args = {"login", sub, "Work"};
    if (std::string_view(sub) == "remove") args.push_back("--yes");
    Outcome unknown = run(args);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "kivo login: gitea: login \"Work\" not found\n");
    EXPECT_EQ(readFile(path_), kTwo);

    // A file that is not a login file is reported as such, not as a missing login.
    const std::string broken = std::string(kTwo) + "  stray line\n";
    writeConfig(broken);
    // This login does exist, so the failure can only come from the stray line.
    args[2] = "work";
    Outcome unread = run(args);
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.out, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line number itself is left open.
    EXPECT_EQ(unread.err.rfind("kivo login: line ", 0), 0u) << unread.err;
    EXPECT_NE(unread.err.find(": expected key: value\n"), std::string::npos) << unread.err;
    EXPECT_EQ(readFile(path_), broken);
  }
  writeConfig(std::string(kTwo) + "  stray line\n");
  Outcome list = run({"login", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err.rfind("kivo login: read config " + path_ + ": line ", 0), 0u) << list.err;
}

TEST_F(LoginCommand, RemoveAsksAndOnlyYesRemoves) {
  const std::string prompt =
      "remove login \"home\" (url http://home.example.com:3000, user bob)? [y/N] ";
  // Home is the last entry, so the file without it is simply the text up to its first line.
  const std::string withoutHome =
      std::string(kTwo).substr(0, std::string(kTwo).find("  - name: home"));
  // The answer is the first line, trimmed and compared without regard to case; only "y" and "yes"
  // agree. Input may end without a newline, as in "  yes", and empty input means no.
  const struct {
    std::string answer;
    bool removed;
  } cases[] = {
      {"y\n", true},   {"Y\n", true}, {"YES\r\n", true}, {"  yes", true},  {"yes\nno\n", true},
      {"no\n", false}, {"\n", false}, {"", false},       {"yep\n", false}, {"n\nyes\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    writeConfig(kTwo);
    // One byte per read forces the answer to be put together from several reads.
    Outcome o = run({"login", "remove", "home"}, textReader(c.answer, 1));
    // Declining is a normal result, so it also ends with status 0. The prompt goes to standard
    // error, leaving standard output for the entry or "cancelled".
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, prompt);
    if (c.removed) {
      EXPECT_EQ(o.out,
                "{\"name\":\"home\",\"url\":\"http://home.example.com:3000\",\"user\":\"bob\","
                "\"default\":false}\n");
      EXPECT_EQ(readFile(path_), withoutHome);
    } else {
      EXPECT_EQ(o.out, "cancelled\n");
      EXPECT_EQ(readFile(path_), kTwo);
    }
  }

  writeConfig(kTwo);
  // A failed read is not taken as a no: it gives status 1 and leaves the file alone. The prompt
  // ends without a newline, so the error follows on the same line.
  Outcome broken = run({"login", "remove", "home"}, failingReader());
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, prompt + "kivo login: read confirmation: boom\n");
  EXPECT_EQ(readFile(path_), kTwo);
}

TEST_F(LoginCommand, RemoveWithYesAsksNothingAndPromotesTheFirstRemaining) {
  writeConfig(kTwo);
  // No reader is passed, so any question would fail the test. The printed entry says default false
  // although the file had true for work, because home has taken over by then.
  Outcome o = run({"login", "remove", "--yes", "work"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "default login is now \"home\"\n");
  EXPECT_EQ(o.out,
            "{\"name\":\"work\",\"url\":\"https://git.example.com\",\"user\":\"alice\","
            "\"default\":false}\n");
  EXPECT_EQ(readFile(path_),
            "# tea's logins\n"
            "logins:\n"
            "  - name: home\n"
            "    url: http://home.example.com:3000\n"
            "    token: secret-home-token\n"
            "    default: true\n"
            "    user: bob\n");
}

// An environment variable set (or unset) for one test and restored afterwards.
class ScopedEnv {
 public:
  // The old value is copied, since the pointer from getenv may not survive the setenv that
  // follows. An empty optional unsets the variable, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LoginConfigPath, FlagThenTeaConfigThenHomeWithTildeExpanded) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  // Flag and variable are both trimmed, and a blank one counts as not given: flag "  " falls
  // through to TEA_CONFIG, and TEA_CONFIG " " falls through to the home directory. Only a lone "~"
  // or a leading "~/" is expanded, so "~user/x.yml" stays as written.
  const struct {
    std::string flag;
    std::optional<std::string> teaConfig;
    std::string want;
  } cases[] = {
      {" ~/c.yml ", "/t/tea.yml", "/home/u/c.yml"},
      {"~", std::nullopt, "/home/u"},
      {"~/", std::nullopt, "/home/u"},
      {"~/a/../b.yml", std::nullopt, "/home/u/b.yml"},
      {"~user/x.yml", std::nullopt, "~user/x.yml"},
      {"rel/x.yml", std::nullopt, "rel/x.yml"},
      {"", "  ~/t.yml\n", "/home/u/t.yml"},
      {"  ", "/t/tea.yml", "/t/tea.yml"},
      {"", " ", "/home/u/.config/tea/config.yml"},
      {"", std::nullopt, "/home/u/.config/tea/config.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + " | " + c.teaConfig.value_or("(unset)"));
    // Lives for one pass of the loop, so each row starts from the surrounding environment.
    ScopedEnv tea("TEA_CONFIG", c.teaConfig);
    Globals g = defaultGlobals();
    g.configPath = c.flag;
    EXPECT_EQ(loginConfigPath(g), c.want);
  }
  // tea's own place under an absolute XDG_CONFIG_HOME, the same rule as the token lookup's.
  ScopedEnv absolute("XDG_CONFIG_HOME", "/x/cfg");
  ScopedEnv tea("TEA_CONFIG", std::nullopt);
  Globals g = defaultGlobals();
  g.configPath = "";
  EXPECT_EQ(loginConfigPath(g), "/x/cfg/tea/config.yml");
}

TEST(LoginReadLine, ReadsOneTrimmedLineInAnyChunking) {
  // The long line exceeds the largest chunk, so even at 4096 bytes per read it takes at least
  // three reads to collect 10000 characters.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"abc\n", "abc"},
      {"  abc \t\r\nnext\n", "abc"},
      {"", ""},
      {"\n", ""},
      {"no newline", "no newline"},
      {std::string(10000, 'x') + "\nrest", std::string(10000, 'x')},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(c.in.substr(0, 20) + " chunk " + std::to_string(chunk));
      auto got = readLineFrom(textReader(c.in, chunk));
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
  // The error comes back without a prefix; the commands add their own, such as "read confirmation:
  // ".
  auto failed = readLineFrom(failingReader());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "boom");
}

TEST(LoginNames, DefaultNameIsTheHostAsWrittenAndHostLookupIgnoresCase) {
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://Git.Example.com:3000/sub", "Git.Example.com:3000"},
      {"git.example.com", "git.example.com"},
      {"http://", "http://"},
      {"https://bad host", "https://bad host"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultLoginName(c.url), c.want) << c.url;

  auto work = findLoginByHost(kTwo, "HTTPS://GIT.EXAMPLE.COM/");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->name, "work");
  EXPECT_FALSE(findLoginByHost(kTwo, "http://home.example.com").has_value());  // port differs
  // The scheme may be left out, but the port has to match.
  EXPECT_EQ(findLoginByHost(kTwo, "home.example.com:3000")->name, "home");
  EXPECT_FALSE(findLogin(kTwo, "Home").has_value());
  EXPECT_EQ(findLogin(kTwo, "home")->token, "secret-home-token");
}

}  // namespace
}  // namespace kivo::cli
