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
const Handler kRunPulls = kPullsRouter.withoutSubcommand;

using workflow::testing::FakeSource;

class Commands : public ::testing::Test {
 protected:
  Commands() : fake_(std::make_shared<FakeSource>()) {
    factory_.newScanner = [this](Env&) -> Result<workflow::Scanner> {
      ++built_;
      return workflow::Scanner(fake_);
    };
    fake_->orgs = {"acme"};
    fake_->teams["acme"] = {workflow::Team{1, "Agents"}};
    fake_->members[1] = {"bob"};
  }

  Status run(Status (*handler)(Env&, const Args&), const Args& args, Writer& out) {
    Env env{out, err_, defaultGlobals(), factory_};
    return handler(env, args);
  }

  Factory factory_ = systemFactory();
  std::shared_ptr<FakeSource> fake_;
  int built_ = 0;
  StringWriter err_;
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
        Case{kRunPulls, {"--mine", "--reviewer"}}, Case{kRunPulls, {"--repo", "a/"}},
        Case{kRunPulls, {"x"}}}) {
    Status s = run(c.handler, c.args, out);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().isUsage()) << s.error().message();
  }
  EXPECT_EQ(built_, 0);
  EXPECT_EQ(out.str(), "");
  // Alone, a help word is the command's help, on standard error, and builds nothing either.
  for (auto handler : {runWhoami, runOrgs, runMine, runNext, runMembers, kRunPulls}) {
    for (const char* word : {"-h", "-help", "--help"}) {
      err_.clear();
      Status s = run(handler, {word}, out);
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().isHelp()) << word << ": " << s.error().message();
      EXPECT_NE(err_.str(), "") << word;
    }
  }
  EXPECT_EQ(built_, 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Commands, WriteFailuresSurfaceExceptForMembers) {
  FailingWriter broken;
  for (auto handler : {runWhoami, runOrgs, runMine, runNext, kRunPulls}) {
    Status s = run(handler, {}, broken);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "write failed");
  }
  EXPECT_TRUE(run(runMembers, {}, broken));
  EXPECT_EQ(built_, 6);
}

TEST_F(Commands, FactoryErrorsComeBackUnchanged) {
  factory_.newScanner = [](Env&) -> Result<workflow::Scanner> {
    return failPlain("no token here");
  };
  StringWriter out;
  Status s = run(runMine, {}, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no token here");
  EXPECT_EQ(fake_->log, workflow::testing::Names{});
}

}  // namespace
}  // namespace kivo::cli
