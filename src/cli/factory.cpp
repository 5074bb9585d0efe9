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
  opts.flagToken = env.globals.token;
  opts.siteUrl = env.globals.url;
  opts.configPath = env.globals.configPath;
  gitea::ResolvedToken token = KIVO_TRY(gitea::resolveToken(opts));
  return gitea::Client::create(env.globals.url, std::move(token.token), env.globals.timeout,
                               env.globals.jobs);
}

// The API client wrapped in an APIClient inside a Scanner.
Result<workflow::Scanner> newWorkflowClient(Env& env) {
  std::shared_ptr<gitea::Client> client = KIVO_TRY(env.factory.newClient(env));
  workflow::Scanner scanner(std::make_shared<workflow::APIClient>(std::move(client)));
  scanner.jobs = env.globals.jobs;
  // KIVO_WALK (anything but empty or 0): the views about the caller walk every repository as
  // a server without the issue search makes them, to compare the two.
  const char* walk = std::getenv("KIVO_WALK");
  scanner.search = walk == nullptr || *walk == '\0' || std::string_view(walk) == "0";
  return scanner;
}

Result<std::unique_ptr<workflow::APIClient>> newAPIClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(env.factory.newClient(env));
  return std::make_unique<workflow::APIClient>(std::shared_ptr<gitea::Client>(std::move(client)));
}

Result<size_t> readStdin(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(0, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    int err = errno;
    if (err != EINTR) return failPlain(std::string("read /dev/stdin: ") + std::strerror(err));
  }
}

}  // namespace

Factory systemFactory() {
  return Factory{
      .newClient = newClient,
      .newScanner = newWorkflowClient,
      .newSource = [](Env& env) -> Result<std::unique_ptr<workflow::Source>> {
        return KIVO_TRY(newAPIClient(env));
      },
      .now = [] { return workflow::momentFromClock(std::chrono::system_clock::now()); },
      .readStdin = readStdin,
      .stdinIsTerminal = [] { return terminal::isTerminal(0); },
  };
}

Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(env.factory.newClient(env));
  gitea::Client& ref = *client;
  return std::unique_ptr<OpsClient>(new OpsClient{std::move(client), dailyops::Ops{ref}});
}

}  // namespace kivo::cli
