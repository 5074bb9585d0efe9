// Learning the command line from the program: the usage text, the command, router and
// global-option tables, and the -h listings.
#include "docgen/model.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "base/io.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"

namespace kivo::docgen {

std::string Node::Path() const { return Join(words, " "); }

namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out = Split(text, "\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// "  --url <URL>        help" or "  -h, --help    help": the names and placeholder stand before
// the first run of two spaces, the help after it.
Result<Option> parseOptionLine(std::string_view line) {
  std::string_view body = line;
  if (!HasPrefix(body, "  -")) return FailPlain("not an option line: " + Quote(line));
  body.remove_prefix(2);
  size_t gap = body.find("  ");
  if (gap == std::string_view::npos) return FailPlain("option line without help: " + Quote(line));
  Option opt;
  opt.help = std::string(TrimSpace(body.substr(gap)));
  for (std::string part : Split(body.substr(0, gap), " ")) {
    if (HasSuffix(part, ",")) part.pop_back();
    if (part.empty()) continue;
    if (HasPrefix(part, "-")) {
      opt.names.push_back(part);
    } else if (HasPrefix(part, "<") && opt.placeholder.empty()) {
      opt.placeholder = part;
    } else {
      return FailPlain("unexpected word " + Quote(part) + " in option line " + Quote(line));
    }
  }
  return opt;
}

// The scripts write names unquoted: they must be plain words.
Status checkName(std::string_view name) {
  bool ok = !name.empty() && name[0] != '-';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return FailPlain("not a plain lower-case word: " + Quote(name));
  return {};
}

Status checkNames(const Node& n) {
  KIVO_CHECK(checkName(n.words.back()));
  for (const Flag& f : n.help.flags) KIVO_CHECK(checkName(f.name));
  for (const Node& s : n.subcommands) KIVO_CHECK(checkNames(s));
  return {};
}

// The option lines must be the table's rows, in its order; the model takes the table's.
Status parseOptionLines(const std::vector<std::string>& section, std::vector<Option>& globals) {
  std::vector<Option> listed, table;
  for (const std::string& line : section) listed.push_back(KIVO_TRY(parseOptionLine(line)));
  for (const cli::globalOption& o : cli::globalFlags()) {
    table.push_back(Option{.names = {std::string(o.name)},
                           .placeholder = std::string(o.placeholder),
                           .help = std::string(o.help)});
  }
  auto same = [](const Option& a, const Option& b) {
    return a.names == b.names && a.placeholder == b.placeholder && a.help == b.help;
  };
  if (!std::equal(listed.begin(), listed.end(), table.begin(), table.end(), same)) {
    return FailPlain("the usage text's global options are not the global-option table");
  }
  globals = std::move(table);
  return {};
}

Status parseCommandLines(const std::vector<std::string>& section) {
  std::vector<std::string> listed, table;
  for (const std::string& line : section) {
    std::string_view body = TrimSpace(line);
    listed.emplace_back(body.substr(0, body.find(' ')));
  }
  for (const cli::command& row : cli::commands()) table.emplace_back(row.name);
  if (listed != table) {
    return FailPlain("the usage text lists the commands " + Join(listed, ",") +
                     " but the command table holds " + Join(table, ","));
  }
  return {};
}

}  // namespace

Status ParseUsage(std::string_view usage, Model& model) {
  std::vector<std::string> all = lines(usage);
  if (all.empty()) return FailPlain("empty usage text");
  model.title = all.front();
  // Sections: a heading at the margin ending in "：", then indented lines up to a blank one.
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (line.empty()) {
      heading.clear();
    } else if (HasPrefix(line, "  ") && !heading.empty()) {
      sections[heading].push_back(line);
    } else if (HasSuffix(line, "：")) {
      heading = line;
    } else if (HasPrefix(line, "更多資訊：")) {
      model.projectURL = line.substr(std::string_view("更多資訊：").size());
    } else {
      return FailPlain("unexpected usage line " + Quote(line));
    }
  }
  for (const char* want : {"用法：", "全域選項：", "命令：", "說明："}) {
    if (sections[want].empty()) return FailPlain(std::string("usage text without ") + want);
  }
  if (model.projectURL.empty()) return FailPlain("usage text without the project page");
  for (const std::string& line : sections["用法："]) model.synopses.emplace_back(TrimSpace(line));
  KIVO_CHECK(parseOptionLines(sections["全域選項："], model.globals));
  for (const std::string& line : sections["說明："]) {
    model.helpWords.push_back(KIVO_TRY(parseOptionLine(line)));
  }
  return parseCommandLines(sections["命令："]);
}

