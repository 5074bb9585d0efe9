// The README's command reference: one Markdown row per command and subcommand.
#include <string>

#include "docgen/render.hpp"

namespace kivo::docgen {

namespace {

// Table cell text: a "|" would end the cell and a "<number>" would read as an HTML tag.
std::string cell(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string row(const Node& n) {
  std::string flags;
  for (const Flag& f : n.flags) {
    flags += (flags.empty() ? "`--" : " `--") + f.name + (f.TakesValue() ? " " + f.kind : "") + "`";
  }
  return "| `kivo " + n.Path() + "` | " + flags + " | " + cell(n.summary) + " |\n";
}

}  // namespace

std::string ReferenceTable(const Model& m) {
  std::string out = std::string(kReferenceBegin) + "\n";
  out += "| command | flags | usage text |\n|---|---|---|\n";
  for (const Node& c : m.commands) {
    out += row(c);
    for (const Node& s : c.subcommands) out += row(s);
  }
  return out + std::string(kReferenceEnd) + "\n";
}

}  // namespace kivo::docgen
