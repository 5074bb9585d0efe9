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

// The same string follows "kivo " in the title of a help page and keys the tables of the
// completion scripts.
std::string Node::path() const { return join(words, " "); }

namespace {

// Text that ends in a newline would give an empty last item; one such item is dropped, so further
// blank lines at the end remain.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out = split(text, "\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// "  --url <URL>        help" or "  -h, --help    help": the names and placeholder stand before
// the first run of two spaces, the help after it.
Result<Option> parseOptionLine(std::string_view line) {
  std::string_view body = line;
  if (!hasPrefix(body, "  -")) return failPlain("not an option line: " + quote(line));
  // The indent must go first, or the search for the gap would find it. For "  --url <URL>
  // help" the gap is then at 11, with --url and <URL> before it.
  body.remove_prefix(2);
  size_t gap = body.find("  ");
  if (gap == std::string_view::npos) return failPlain("option line without help: " + quote(line));
  Option opt;
  opt.help = std::string(trimSpace(body.substr(gap)));
  for (std::string part : split(body.substr(0, gap), " ")) {
    if (hasSuffix(part, ",")) part.pop_back();
    if (part.empty()) continue;
    if (hasPrefix(part, "-")) {
      opt.names.push_back(part);
    } else if (hasPrefix(part, "<") && opt.placeholder.empty()) {
      // Kept with its angle brackets, since it is compared with the table's text as it stands. A
      // second placeholder fails the test above and ends in the error.
      opt.placeholder = part;
    } else {
      return failPlain("unexpected word " + quote(part) + " in option line " + quote(line));
    }
  }
  return opt;
}

// The scripts write names unquoted: they must be plain words.
Status checkName(std::string_view name) {
  // The test for an empty name comes first because name[0] is read next. Once a character fails,
  // ok stays false.
  bool ok = !name.empty() && name[0] != '-';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return failPlain("not a plain lower-case word: " + quote(name));
  return {};
}

// Checks just the last word of a node, because the words before it are checked on the parent.
// Called on a command, it covers the flags and subcommands below it as well.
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
  for (const cli::GlobalOption& o : cli::globalFlags()) {
    // A table row has one name, so a usage line that adds a short form, such as "-u, --url", does
    // not match it.
    table.push_back(Option{.names = {std::string(o.name)},
                           .placeholder = std::string(o.placeholder),
                           .help = std::string(o.help)});
  }
  auto same = [](const Option& a, const Option& b) {
    return a.names == b.names && a.placeholder == b.placeholder && a.help == b.help;
  };
  // Given both end iterators, std::equal also returns false when the lengths differ, so a missing
  // or extra row is caught as well as a changed or moved one.
  if (!std::equal(listed.begin(), listed.end(), table.begin(), table.end(), same)) {
    return failPlain("the usage text's global options are not the global-option table");
  }
  globals = std::move(table);
  return {};
}

// Compares names and order and stores nothing: discover builds the commands from the same table
// afterwards.
Status parseCommandLines(const std::vector<std::string>& section) {
  std::vector<std::string> listed, table;
  for (const std::string& line : section) {
    std::string_view body = trimSpace(line);
    listed.emplace_back(body.substr(0, body.find(' ')));
  }
  for (const cli::Command& row : cli::commands()) table.emplace_back(row.name);
  if (listed != table) {
    return failPlain("the usage text lists the commands " + join(listed, ",") +
                     " but the command table holds " + join(table, ","));
  }
  return {};
}

}  // namespace

// Appends to synopses and helpWords, so it expects a fresh model. A line that fits no known form
// is an error, so a changed layout of the usage text stops the generator instead of losing text.
Status parseUsage(std::string_view usage, Model& model) {
  std::vector<std::string> all = lines(usage);
  if (all.empty()) return failPlain("empty usage text");
  model.title = all.front();
  // Sections: a heading at the margin ending in "：", then indented lines up to a blank one.
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (line.empty()) {
      heading.clear();
    } else if (hasPrefix(line, "  ") && !heading.empty()) {
      // Tested before the heading form, so an indented line that itself ends in "：" remains
      // content of its section.
      sections[heading].push_back(line);
    } else if (hasSuffix(line, "：")) {
      heading = line;
    } else if (hasPrefix(line, "更多資訊：")) {
      // Reached when text follows the colon. The bare words match the heading test above, leave
      // projectURL empty and fail further down.
      model.projectURL = line.substr(std::string_view("更多資訊：").size());
    } else {
      return failPlain("unexpected usage line " + quote(line));
    }
  }
  for (const char* want : {"用法：", "全域選項：", "命令：", "說明："}) {
    // operator[] adds an empty list for a heading that was not seen, so a missing section and one
    // without lines give the same error.
    if (sections[want].empty()) return failPlain(std::string("usage text without ") + want);
  }
  if (model.projectURL.empty()) return failPlain("usage text without the project page");
  for (const std::string& line : sections["用法："]) model.synopses.emplace_back(trimSpace(line));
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
    if (hasPrefix(line, "    \t")) {
      if (flags.empty()) return failPlain("help text before any flag in " + std::string(name));
      Flag& f = flags.back();
      // Further lines are joined with newlines; the completion scripts use the first one, the
      // manual page the whole text.
      if (!f.help.empty()) f.help += "\n";
      f.help += line.substr(5);
      continue;
    }
    if (!hasPrefix(line, "  -")) {
      return failPlain("unexpected line among the flags of " + std::string(name) + ": " +
                       quote(line));
    }
    std::string_view body = line.substr(3);
    Flag f;
    // "  -state string" gives the name state and the kind string. A switch such as "  -all" has no
    // space, so the whole rest is its name and its kind stays empty.
    size_t space = body.find(' ');
    f.name = std::string(body.substr(0, space));
    if (space != std::string_view::npos) f.kind = std::string(body.substr(space + 1));
    // The kinds are a closed list: a flag of a new kind fails here until it is added.
    if (f.name.empty() || (!f.kind.empty() && f.kind != "string" && f.kind != "float")) {
      return failPlain("unreadable flag line in the help of " + std::string(name) + ": " +
                       quote(line));
    }
    flags.push_back(std::move(f));
  }
  return flags;
}

}  // namespace

