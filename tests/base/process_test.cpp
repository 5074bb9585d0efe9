// Starting outside programs: the search-path lookup, the child's
// environment, and how each way of ending comes back.
#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivo::process {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-process-XXXXXX").string();
    dir_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An executable (or not) script `name` in the directory `sub` of the test's directory.
  std::string script(const std::string& sub, const std::string& name, mode_t mode) {
    std::filesystem::create_directories(dir_ + "/" + sub);
    std::string path = dir_ + "/" + sub + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // /bin/sh -c script in the test's directory with this process's environment.
  static Command sh(const std::string& script, std::string dir = "/") {
    return {.program = "/bin/sh",
            .args = {"sh", "-c", script},
            .env = environment({}, {}),
            .dir = std::move(dir)};
  }

  std::string dir_;
};

TEST_F(ProcessTest, LookPathTakesTheFirstExecutableFileInAnAbsoluteEntry) {
  script("rel", "tool", 0755);
  script("plain", "tool", 0644);
  std::filesystem::create_directories(dir_ + "/dir/tool");  // a directory of that name
  const std::string found = script("bin", "tool", 0755);
  script("later", "tool", 0755);
  // A relative entry names a directory holding an executable tool: never searched.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::string path = "rel::" + dir_ + "/missing:" + dir_ + "/plain:" + dir_ + "/dir:" + dir_ +
                     "/bin:" + dir_ + "/later";
  auto got = lookPath("tool", path);
  std::filesystem::current_path(before);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, found);

  auto none = lookPath("tool", "rel:" + dir_ + "/plain");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "exec: \"tool\": executable file not found in $PATH");
}

