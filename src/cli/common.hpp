// What every command handler shares: its printer, the indented JSON output,
// the list cell formatter and the construction of the API client from the
// global options.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "gitea/client.hpp"
#include "gitea/output.hpp"

namespace kivo::cli {

// The Printer for this invocation: --output format, standard output, whose terminal's width a
// table fits when it is one.
gitea::Printer printer(Env& env);

// Writes compact JSON text re-indented by two spaces, then a newline.
Status printJSON(Writer& w, std::string_view compactJSON);

// Table cell of a list column: its elements joined with ","; a text as is.
std::string joinOrEmpty(const gitea::Value& v);

// Resolves the token from the global options and creates the API client.
Result<std::unique_ptr<gitea::Client>> newClient(Env& env);

}  // namespace kivo::cli
