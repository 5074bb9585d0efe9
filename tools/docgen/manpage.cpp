// The manual page: the maintained sections of the include file around the sections generated
// from the usage text (synopsis, global options) and from the commands' flag listings.
#include <string>
#include <vector>

#include "base/text.hpp"
#include "docgen/render.hpp"

namespace kivo::docgen {

namespace {

// Text for a roff body line: backslashes escaped, hyphens as minus signs (so that options can
// be copied), a leading control character neutralised, and a break point (\:) after every
// character of three UTF-8 bytes and every slash: Chinese text has no spaces, nor have lists
// such as list/view/create, and groff breaks a line only where it is told it may.
std::string roff(std::string_view s) {
  std::string out;
  int pending = 0;  // continuation bytes still to come of a three-byte character
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '/') {
      out += "/\\:";
    } else {
      out += c;
    }
    if ((u & 0xF0) == 0xE0) {
      pending = 2;
    } else if ((u & 0xC0) == 0x80 && pending > 0) {
      if (--pending == 0) out += "\\:";
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Several lines of text, kept as separate lines.
std::string roffLines(std::string_view s) {
  std::string out;
  for (const std::string& line : split(s, "\n")) {
    if (!out.empty()) out += ".br\n";
    out += roff(line) + "\n";
  }
  return out;
}

std::string bold(std::string_view s) { return "\\fB" + roff(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + roff(s) + "\\fR"; }

struct Section {
  std::string name;
  std::string body;
};

Result<std::vector<Section>> readInclude(std::string_view include) {
  std::vector<Section> sections;
  for (const std::string& line : split(include, "\n")) {
    if (hasPrefix(line, "[") && hasSuffix(line, "]")) {
      sections.push_back({line.substr(1, line.size() - 2), ""});
    } else if (!sections.empty()) {
      sections.back().body += line + "\n";
    } else if (!trimSpace(line).empty()) {
      return failPlain("text before the first [SECTION]: " + quote(line));
    }
  }
  for (Section& s : sections) {
    while (hasPrefix(s.body, "\n")) s.body.erase(0, 1);
    while (hasSuffix(s.body, "\n\n")) s.body.pop_back();
  }
  return sections;
}

std::string optionItem(const Option& o) {
  std::string head;
  for (const std::string& n : o.names) head += (head.empty() ? "" : ", ") + bold(n);
  if (!o.placeholder.empty()) head += " " + italic(o.placeholder);
  return ".TP\n" + head + "\n" + roffLines(o.help);
}

std::string flagItems(const Node& n) {
  std::string out;
  for (const Flag& f : n.help.flags) {
    std::string head = bold("--" + f.name);
    if (f.takesValue()) head += " " + italic(f.kind);
    out += ".TP\n" + head + "\n" + roffLines(f.help);
  }
  return out;
}

// A synopsis line: the command words in bold, the rest as written.
std::string synopsisLine(const Node& n, std::string_view line) {
  std::string words = "kivo " + n.path();
  std::string out = bold(words);
  if (line.size() > words.size()) out += roff(line.substr(words.size()));
  return out;
}

// One command's or subcommand's section: its text, synopses, flags and example.
std::string helpItems(const Node& n) {
  std::string out = ".SS \"" + roff(n.path()) + "\"\n" + roff(n.help.summary) + "\n.PP\n";
  for (size_t i = 0; i < n.help.synopses.size(); ++i) {
    if (i > 0) out += ".br\n";
    out += synopsisLine(n, n.help.synopses[i]) + "\n";
  }
  if (n.help.flags.empty() && n.subcommands.empty()) out += ".PP\nNo flags of its own.\n";
  out += flagItems(n);
  if (!n.help.example.empty()) out += ".PP\nExample: " + bold(n.help.example) + "\n";
  return out;
}

std::string commandSections(const Model& m) {
  std::string out =
      ".SH COMMANDS\n"
      "Every flag may be written with one or two dashes and may stand before, between or after\n"
      "the arguments.\n";
  for (const Node& c : m.commands) {
    out += helpItems(c);
    for (const Node& s : c.subcommands) out += helpItems(s);
  }
  return out;
}

}  // namespace

Result<std::string> manPage(const Model& m, std::string_view include, std::string_view version) {
  std::vector<Section> sections = KIVO_TRY(readInclude(include));
  auto body = [&](std::string_view name) -> const Section* {
    for (const Section& s : sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  };
  for (const char* required : {"NAME", "DESCRIPTION"}) {
    if (!body(required)) return failPlain(std::string("no [") + required + "] section");
  }

  const std::string program = "kivo";

  std::string out =
      "'\\\" -*- coding: UTF-8 -*-\n"
      ".\\\" Generated at build time by kivo-docgen from kivo's usage text, command table and\n"
      ".\\\" flag listings and from docs/kivo.1.include: change those, not this file.\n";
  out += ".TH KIVO 1 \"\" \"kivo " + roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + body("NAME")->body;
  out += ".SH SYNOPSIS\n";
  for (size_t i = 0; i < m.synopses.size(); ++i) {
    std::string synopsis = m.synopses[i];
    if (hasPrefix(synopsis, program + " ")) synopsis.erase(0, program.size() + 1);
    out += std::string(i > 0 ? ".br\n" : "") + ".B " + program + "\n" + roff(synopsis) + "\n";
  }
  out += ".SH DESCRIPTION\n" + body("DESCRIPTION")->body;
  // The generated sections carry long unbreakable runs of Chinese text: ragged right and no
  // hyphenation keep groff from stretching the spaces or splitting option words.
  out += ".ad l\n.nh\n";
  out += ".SH GLOBAL OPTIONS\nThey may stand before or after the command word.\n";
  for (const Option& o : m.globals) out += optionItem(o);
  out += ".PP\nIn front of the command word:\n";
  for (const Option& o : m.helpWords) out += optionItem(o);
  out += commandSections(m);
  out += ".ad b\n.hy\n";

  bool seeAlso = false;
  for (const Section& s : sections) {
    if (s.name == "NAME" || s.name == "DESCRIPTION") continue;
    out += ".SH " + s.name + "\n" + s.body;
    if (s.name == "SEE ALSO") {
      seeAlso = true;
      out += ".PP\nProject page: " + italic(m.projectURL) + "\n";
    }
  }
  if (!seeAlso) out += ".SH SEE ALSO\nProject page: " + italic(m.projectURL) + "\n";
  return out;
}

}  // namespace kivo::docgen
