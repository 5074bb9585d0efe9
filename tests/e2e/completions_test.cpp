// The generated completion scripts and manual page against the real kivo binary. What the
// program offers is read from the binary: the commands and global options from `kivo --help`,
// every flag from `kivo <command> [<subcommand>] -h`; only the subcommand words come from the
// routers' tables, which no output of the binary lists but their own messages. Each shell's
// completion, driven through its own machinery, must offer exactly that: nothing the program lacks
// and nothing it leaves out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "e2e/harness.hpp"

#ifndef KIVO_DOCS_DIR
#error "KIVO_DOCS_DIR must name the directory of the generated documents"
#endif

namespace kivo::e2e {
namespace {

using Words = std::set<std::string>;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Words split(const std::string& text) {
  Words out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

std::string which(const std::string& program) {
  std::istringstream path(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string doc(const std::string& name) { return std::string(KIVO_DOCS_DIR) + "/" + name; }

// What the binary offers.
struct Program {
  std::vector<std::string> commands;
  Words globals;    // "--url", …
  Words helpWords;  // the long forms: "--help", "--version"
  std::map<std::string, std::vector<std::string>> subcommands;
  std::map<std::string, Words> flags;  // by path: "", "api", "issues list"
  std::vector<std::string> paths;      // "", then every command and subcommand
};

// The flags of the help `kivo <path> -h` prints; nullopt when it prints none.
std::optional<Words> listedFlags(const std::string& path) {
  std::vector<std::string> args;
  std::istringstream words(path);
  for (std::string w; words >> w;) args.push_back(w);
  args.push_back("-h");
  RunResult r = runKivo(args);
  if (r.status != 0 || r.err.rfind("kivo " + path + " — ", 0) != 0) return std::nullopt;
  Words flags;
  for (const std::string& line : lines(r.err)) {
    if (line.rfind("  -", 0) == 0) flags.insert("-" + line.substr(2, line.find(' ', 3) - 2));
  }
  return flags;
}

const Program& program() {
  static const Program p = [] {
    Program p;
    RunResult usage = runKivo({"--help"});
    EXPECT_EQ(usage.status, 0);
    std::string section;
    for (const std::string& line : lines(usage.out)) {
      if (line.empty() || line.rfind("  ", 0) != 0) {
        section = line;
        continue;
      }
      std::vector<std::string> words;
      std::istringstream in(line);
      for (std::string w; in >> w;) words.push_back(w);
      if (section == "命令：") p.commands.push_back(words.front());
      if (section == "全域選項：") p.globals.insert(words.front());
      if (section == "說明：") {  // "  -h, --help    顯示說明"
        for (const std::string& w : words) {
          if (w.rfind("--", 0) == 0) p.helpWords.insert(w.substr(0, w.find(',')));
        }
      }
    }
    p.paths.push_back("");
    p.flags[""] = p.helpWords;
    for (const std::string& cmd : p.commands) {
      p.paths.push_back(cmd);
      p.flags[cmd] = listedFlags(cmd).value_or(Words{});
      const cli::Command* row = cli::findCommand(cli::commands(), cmd);
      EXPECT_NE(row, nullptr) << "the binary lists " << cmd << ", the table not";
      if (row == nullptr || row->routes == nullptr) continue;
      for (const cli::Subcommand& s : row->routes->subcommands) {
        std::string sub(s.name);
        p.subcommands[cmd].push_back(sub);
        std::string path = cmd + " " + sub;
        auto flags = listedFlags(path);
        EXPECT_TRUE(flags.has_value()) << "the " << cmd << " router names " << sub << " but `kivo "
                                       << path << " -h` shows no help";
        p.paths.push_back(path);
        p.flags[path] = flags.value_or(Words{});
      }
    }
    return p;
  }();
  return p;
}

// Runs one shell over a list of command lines (one a line on standard input) and returns the
// candidates it offers for each.
std::vector<Words> complete(const std::string& shell, const std::vector<std::string>& args,
                            const std::vector<std::string>& queries) {
  std::string input;
  for (const std::string& q : queries) input += q + "\n";
  RunResult r = runProgram(which(shell), args, {}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = lines(r.out);
  EXPECT_EQ(out.size(), queries.size()) << r.out;
  std::vector<Words> result;
  for (const std::string& line : out) result.push_back(split(line));
  result.resize(queries.size());
  return result;
}

// bash: the function that `complete -p kivo` names, called as bash calls it.
const char* const kBashDriver = R"SH(
source "$1" || exit 1
fn=$(complete -p kivo | sed -n 's/^complete -F \([^ ]*\) kivo$/\1/p')
[ -n "$fn" ] || { echo "kivo is not registered: $(complete -p kivo 2>&1)" >&2; exit 1; }
while IFS= read -r line; do
  COMP_LINE=$line; COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[*]}"
done
)SH";

// zsh: the function that the script hands to compdef, called with the completion system's
// parameters, its builtins replaced by ones that print what they were given.
const char* const kZshDriver = R"SH(
fn=
compdef() { fn=$1; [[ $2 == kivo ]] || print -u2 "compdef $*" }
source "$1" || exit 1
[[ -n $fn ]] || { print -u2 "kivo is not registered"; exit 1 }
_describe() { local -a a; a=("${(@P)${@[-1]}}"); print -rn -- ${a%%:*} '' }
compadd() { if [[ $1 == -a ]]; then print -rn -- ${(P)2} ''; else print -rn -- "$@" ''; fi }
_files() { print -rn -- '<files>' '' }
_message() { }
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=} }
while IFS= read -r line; do
  words=(${(s: :)line})
  [[ $line == *' ' ]] && words+=('')
  CURRENT=$#words
  PREFIX=$words[CURRENT]
  $fn
  print
done
)SH";

// fish: its own `complete -C`.
const char* const kFishDriver = R"SH(
source $argv[1]; or exit 1
while read -l line
  set -l c (complete -C "$line" | string replace -r '\t.*' '')
  echo (string join ' ' -- $c)
end
)SH";