TEST_F(ProcessTest, EnvironmentDropsNamedAndReplacedVariablesAndAppendsTheAdded) {
  ASSERT_EQ(::setenv("KIVO_PROCESS_DROP", "secret", 1), 0);
  ASSERT_EQ(::setenv("KIVO_PROCESS_KEEP", "k", 1), 0);
  ASSERT_EQ(::setenv("KIVO_PROCESS_SET", "old", 1), 0);
  ASSERT_EQ(::setenv("KIVO_PROCESS_DROPX", "similar name", 1), 0);
  std::vector<std::string> env =
      environment({"KIVO_PROCESS_DROP"}, {"KIVO_PROCESS_SET=new", "KIVO_PROCESS_ADDED=1"});
  auto count = [&](std::string_view prefix) {
    return std::count_if(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(count("KIVO_PROCESS_DROP="), 0);
  EXPECT_EQ(count("KIVO_PROCESS_DROPX=similar name"), 1);
  EXPECT_EQ(count("KIVO_PROCESS_KEEP=k"), 1);
  EXPECT_EQ(count("KIVO_PROCESS_SET="), 1);
  ASSERT_GE(env.size(), 2u);
  EXPECT_EQ(env[env.size() - 2], "KIVO_PROCESS_SET=new");
  EXPECT_EQ(env.back(), "KIVO_PROCESS_ADDED=1");

  // The child sees exactly that environment.
  Command c = sh("test -z \"${KIVO_PROCESS_DROP+x}\" && test \"$KIVO_PROCESS_SET\" = new");
  c.env = env;
  auto status = runForStatus(c);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
}

TEST_F(ProcessTest, EachWayOfEndingComesBackAsStatusOrError) {
  struct Case {
    Command cmd;
    int status;         // -1: an error is expected
    std::string error;  // of runForStatus, or of Run for a status other than 0
  };
  Command noDir = sh("exit 0", dir_ + "/nowhere");
  Command noProgram = sh("exit 0");
  noProgram.program = dir_ + "/missing";
  Command notExecutable = sh("exit 0");
  notExecutable.program = script("plain", "tool", 0644);
  const Case cases[] = {
      {sh("exit 0"), 0, ""},
      {sh("exit 3"), 3, "exit status 3"},
      // Standard input is the null device, the working directory the one asked for.
      {sh("test \"$(readlink /proc/$$/fd/0)\" = /dev/null && test \"$(pwd -P)\" = " + dir_, dir_),
       0, ""},
      {sh("kill -TERM $$"), -1, "signal: Terminated"},
      {noDir, -1, "chdir " + dir_ + "/nowhere: No such file or directory"},
      {noProgram, -1, "fork/exec " + dir_ + "/missing: No such file or directory"},
      {notExecutable, -1, "fork/exec " + dir_ + "/plain/tool: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd.args.back());
    auto got = runForStatus(c.cmd);
    Status run = process::run(c.cmd);
    if (c.status < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.status);
    EXPECT_EQ(run.has_value(), c.status == 0);
    if (!run) {
      EXPECT_EQ(run.error().message(), c.error);
    }
  }
}

// The child gets kivo's standard streams and nothing else: not a descriptor opened without
// close-on-exec (by a library, or inherited), nor the pipe that reports a failed start.
TEST_F(ProcessTest, TheChildGetsNoDescriptorButTheStandardStreams) {
  int open = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(open, 3);
  int high = ::fcntl(open, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  StringWriter err;
  Command c = sh("exec ls -l /proc/self/fd >&2");
  c.stderrTo = &err;
  auto got = runForStatus(c);
  ::close(open);
  ::close(high);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 0);
  // "lr-x------ 1 u g 64 <date> 0 -> /dev/null" lines; ls's own handle on the directory aside.
  std::vector<std::string> descriptors;
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.ends_with("/fd")) continue;
    std::string head = line.substr(0, arrow);
    descriptors.push_back(head.substr(head.rfind(' ') + 1));
  }
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << err.str();
}

TEST_F(ProcessTest, StandardErrorGoesToTheWriterGivenWhileStandardOutputStaysOurs) {
  StringWriter err;
  Command c = sh("printf 'one\\n' >&2; printf 'two' >&2; test \"$(readlink /proc/$$/fd/1)\" = \"" +
                 std::filesystem::read_symlink("/proc/self/fd/1").string() + "\"");
  c.stderrTo = &err;
  auto got = runForStatus(c);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(err.str(), "one\ntwo");
}

// Both pipes are read at once: a child that fills one before writing to the other does not
// stall, and each stream reaches its own Writer whole.
TEST_F(ProcessTest, StandardOutputAndErrorGoToTheirWritersSideBySide) {
  StringWriter out, err;
  Command c =
      sh("head -c 200000 /dev/zero | tr '\\0' o; head -c 150000 /dev/zero | tr '\\0' e >&2;"
         "printf ' end'; exit 3");
  c.stdoutTo = &out;
  c.stderrTo = &err;
  auto got = runForStatus(c);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 3);
  EXPECT_EQ(out.str(), std::string(200000, 'o') + " end");
  EXPECT_EQ(err.str(), std::string(150000, 'e'));

  StringWriter alone;
  Command quiet = sh("echo shown; echo kept >&2");
  quiet.stdoutTo = &alone;
  ASSERT_TRUE(runForStatus(quiet));
  EXPECT_EQ(alone.str(), "shown\n");
}

// With this process's own standard streams closed, the null device and the pipes get their
// numbers; the child still gets each stream in its place, and a failed start is still reported.
TEST_F(ProcessTest, PipesWorkWhenOurOwnStandardStreamsAreClosed) {
  StringWriter out, err;
  Command c = sh("echo o; echo e >&2");
  c.stdoutTo = &out;
  c.stderrTo = &err;
  Command missing = c;
  missing.program = dir_ + "/nothing";
  fflush(stdout);
  fflush(stderr);
  int savedIn = dup(0), savedOut = dup(1), savedErr = dup(2);
  for (int fd : {0, 1, 2}) close(fd);
  auto got = runForStatus(c);
  auto failed = runForStatus(missing);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  for (int fd : {savedIn, savedOut, savedErr}) close(fd);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(out.str(), "o\n");
  EXPECT_EQ(err.str(), "e\n");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("fork/exec ")) << failed.error().message();
}

TEST_F(ProcessTest, AProgramLeftRunningWithTheErrorPipeDoesNotHoldTheWaitOpen) {
  // The child starts two programs that keep its standard error and outlive it, one silent for
  // seconds, one writing without end.
  StringWriter err;
  const std::string done = dir_ + "/done";
  Command c = sh("(sleep 3; touch " + done + ") & (while :; do echo on >&2; done) & " +
                 "echo started >&2; exit 4");
  c.stderrTo = &err;
  auto got = runForStatus(c);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 4);
  EXPECT_NE(err.str().find("started\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(done)) << "waited for the programs left running";
}

}  // namespace
}  // namespace kivo::process
