// The system's factory.
#include "cli/factory.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/terminal.hpp"
#include "cli/cli.hpp"
#include "gitea/auth.hpp"

namespace kivo::cli {

namespace {

// Resolves the token from the global options and creates the API client.
Result<std::unique_ptr<gitea::Client>> newClient(Env& env) {
  gitea::AuthOptions opts;
  opts.FlagToken = env.Globals.Token;
  opts.SiteURL = env.Globals.URL;
  opts.ConfigPath = env.Globals.ConfigPath;
  gitea::ResolvedToken token = KIVO_TRY(gitea::ResolveToken(opts));
  return gitea::Client::New(env.Globals.URL, std::move(token.token), env.Globals.Timeout,
                            env.Globals.Jobs);
}

// The API client wrapped in an APIClient inside a Scanner.
Result<workflow::Scanner> newWorkflowClient(Env& env) {
  std::shared_ptr<gitea::Client> client = KIVO_TRY(env.Factory.NewClient(env));
  workflow::Scanner scanner(std::make_shared<workflow::APIClient>(std::move(client)));
  scanner.Jobs = env.Globals.Jobs;
  // KIVO_WALK (anything but empty or 0): the views about the caller walk every repository as
  // a server without the issue search makes them, to compare the two.
  const char* walk = std::getenv("KIVO_WALK");
  scanner.Search = walk == nullptr || *walk == '\0' || std::string_view(walk) == "0";
  return scanner;
}

Result<std::unique_ptr<workflow::APIClient>> newAPIClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(env.Factory.NewClient(env));
  return std::make_unique<workflow::APIClient>(std::shared_ptr<gitea::Client>(std::move(client)));
}

Result<size_t> readStdin(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(0, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    int err = errno;
    if (err != EINTR) return FailPlain(std::string("read /dev/stdin: ") + std::strerror(err));
  }
}

}  // namespace

Factory systemFactory() {
  return Factory{
      .NewClient = newClient,
      .NewScanner = newWorkflowClient,
      .NewSource = [](Env& env) -> Result<std::unique_ptr<workflow::Source>> {
        return KIVO_TRY(newAPIClient(env));
      },
      .Now = [] { return workflow::momentFromClock(std::chrono::system_clock::now()); },
      .Stdin = readStdin,
      .StdinIsTerminal = [] { return terminal::IsTerminal(0); },
  };
}

Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(env.Factory.NewClient(env));
  gitea::Client& ref = *client;
  return std::unique_ptr<OpsClient>(new OpsClient{std::move(client), dailyops::Ops{ref}});
}

}  // namespace kivo::cli
