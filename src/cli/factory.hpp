// What the handlers get from outside the process, reached from Env: the API client, the
// single-repository operations over it, the workflow sources, the clock and standard input.
// Run builds the system's factory; a test builds an Env with one whose parts are fakes. The
// types the factory gives are named here, and only here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "dailyops/ops.hpp"
#include "gitea/client.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"
#include "workflow/scan.hpp"

namespace kivo::cli {

struct Env;

// Reads up to size bytes into buf; 0 at the end of input.
using ReadFunc = std::function<Result<size_t>(char* buf, size_t size)>;

struct Factory {
  // The API client for the server of the global options, with the token they resolve to.
  std::function<Result<std::unique_ptr<gitea::Client>>(Env&)> newClient;
  // The work scanner of whoami, orgs, members, mine, next and the pulls list.
  std::function<Result<workflow::Scanner>(Env&)> newScanner;
  // The workflow source of stalled, xrefs and the milestone overview.
  std::function<Result<std::unique_ptr<workflow::Source>>(Env&)> newSource;
  // The current moment, for due and stalled hours.
  std::function<workflow::Moment()> now;
  // Where the token of login add (without --token) and the answer of login remove come from.
  ReadFunc readStdin;
  // Whether Stdin is a terminal, at which the token is typed with echo off after a prompt (a
  // test that replaces Stdin says here what its reader is).
  std::function<bool()> stdinIsTerminal;
};

// The factory of a run of the program: the token resolved from the global options, a
// gitea::Client for their server, the workflow sources over the factory's NewClient, the
// system clock, the process's standard input.
Factory systemFactory();

// The operations layer together with the client it works through.
struct OpsClient {
  std::unique_ptr<gitea::Client> client;
  dailyops::Ops ops;
};

// The single-repository operations over the factory's client.
Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env);

}  // namespace kivo::cli