namespace {

// One flag set's listing lines ("  -name kind", then "    \t" help lines) into its flags.
Result<std::vector<Flag>> parseFlagLines(const std::vector<std::string>& section,
                                         std::string_view name) {
  std::vector<Flag> flags;
  for (std::string_view line : section) {
    if (HasPrefix(line, "    \t")) {
      if (flags.empty()) return FailPlain("help text before any flag in " + std::string(name));
      Flag& f = flags.back();
      if (!f.help.empty()) f.help += "\n";
      f.help += line.substr(5);
      continue;
    }
    if (!HasPrefix(line, "  -")) {
      return FailPlain("unexpected line among the flags of " + std::string(name) + ": " +
                       Quote(line));
    }
    std::string_view body = line.substr(3);
    Flag f;
    size_t space = body.find(' ');
    f.name = std::string(body.substr(0, space));
    if (space != std::string_view::npos) f.kind = std::string(body.substr(space + 1));
    if (f.name.empty() || (!f.kind.empty() && f.kind != "string" && f.kind != "float")) {
      return FailPlain("unreadable flag line in the help of " + std::string(name) + ": " +
                       Quote(line));
    }
    flags.push_back(std::move(f));
  }
  return flags;
}

}  // namespace

Result<HelpPage> ParseHelpPage(std::string_view text, std::string_view path) {
  const std::string name = "kivo " + std::string(path);
  std::vector<std::string> all = lines(text);
  const std::string title = name + " — ";
  if (all.empty() || !HasPrefix(all.front(), title)) {
    return FailPlain("the help of " + name + " does not start with " + Quote(title) + ": " +
                     Quote(text.substr(0, 200)));
  }
  HelpPage page;
  page.summary = all.front().substr(title.size());
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (HasPrefix(line, "  ")) {
      if (heading.empty()) {
        return FailPlain("indented line outside a section in the help of " + name + ": " +
                         Quote(line));
      }
      sections[heading].push_back(line);
    } else if (HasSuffix(line, "：")) {
      heading = HasPrefix(line, "旗標") ? "旗標：" : line;
      if (sections.contains(heading)) {
        return FailPlain("the help of " + name + " has two sections " + Quote(line));
      }
      sections[heading];
    } else {
      heading.clear();  // a blank line, or a note at the margin, ends the section
    }
  }
  for (const std::string& line : sections["用法："]) {
    page.synopses.emplace_back(TrimSpace(line));
  }
  if (page.synopses.empty()) return FailPlain("the help of " + name + " has no synopsis");
  for (const std::string& s : page.synopses) {
    if (s != name && !HasPrefix(s, name + " ")) {
      return FailPlain("a synopsis of " + name + " names another command: " + Quote(s));
    }
  }
  page.flags = KIVO_TRY(parseFlagLines(sections["旗標："], name));
  const std::vector<std::string>& example = sections["範例："];
  if (example.size() > 1) return FailPlain("the help of " + name + " has several examples");
  if (!example.empty()) page.example = std::string(TrimSpace(example.front()));
  return page;
}

Result<HelpPage> DiscoverHelp(const std::vector<std::string>& words) {
  const cli::command* row = cli::findCommand(cli::commands(), words.front());
  if (row == nullptr) return FailPlain("no command " + Quote(words.front()));
  StringWriter out, err;
  const cli::Factory factory = cli::systemFactory();
  cli::Env env{out, err, cli::defaultGlobals(), factory};
  cli::Args args(words.begin() + 1, words.end());
  args.emplace_back("-h");
  Status result = cli::runCommand(*row, env, args);
  std::string name = "kivo " + Join(words, " ");
  if (!out.str().empty()) return FailPlain(name + " -h wrote to standard output");
  if (result || !result.error().IsHelp()) {
    return FailPlain(name + " -h did not answer with its help: " +
                     (result ? std::string("it succeeded") : result.error().Message()));
  }
  return ParseHelpPage(err.str(), Join(words, " "));
}

Result<Model> Discover() {
  Model model;
  StringWriter usage;
  KIVO_CHECK(cli::printUsage(usage));
  model.usage = usage.str();
  KIVO_CHECK(ParseUsage(model.usage, model));

  for (const cli::command& row : cli::commands()) {
    const std::string name(row.name);
    Node node{.words = {name}, .help = KIVO_TRY(DiscoverHelp({name}))};
    if (node.help.summary != cli::commandUsage(row)) {
      return FailPlain("the help of kivo " + name + " does not give its usage text");
    }
    std::span<const cli::subcommand> subs;
    if (row.routes != nullptr) subs = row.routes->subcommands;
    for (const cli::subcommand& s : subs) {
      Node sub{.words = {name, std::string(s.name)}};
      sub.help = KIVO_TRY(DiscoverHelp(sub.words));
      if (sub.help.summary.empty()) return FailPlain("kivo " + sub.Path() + " has no help text");
      node.subcommands.push_back(std::move(sub));
    }
    KIVO_CHECK(checkNames(node));
    model.commands.push_back(std::move(node));
  }
  return model;
}

}  // namespace kivo::docgen
