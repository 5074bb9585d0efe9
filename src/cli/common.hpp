// What every command handler shares: its printer, the indented JSON output
// and the list cell formatter.
#pragma once

#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "gitea/output.hpp"

namespace kivo::cli {

// The Printer for this invocation: --output format, standard output, whose terminal's width a
// table fits when it is one.
gitea::Printer printer(Env& env);

// Writes compact JSON text re-indented by two spaces, then a newline.
Status printJSON(Writer& w, std::string_view compactJSON);

// Table cell of a list column: its elements joined with ","; a text as is.
std::string joinOrEmpty(const gitea::Value& v);

}  // namespace kivo::cli
