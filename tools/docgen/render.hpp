// Renderings of the command-line model: the bash, zsh and fish completion scripts, the manual
// page and the README's command reference.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "docgen/model.hpp"

namespace kivo::docgen {

std::string bashCompletion(const Model& m);
std::string zshCompletion(const Model& m);
std::string fishCompletion(const Model& m);

// The manual page in roff. `include` is the maintained text in sections headed "[NAME]",
// "[DESCRIPTION]" and further ones ("[EXIT STATUS]", …) whose bodies are roff; NAME and
// DESCRIPTION are required. The generated SYNOPSIS, GLOBAL OPTIONS and COMMANDS follow
// DESCRIPTION, the other maintained sections come after them in their order.
Result<std::string> manPage(const Model& m, std::string_view include, std::string_view version);

// The README's command reference: a Markdown table with one row per command and subcommand.
std::string referenceTable(const Model& m);

// The lines that enclose the reference table in README.md.
inline constexpr std::string_view kReferenceBegin = "<!-- command reference: begin -->";
inline constexpr std::string_view kReferenceEnd = "<!-- command reference: end -->";

}  // namespace kivo::docgen
