#include "cli/cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/text.hpp"
#include "cli/factory.hpp"

namespace kivo::cli {
namespace {

// Without --url the server comes from KIVO_URL or the login file: the frame's tests run
// without the caller's.
const bool kHermetic = [] {
  ::unsetenv("KIVO_URL");
  ::setenv("TEA_CONFIG", "/nonexistent/kivo-cli-test/config.yml", 1);
  // The lambda runs for its effect on the environment during static initialization; the returned
  // value only gives the constant something to hold.
  return true;
}();

// Shows what reached its handler.
Status probe(Env& env, const Args& args) {
  if (!args.empty() && args[0] == "help") return fail(Error::help());
  if (!args.empty() && args[0] == "fail") return failPlain("boom");
  std::string text = "url=" + env.globals.url + " token=" + env.globals.token +
                     " config=" + env.globals.configPath +
                     " table=" + (env.globals.output == gitea::kFormatTable ? "1" : "0") +
                     " timeout=" + std::to_string(env.globals.timeout.count()) +
                     " args=" + join(args, "|") + "\n";
  return env.out.write(text);
}

// The command table of these tests: the probes, and version as the program has it.
constexpr Command kProbeTable[] = {
    {.name = "probe", .usage = "test probe", .run = probe},
    // Shows the requests in flight the command was given.
    {.name = "jobsprobe",
     .usage = "test probe",
     .run = [](Env& env, const Args&) -> Status {
       return env.out.write("jobs=" + std::to_string(env.globals.jobs) + "\n");
     }},
    {.name = "version", .usage = "顯示版本資訊", .run = runVersion},
};

// Keeping the two streams apart lets a test prove that a message went to the right one, not merely
// that it was printed.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const Args& args) {
  StringWriter out, err;
  const Factory factory = systemFactory();
  int status = run(out, err, args, factory, kProbeTable);
  return {status, out.str(), err.str()};
}

std::string usage() {
  StringWriter w;
  EXPECT_TRUE(printUsage(w, kProbeTable));
  return w.str();
}

TEST(Frame, UsageWhenAskedGoesToStandardOutput) {
  for (const Args& args : {Args{}, Args{"--output", "table"}, Args{"help"}, Args{"help", "-h"},
                           Args{"-h"}, Args{"--help", "issues"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, usage());
    EXPECT_EQ(o.err, "");
  }
}

TEST(Frame, UsageTextListsTheCommandsInTheTablesOrderPadded) {
  std::string u = usage();
  EXPECT_TRUE(
      u.starts_with("kivo — Gitea CLI 輔助工具（kivo）\n\n用法：\n  kivo [全域選項] <命令> [參數]\n"
                    "  kivo help <命令> [<子命令>]\n\n"));
  EXPECT_NE(u.find("  --url <URL>        Gitea 站點（預設 http://localhost:3000）\n"),
            std::string::npos);
  EXPECT_NE(u.find("\n命令：\n  probe      test probe\n  jobsprobe  test probe\n"
                   "  version    顯示版本資訊\n\n"),
            std::string::npos)
      << u;
  EXPECT_TRUE(
      u.ends_with("\n說明：\n  -h, --help    顯示說明（寫在命令或子命令之後：它的說明）\n"
                  "  -v, --version  顯示版本\n"
                  "\n更多資訊：https://kivo.invalid/kivo\n"));
}

// The commit of the source tree as git names it, "" outside a git checkout.
std::string sourceCommit() {
  std::string out;
  FILE* p = popen("git -C '" KIVO_SOURCE_DIR "' rev-parse --short=12 HEAD 2>/dev/null", "r");
  if (p == nullptr) return out;
  char buf[64];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (pclose(p) != 0) return "";
  return std::string(trimSpace(out));
}

TEST(Frame, VersionWordsAndTheirArguments) {
  // HEAD is read when the test runs, so the binary must have been built from the commit that is
  // checked out now.
  std::string commit = sourceCommit();
  for (const char* word : {"version", "-v", "--version"}) {
    Outcome o = run({word});
    EXPECT_EQ(o.status, 0);
    if (commit.empty()) {
      EXPECT_EQ(o.out, "kivo version 0.1.0-dev\n");
    } else {
      // A build from a checkout names its commit; "-dirty" when tracked files had changes.
      EXPECT_TRUE(o.out == "kivo version 0.1.0-dev (commit " + commit + ")\n" ||
                  o.out == "kivo version 0.1.0-dev (commit " + commit + "-dirty)\n")
          << o.out;
    }
  }
  // The complaint comes from the version command, hence the "kivo version:" prefix even for the -v
  // spelling, and no usage text follows as it does for a bad global option.
  Outcome o = run({"-v", "extra"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "kivo version: version 不接受參數\n");
}

TEST(Frame, BadGlobalOptionsPrintMessageThenUsageOnStandardError) {
  // Rows place the bad option on both sides of the command word. "30" fails for want of a unit, a
  // blank --config counts as empty, and 0 and 65 are the nearest values outside the accepted 1 to
  // 64.
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"--url=", "probe"}, "--url must not be empty"},
      {{"--config", " ", "probe"}, "--config must not be empty"},
      {{"--timeout", "0s", "probe"}, "invalid --timeout \"0s\" (want e.g. 30s)"},
      {{"--timeout", "30", "probe"}, "invalid --timeout \"30\" (want e.g. 30s)"},
      {{"--timeout=-1s", "probe"}, "invalid --timeout \"-1s\" (want e.g. 30s)"},
      {{"-url", "x", "probe"}, "unknown global option \"-url\""},
      {{"--output", "xml", "probe"}, "invalid output format \"xml\" (want json or table)"},
      {{"--token"}, "global option \"--token\" requires a value"},
      {{"probe", "--url"}, "global option \"--url\" requires a value"},
      {{"probe", "--output=yaml"}, "invalid output format \"yaml\" (want json or table)"},
      {{"--jobs", "0", "probe"}, "invalid --jobs \"0\" (want 1 to 64)"},
      {{"--jobs", "65", "probe"}, "invalid --jobs \"65\" (want 1 to 64)"},
      {{"--jobs=-2", "probe"}, "invalid --jobs \"-2\" (want 1 to 64)"},
      {{"probe", "--jobs", "8x"}, "invalid --jobs \"8x\" (want 1 to 64)"},
      {{"probe", "--jobs="}, "invalid --jobs \"\" (want 1 to 64)"},
      {{"probe", "--jobs"}, "global option \"--jobs\" requires a value"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    // Empty output also shows that the probe handler did not run, since it would have printed its
    // settings line.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kivo: " + c.message + "\n\n" + usage());
  }
}

TEST(Frame, GlobalOptionsApplyOnBothSidesOfTheCommandWord) {
  // An option that needs a value takes the next word whatever it looks like, so URL becomes
  // "--token" and the later --token=t still sets the token. "TABLE" matches regardless of case,
  // and -x is passed on to the command. The timeout is printed in nanoseconds: 1m30s is 90 s, or
  // 90000000000.
  Outcome o = run({"--url", "--token", "--timeout=1m30s", "probe", "a", "--output", "TABLE", "-x",
                   "--token=t", "--config", "c.yml", "b"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "url=--token token=t config=c.yml table=1 timeout=90000000000 args=a|-x|b\n");

  // After "--" nothing is a global option; a later option overrides an earlier one.
  o = run({"--url", "http://a", "--url=http://b", "probe", "x", "--", "--output", "table"});
  // The "--" itself is removed from what the command receives, and table=0 shows that the words
  // after it left the output format alone.
  EXPECT_EQ(o.out,
            "url=http://b token= config= table=0 timeout=30000000000 args=x|--output|table\n");

  // A double-dash flag that is not global stays with the command.
  o = run({"probe", "--repo=o/r", "--yes"});
  EXPECT_EQ(o.out,
            "url=http://localhost:3000 token= config= table=0 timeout=30000000000 "
            "args=--repo=o/r|--yes\n");
}

// --jobs, else KIVO_JOBS, else 8; a bad KIVO_JOBS is a usage error only when it decides.
TEST(Frame, JobsComeFromTheOptionThenTheEnvironment) {
  struct Case {
    const char* env;  // nullptr: unset
    Args args;
    int status;
    std::string out, err;
  } cases[] = {
      {nullptr, {"jobsprobe"}, 0, "jobs=8\n", ""},
      {"12", {"jobsprobe"}, 0, "jobs=12\n", ""},
      {"1", {"jobsprobe"}, 0, "jobs=1\n", ""},
      {"", {"jobsprobe"}, 0, "jobs=8\n", ""},
      {"1", {"--jobs", "8", "jobsprobe"}, 0, "jobs=8\n", ""},
      {"12", {"--jobs", "3", "jobsprobe"}, 0, "jobs=3\n", ""},
      {"64", {"jobsprobe", "--jobs=64"}, 0, "jobs=64\n", ""},
      {"many", {"jobsprobe", "--jobs", "2"}, 0, "jobs=2\n", ""},
      {"0", {"jobsprobe"}, 2, "", "kivo: invalid KIVO_JOBS \"0\" (want 1 to 64)\n\n" + usage()},
      {"65", {"jobsprobe"}, 2, "", "kivo: invalid KIVO_JOBS \"65\" (want 1 to 64)\n\n" + usage()},
  };
  for (const Case& c : cases) {
    if (c.env) {
      ::setenv("KIVO_JOBS", c.env, 1);
    } else {
      ::unsetenv("KIVO_JOBS");
    }
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << (c.env ? c.env : "unset");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  ::unsetenv("KIVO_JOBS");
}

TEST(Frame, ReservedFlagsStayWithTheCommand) {
  Globals g = defaultGlobals();
  auto rest = extractGlobals(g, {"add", "--url", "U", "--token=T", "--output", "table", "--url"},
                             reservedFlags(*findCommand(commands(), "login")));
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (Args{"add", "--url", "U", "--token=T", "--url"}));
  EXPECT_EQ(g.url, "http://localhost:3000");
  EXPECT_EQ(g.token, "");
  EXPECT_EQ(g.output, gitea::kFormatTable);
  EXPECT_TRUE(reservedFlags(*findCommand(commands(), "issues")).empty());
}

TEST(Frame, UnknownCommandsAndHandlerOutcomes) {
  // An empty string is still a command word, and an unknown one; only a missing word gives usage
  // with status 0.
  Outcome o = run({""});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "kivo: unknown command \"\"\n\n" + usage());

  // A handler's request for help counts as success, yet its line goes to standard error.
  o = run({"probe", "help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "kivo probe: help requested\n");

  o = run({"probe", "fail"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kivo probe: boom\n");
}

TEST(Frame, ExitStatusFollowsTheCauseChain) {
  EXPECT_EQ(exitCodeFor(Status{}), ExitOK);
  EXPECT_EQ(exitCodeFor(fail(Error::help())), ExitOK);
  EXPECT_EQ(exitCodeFor(fail(Error::wrap("x: ", Error::usage("u")))), ExitUsage);
  EXPECT_EQ(exitCodeFor(fail(Error::wrap("x: ", Error::apiStatus("GET /a", 500)))), ExitAPI);
  EXPECT_EQ(exitCodeFor(fail(Error("plain"))), ExitInternal);
}

// An environment variable set (or unset) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the variable is changed, because a later setenv may
    // invalidate the pointer from getenv. If the variable was unset, old_ stays empty and the
    // destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    // No value means unset, which differs from an empty string: that leaves the variable present
    // but empty.
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Frame, WithoutURLTheServerIsKivoURLThenTheDefaultLoginThenTheBuiltIn) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kivo-url-order-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "a-directory");
  auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  const std::string withDefault =
      file("default.yml",
           "logins:\n  - name: a\n    url: https://a.example\n    default: false\n"
           "  - name: b\n    url: https://b.example:3000/sub\n    default: true\n"
           "  - name: c\n    url: https://c.example\n    default: true\n");
  const std::string noDefault =
      file("none.yml", "logins:\n  - name: a\n    url: https://a.example\n");
  const std::string broken = file("broken.yml", "logins:\n  - name: x\n  garbage\n");
  const std::string builtIn = defaultGlobals().url;
  const struct {
    std::optional<std::string> kivoURL;
    std::string teaConfig;
    Args args;
    std::string want;
  } cases[] = {
      {"http://env.example:8080", withDefault, {}, "http://env.example:8080"},
      {std::nullopt, withDefault, {}, "https://b.example:3000/sub"},
      {" ", withDefault, {}, "https://b.example:3000/sub"},
      {std::nullopt, noDefault, {}, builtIn},
      {std::nullopt, (dir / "missing.yml").string(), {}, builtIn},
      {std::nullopt, (dir / "a-directory").string(), {}, builtIn},
      {std::nullopt, broken, {}, builtIn},
      // --config names the file as it does for the token.
      {std::nullopt, noDefault, {"--config", withDefault}, "https://b.example:3000/sub"},
      // --url, on either side of the command word, beats both.
      {"http://env.example", withDefault, {"--url", "http://flag.example"}, "http://flag.example"},
      {"http://env.example",
       withDefault,
       {"probe", "--url", "http://flag.example"},
       "http://flag.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kivoURL.value_or("(unset)") + " | " + c.teaConfig + " | " +
                 testing::PrintToString(c.args));
    ScopedEnv kivoURL("KIVO_URL", c.kivoURL);
    ScopedEnv teaConfig("TEA_CONFIG", c.teaConfig);
    Args args = c.args;
    if (args.empty() || args.front() != "probe") args.push_back("probe");
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("url=" + c.want + " ")) << o.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::cli
