// kivo-docgen: writes kivo's completion scripts, manual page and README command reference from
// the program's own command table and flag sets. A build step, not a kivo command.
//   kivo-docgen bash|zsh|fish|reference|outline OUT
//   kivo-docgen man INCLUDE OUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "docgen/model.hpp"
#include "docgen/render.hpp"

namespace {

using kivo::docgen::Model;

int fail(const std::string& message) {
  std::cerr << "kivo-docgen: " << message << "\n";
  return 1;
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return static_cast<bool>(in) || in.eof();
}

// Writes through a temporary file and a rename, so that a failed run never leaves a half
// written output that the build would take as up to date.
bool writeFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// One line per command and subcommand with its flags: a quick look at what the program offers.
std::string outline(const Model& m) {
  std::string text;
  auto add = [&](const kivo::docgen::Node& n) {
    text += n.path() + ":";
    for (const auto& f : n.help.flags)
      text += " --" + f.name + (f.takesValue() ? "=" + f.kind : "");
    text += "\n";
  };
  for (const auto& c : m.commands) {
    add(c);
    for (const auto& s : c.subcommands) add(s);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    return fail("usage: kivo-docgen bash|zsh|fish|reference|outline OUT | man INCLUDE OUT");
  }
  auto model = kivo::docgen::discover();
  if (!model) return fail(model.error().message());

  const std::string& what = args[0];
  std::string text;
  if (what == "bash") {
    text = kivo::docgen::bashCompletion(*model);
  } else if (what == "zsh") {
    text = kivo::docgen::zshCompletion(*model);
  } else if (what == "fish") {
    text = kivo::docgen::fishCompletion(*model);
  } else if (what == "reference") {
    text = kivo::docgen::referenceTable(*model);
  } else if (what == "outline") {
    text = outline(*model);
  } else if (what == "man" && args.size() == 3) {
    std::string include;
    if (!readFile(args[1], include)) return fail("cannot read " + args[1]);
    auto page = kivo::docgen::manPage(*model, include, kivo::cli::kVersion);
    if (!page) return fail(args[1] + ": " + page.error().message());
    text = std::move(*page);
  } else {
    return fail("unknown output " + what);
  }
  const std::string& out = args.back();
  if (out == "-") {
    std::cout << text;
    return std::cout.flush() ? 0 : fail("cannot write standard output");
  }
  if (!writeFile(out, text)) return fail("cannot write " + out);
  return 0;
}
