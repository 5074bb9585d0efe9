// The daily single-repository commands and what they share.
#pragma once

#include <memory>

#include "cli/cli.hpp"
#include "dailyops/ops.hpp"
#include "gitea/client.hpp"

namespace kivo::cli {

// The operations layer together with the client it works through.
struct OpsClient {
  std::unique_ptr<gitea::Client> client;
  dailyops::Ops ops;
};

// Builds the API client from the global options and wraps it as Ops.
Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env);

Status runAPIDirect(Env& env, const Args& args);

}  // namespace kivo::cli
