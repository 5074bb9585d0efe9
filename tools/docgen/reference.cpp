// The README's command reference: one Markdown row per command and subcommand, with its
// synopses, flags and text.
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

// Code in a table cell: only a "|" needs its backslash there.
std::string code(std::string_view s) {
  std::string out = "`";
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out + "`";
}

std::string row(const Node& n) {
  std::string synopses, flags;
  for (const std::string& line : n.help.synopses) {
    synopses += (synopses.empty() ? "" : "<br>") + code(line);
  }
  for (const Flag& f : n.help.flags) {
    flags += (flags.empty() ? "`--" : " `--") + f.name + (f.takesValue() ? " " + f.kind : "") + "`";
  }
  return "| " + synopses + " | " + flags + " | " + cell(n.help.summary) + " |\n";
}

}  // namespace

std::string referenceTable(const Model& m) {
  std::string out = std::string(kReferenceBegin) + "\n";
  out += "| synopsis | flags | text |\n|---|---|---|\n";
  for (const Node& c : m.commands) {
    out += row(c);
    for (const Node& s : c.subcommands) out += row(s);
  }
  return out + std::string(kReferenceEnd) + "\n";
}

}  // namespace kivo::docgen
