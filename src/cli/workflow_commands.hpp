// The workflow commands: whoami, orgs, members, mine, next and the workflow
// list of pull requests (pulls without a subcommand), each a question to the
// work scanner printed through the Printer.
#pragma once

#include <functional>
#include <vector>

#include "cli/cli.hpp"
#include "gitea/output.hpp"
#include "workflow/scan.hpp"

namespace kivo::cli {

// The scanner factory every workflow command calls after its own checks;
// tests replace it.
extern std::function<Result<workflow::Scanner>(Env&)> newScannerFunc;
// The default factory: the API client from the global options, wrapped in an
// APIClient inside a Scanner.
Result<workflow::Scanner> newWorkflowClient(Env& env);

Status runWhoami(Env& env, const Args& args);
Status runOrgs(Env& env, const Args& args);
Status runMembers(Env& env, const Args& args);
Status runMine(Env& env, const Args& args);
Status runNext(Env& env, const Args& args);
// The workflow list of pull requests; the pulls router hands it an empty
// argument list or one that begins with a flag.
Status runPulls(Env& env, const Args& args);

// One row (repo, number, title, url) per issue.
std::vector<gitea::Values> issueRows(const std::vector<workflow::Issue>& issues);

}  // namespace kivo::cli
