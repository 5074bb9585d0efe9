// The handlers of the scanner's views (whoami, orgs, members, mine, next and the pulls list)
// over a factory whose scanner is a fake: argument checks come before the factory, and write
// failures surface (except for members, which does not check its writes).
#include <gtest/gtest.h>

#include "cli/factory.hpp"
#include "cli/nouns.hpp"
#include "workflow/fake_source.hpp"

namespace kivo::cli {
namespace {

// The workflow list of pull requests: the pulls router without a subcommand.
const Handler runPulls = pullsRouter.withoutSubcommand;

using workflow::testing::FakeSource;

class Commands : public ::testing::Test {
 protected:
  Commands() : fake(std::make_shared<FakeSource>()) {
    factory.NewScanner = [this](Env&) -> Result<workflow::Scanner> {
      ++built;
      return workflow::Scanner(fake);
    };
    fake->orgs = {"acme"};
    fake->teams["acme"] = {workflow::Team{1, "Agents"}};
    fake->members[1] = {"bob"};
  }

  Status run(Status (*handler)(Env&, const Args&), const Args& args, Writer& out) {
    Env env{out, err, defaultGlobals(), factory};
    return handler(env, args);
  }

  Factory factory = systemFactory();
  std::shared_ptr<FakeSource> fake;
  int built = 0;
  StringWriter err;
};

TEST_F(Commands, UsageErrorsNeverBuildTheScanner) {
  StringWriter out;
  struct Case {
    Status (*handler)(Env&, const Args&);
    Args args;
  };
  for (const Case& c :
       {Case{runWhoami, {"-h", "x"}}, Case{runOrgs, {"x"}}, Case{runMine, {"--help=1"}},
        Case{runNext, {"x"}}, Case{runMembers, {"x"}}, Case{runMembers, {"--has-work=maybe"}},
        Case{runPulls, {"--mine", "--reviewer"}}, Case{runPulls, {"--repo", "a/"}},
        Case{runPulls, {"x"}}}) {
    Status s = run(c.handler, c.args, out);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().IsUsage()) << s.error().Message();
  }
  EXPECT_EQ(built, 0);
  EXPECT_EQ(out.str(), "");
  // Alone, a help word is the command's help, on standard error, and builds nothing either.
  for (auto handler : {runWhoami, runOrgs, runMine, runNext, runMembers, runPulls}) {
    for (const char* word : {"-h", "-help", "--help"}) {
      err.clear();
      Status s = run(handler, {word}, out);
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().IsHelp()) << word << ": " << s.error().Message();
      EXPECT_NE(err.str(), "") << word;
    }
  }
  EXPECT_EQ(built, 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Commands, WriteFailuresSurfaceExceptForMembers) {
  FailingWriter broken;
  for (auto handler : {runWhoami, runOrgs, runMine, runNext, runPulls}) {
    Status s = run(handler, {}, broken);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "write failed");
  }
  EXPECT_TRUE(run(runMembers, {}, broken));
  EXPECT_EQ(built, 6);
}

TEST_F(Commands, FactoryErrorsComeBackUnchanged) {
  factory.NewScanner = [](Env&) -> Result<workflow::Scanner> { return FailPlain("no token here"); };
  StringWriter out;
  Status s = run(runMine, {}, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "no token here");
  EXPECT_EQ(fake->log, workflow::testing::Names{});
}

}  // namespace
}  // namespace kivo::cli