// The first line must be "kivo <path> — " and the summary. An empty summary passes here; discover
// checks it.
Result<HelpPage> parseHelpPage(std::string_view text, std::string_view path) {
  const std::string name = "kivo " + std::string(path);
  std::vector<std::string> all = lines(text);
  const std::string title = name + " — ";
  if (all.empty() || !hasPrefix(all.front(), title)) {
    return failPlain("the help of " + name + " does not start with " + quote(title) + ": " +
                     quote(text.substr(0, 200)));
  }
  HelpPage page;
  page.summary = all.front().substr(title.size());
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (hasPrefix(line, "  ")) {
      if (heading.empty()) {
        return failPlain("indented line outside a section in the help of " + name + ": " +
                         quote(line));
      }
      sections[heading].push_back(line);
    } else if (hasSuffix(line, "：")) {
      // Flag headings may carry more words before the colon. They share one key, so that the
      // lookup below finds them and two such sections count as a repeat.
      heading = hasPrefix(line, "旗標") ? "旗標：" : line;
      if (sections.contains(heading)) {
        return failPlain("the help of " + name + " has two sections " + quote(line));
      }
      // Creates the entry even if no line follows, so that the test above also sees a repeated
      // empty section.
      sections[heading];
    } else {
      heading.clear();  // a blank line, or a note at the margin, ends the section
    }
  }
  for (const std::string& line : sections["用法："]) {
    page.synopses.emplace_back(trimSpace(line));
  }
  if (page.synopses.empty()) return failPlain("the help of " + name + " has no synopsis");
  for (const std::string& s : page.synopses) {
    // The space matters: for kivo list it refuses kivo lists. synopsisLine in manpage.cpp relies
    // on this check, since it cuts the prefix off by its length.
    if (s != name && !hasPrefix(s, name + " ")) {
      return failPlain("a synopsis of " + name + " names another command: " + quote(s));
    }
  }
  page.flags = KIVO_TRY(parseFlagLines(sections["旗標："], name));
  const std::vector<std::string>& example = sections["範例："];
  if (example.size() > 1) return failPlain("the help of " + name + " has several examples");
  if (!example.empty()) page.example = std::string(trimSpace(example.front()));
  return page;
}

// Runs the real command in this process with -h added and parses what it writes to err. words must
// hold at least the command; a subcommand becomes the first argument, ahead of -h.
Result<HelpPage> discoverHelp(const std::vector<std::string>& words) {
  const cli::Command* row = cli::findCommand(cli::commands(), words.front());
  if (row == nullptr) return failPlain("no command " + quote(words.front()));
  StringWriter out, err;
  const cli::Factory factory = cli::systemFactory();
  cli::Env env{out, err, cli::defaultGlobals(), factory};
  cli::Args args(words.begin() + 1, words.end());
  args.emplace_back("-h");
  Status result = cli::runCommand(*row, env, args);
  std::string name = "kivo " + join(words, " ");
  if (!out.str().empty()) return failPlain(name + " -h wrote to standard output");
  // Help comes back as an error marked isHelp, so plain success means that -h was not answered as
  // a request for help.
  if (result || !result.error().isHelp()) {
    return failPlain(name + " -h did not answer with its help: " +
                     (result ? std::string("it succeeded") : result.error().message()));
  }
  return parseHelpPage(err.str(), join(words, " "));
}

Result<Model> discover() {
  Model model;
  StringWriter usage;
  KIVO_CHECK(cli::printUsage(usage));
  model.usage = usage.str();
  // Runs before the commands are asked for help, so the tables walked below already agree with the
  // usage text.
  KIVO_CHECK(parseUsage(model.usage, model));

  for (const cli::Command& row : cli::commands()) {
    const std::string name(row.name);
    Node node{.words = {name}, .help = KIVO_TRY(discoverHelp({name}))};
    if (node.help.summary != cli::commandUsage(row)) {
      return failPlain("the help of kivo " + name + " does not give its usage text");
    }
    std::span<const cli::Subcommand> subs;
    // A command without routes leaves the span empty and gets no subcommands.
    if (row.routes != nullptr) subs = row.routes->subcommands;
    for (const cli::Subcommand& s : subs) {
      Node sub{.words = {name, std::string(s.name)}};
      sub.help = KIVO_TRY(discoverHelp(sub.words));
      // A command's summary is compared with its table text; a subcommand's just has to be there.
      if (sub.help.summary.empty()) return failPlain("kivo " + sub.path() + " has no help text");
      node.subcommands.push_back(std::move(sub));
    }
    // Has to wait until the subcommands are in node, since checkNames descends into them, and must
    // come before node is moved away.
    KIVO_CHECK(checkNames(node));
    model.commands.push_back(std::move(node));
  }
  return model;
}

}  // namespace kivo::docgen