struct Shell {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const Shell& s, std::ostream* os) { *os << s.name; }

std::vector<Shell> shells() {
  return {
      {"bash", {"--norc", "--noprofile", "-c", kBashDriver, "bash", doc("kivo.bash")}},
      {"zsh", {"-f", "-c", kZshDriver, "zsh", doc("_kivo")}},
      {"fish", {"--no-config", "-c", kFishDriver, doc("kivo.fish")}},
  };
}

class Completions : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (which(GetParam().name).empty()) GTEST_SKIP() << GetParam().name << " is not installed";
  }
};

TEST_P(Completions, OfferExactlyTheProgramsCommandsSubcommandsAndFlags) {
  const Program& p = program();
  ASSERT_GE(p.commands.size(), 17u);
  ASSERT_EQ(p.globals.size(), 6u);

  std::vector<std::string> queries{"kivo "};
  std::vector<Words> want{Words(p.commands.begin(), p.commands.end())};
  for (const auto& [cmd, subs] : p.subcommands) {
    queries.push_back("kivo " + cmd + " ");
    want.push_back(Words(subs.begin(), subs.end()));
  }
  for (const std::string& path : p.paths) {
    queries.push_back("kivo " + path + (path.empty() ? "--" : " --"));
    Words flags = p.flags.at(path);
    flags.insert(p.globals.begin(), p.globals.end());
    want.push_back(flags);
  }

  std::vector<Words> got = complete(GetParam().name, GetParam().args, queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << GetParam().name << " for [" << queries[i] << "]";
  }
}

// How the words before the cursor are read: global options and their values anywhere, the
// subcommand only right after the command, a value flag taking the next word.
TEST_P(Completions, ReadTheCommandLineAsKivoDoes) {
  struct Case {
    std::string line;
    Words want;
  };
  const Words issues{"list", "view", "create", "close", "comment"};
  const std::vector<Case> cases = {
      {"kivo --output ", {"json", "table"}},
      {"kivo --output table --url x ", Words(program().commands.begin(), program().commands.end())},
      {"kivo --timeout=5s issues ", issues},
      {"kivo issues --output table ", issues},
      {"kivo pulls --mine ", {}},
      {"kivo issues list --repo ", {}},
      {"kivo issues list --state ", {"open", "closed", "all"}},
      {"kivo issues view 3 ", {}},
  };
  std::vector<std::string> queries;
  for (const Case& c : cases) queries.push_back(c.line);
  std::vector<Words> got = complete(GetParam().name, GetParam().args, queries);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].want) << GetParam().name << " for [" << cases[i].line << "]";
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, Completions, ::testing::ValuesIn(shells()),
                         [](const auto& info) { return info.param.name; });

TEST(CompletionScripts, RegisterWithEachShell) {
  RunResult bash =
      runProgram(which("bash"), {"-c", "source \"$0\"; complete -p kivo", doc("kivo.bash")});
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.out, "complete -F _kivo kivo\n");

  if (!which("zsh").empty()) {
    // The completion system finds the function file on fpath, as from share/zsh/site-functions.
    TempDir dump;
    RunResult zsh = runProgram(
        which("zsh"),
        {"-f", "-c",
         "fpath=(\"$0\" $fpath); autoload -U compinit && compinit -u -d \"$1/zcompdump\" && "
         "print -r -- $_comps[kivo]",
         KIVO_DOCS_DIR, dump.path()});
    EXPECT_EQ(zsh.status, 0) << zsh.err;
    EXPECT_EQ(zsh.out, "_kivo\n");
  }
}

TEST(ManualPage, RendersWithEveryCommandAndSubcommand) {
  if (which("man").empty()) GTEST_SKIP() << "man is not installed";
  RunResult man =
      runProgram(which("man"), {"-l", doc("kivo.1")}, {{"MANWIDTH", "100"}, {"LANG", "C.UTF-8"}});
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  Words headings;
  for (const std::string& line : lines(man.out)) {
    if (line.rfind("   ", 0) == 0 && line[3] != ' ') headings.insert(line.substr(3));
  }
  for (const std::string& path : program().paths) {
    if (path.empty()) continue;
    EXPECT_TRUE(headings.contains(path)) << "no section for " << path;
  }
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "GLOBAL OPTIONS", "COMMANDS", "EXIT STATUS"}) {
    EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  EXPECT_NE(man.out.find("--timeout <dur>"), std::string::npos);
}

}  // namespace
}  // namespace kivo::e2e
