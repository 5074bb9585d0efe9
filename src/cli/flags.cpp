// The flag set (Go flag package rules and complaints, ContinueOnError) and
// the argument rules every handler shares.
#include "cli/flags.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/file.hpp"
#include "base/git_remote.hpp"
#include "base/json_write.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "gitea/auth.hpp"

namespace kivo::cli {

// Parses command-line words into typed flags and checks the arguments that handlers share. A
// handler defines its flags first; parseFlags then separates flags from other words and runs
// FlagSet::parse on each group, so flags may stand on either side of the words, and values land in
// storage the handler already holds pointers to. The functions after it turn the words into a
// repository, number, state or body text, or return a usage error. Only requireRepo and
// takeBodyFile look outside the arguments, to git and to a file or standard input.
const char* const kErrNoRepoFlag = "--repo 需為 owner/repo 形式";

namespace {

// Go's strconv.ParseBool.
bool parseBool(std::string_view s, bool& v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma operator stores the value and then returns true. The spellings are exact, so
    // "tRUE" matches neither list and v is left as it was; FlagSet::set writes false itself in
    // that case.
    if (s == t) return v = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return v = false, true;
  }
  return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only a, so b has to be given in lower case, as the literals in parseFloat are.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

// Go's strconv underscoreOK: underscores only between digits (a base prefix
// counts as a digit).
bool underscoreOK(std::string_view s) {
  // saw remembers the kind of the previous character: '^' at the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else. "1_000" and "0x_1" pass; "_1" fails on
  // '^', "1__0" on '_', and "1_.5" because the dot follows an underscore.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// True when s is a whole floating-point literal as Go's strconv.ParseFloat
// reads it: decimal or hexadecimal (with a p exponent), digit underscores.
bool floatSyntaxOK(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    char c = lower(s[i]);
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  // In hexadecimal e is a digit, so the exponent letter is p. A digit has to follow at once or
  // after a sign: "1e", "1e+" and "1e_5" are refused.
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    // A hexadecimal value has to carry its exponent: "0x1.8" is refused, while "0x1.8p1" is read
    // as 3.
    return false;
  }
  if (underscores && !underscoreOK(s.substr(0, i))) return false;
  return i == s.size();
}

// Go's strconv.ParseFloat(s, 64) as the flag package reports it: on failure
// the message is "parse error" or "value out of range" and v is what Go
// leaves in the flag (0, or the infinity of the overflow).
bool parseFloat(std::string_view s, double& v, std::string& why) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalFoldASCII(body, "inf") || equalFoldASCII(body, "infinity")) {
    v = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // The sizes are equal only when no sign was removed, so "nan" is accepted and "-nan" goes on to
  // the syntax check, which finds no digits and refuses it.
  if (body.size() == s.size() && equalFoldASCII(body, "nan")) {
    v = std::nan("");
    return true;
  }
  // strtod reads the longest number it finds and ignores the rest, so "1.5x" would pass as 1.5;
  // the whole text is checked first.
  if (!floatSyntaxOK(s)) {
    v = 0;
    why = "parse error";
    return false;
  }
  std::string clean;
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  errno = 0;
  v = std::strtod(clean.c_str(), nullptr);
  // strtod may set ERANGE for results too small as well as too large, and does not clear errno,
  // hence the reset above. Asking for infinity keeps the two apart: "1e400" fails, while "1e-400"
  // is accepted as zero or a tiny value.
  if (errno == ERANGE && std::isinf(v)) {
    why = "value out of range";
    return false;
  }
  return true;
}

}  // namespace

FlagSet::Flag& FlagSet::define(std::string name, Kind kind, std::string help) {
  // Go panics on a second definition; here the later one wins and reuses the
  // storage of its kind, so pointers handed out earlier stay valid.
  Flag& f = flags_[std::move(name)];
  f.kind = kind;
  f.help = std::move(help);
  return f;
}

std::string* FlagSet::string(std::string name, std::string def, std::string help) {
  Flag& f = define(std::move(name), Kind::String, std::move(help));
  if (!f.s) f.s = std::make_unique<std::string>();
  *f.s = def;
  f.defText = std::move(def);
  return f.s.get();
}

bool* FlagSet::boolean(std::string name, bool def, std::string help) {
  Flag& f = define(std::move(name), Kind::Bool, std::move(help));
  if (!f.b) f.b = std::make_unique<bool>();
  *f.b = def;
  f.defText = def ? "true" : "false";
  return f.b.get();
}

double* FlagSet::float64(std::string name, double def, std::string help) {
  Flag& f = define(std::move(name), Kind::Float, std::move(help));
  if (!f.f) f.f = std::make_unique<double>();
  *f.f = def;
  f.defText = json::formatFloatV(def);
  return f.f.get();
}

bool FlagSet::isBoolFlag(std::string_view name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.kind == Kind::Bool;
}

bool FlagSet::has(std::string_view name) const { return flags_.find(name) != flags_.end(); }

// Tells whether the flag was written, not whether its value differs from the default: `--body ""`
// counts as given, which takeBodyFile relies on to refuse it beside --body-file.
bool FlagSet::isSet(std::string_view name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

void FlagSet::printDefaults() {
  std::string text = name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n";
  (void)out_->write(text + flagLines());
}

std::string FlagSet::flagLines() const {
  std::string text;
  for (const auto& [name, f] : flags_) {
    text += "  -" + name;
    if (f.kind == Kind::String) text += " string";
    if (f.kind == Kind::Float) text += " float";
    text += "\n    \t";
    for (char c : f.help) text += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    const char* zero = f.kind == Kind::String ? "" : f.kind == Kind::Bool ? "false" : "0";
    if (f.defText != zero) {
      text += " (default " + (f.kind == Kind::String ? quote(f.defText) : f.defText) + ")";
    }
    text += "\n";
  }
  return text;
}

// Writes the complaint and the flag list to out_ and returns the same complaint as a usage error.
// The std::unexpected return type lets parseOne, which returns Result<bool>, and set, which
// returns Status, both pass it on.
std::unexpected<Error> FlagSet::failf(std::string complaint) {
  (void)out_->write(complaint + "\n");
  printDefaults();
  return failUsage(std::move(complaint));
}

Status FlagSet::parse(const std::vector<std::string>& args) {
  size_t next = 0;
  Result<bool> more = true;
  while (more && *more) more = parseOne(args, next);
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  if (!more) return fail(std::move(more).error());
  return {};
}

// Consumes one flag, with its value if it takes one, and moves next past it. True asks for another
// round, false means the flags have ended, and an error stops parse.
Result<bool> FlagSet::parseOne(const std::vector<std::string>& args, size_t& next) {
  if (next >= args.size()) return false;
  const std::string& s = args[next];
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = s[1] == '-' ? 2 : 1;
  if (dashes == 2 && s.size() == 2) {  // "--" ends the flags
    ++next;
    return false;
  }
  std::string name = s.substr(dashes);
  // A failing flag stays among the arguments left over, as in Go.
  if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + s);
  ++next;
  std::optional<std::string> value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      if (page_ != nullptr) {
        (void)out_->write(renderHelp(*page_, flagLines()));
      } else {
        printDefaults();
      }
      return fail(Error::help());
    }
    return failf("flag provided but not defined: -" + name);
  }
  Flag& f = it->second;
  // A string or float flag takes the next word whatever it looks like: `--title --yes` makes the
  // title "--yes". A boolean takes a value only after an equals sign, so in `--yes false` the word
  // false is left over.
  if (f.kind != Kind::Bool && !value) {
    if (next >= args.size()) return failf("flag needs an argument: -" + name);
    value = args[next++];
  }
  f.given = true;
  KIVO_CHECK(set(f, name, value));
  return true;
}

Status FlagSet::set(Flag& f, std::string_view name, const std::optional<std::string>& value) {
  switch (f.kind) {
    case Kind::Bool:
      if (!value) {
        *f.b = true;
      } else if (!parseBool(*value, *f.b)) {
        *f.b = false;
        return failf("invalid boolean value " + quote(*value) + " for -" + std::string(name) +
                     ": parse error");
      }
      return {};
    case Kind::String:
      if (!value) break;
      *f.s = *value;
      return {};
    case Kind::Float:
      if (!value) break;
      if (std::string why; !parseFloat(*value, *f.f, why)) {
        return failf("invalid value " + quote(*value) + " for flag -" + std::string(name) + ": " +
                     why);
      }
      return {};
  }
  // Only a boolean flag goes without an argument (parse takes the next word for the others).
  return failf("flag needs an argument: -" + std::string(name));
}

// Sorts the words first, because parse stops at the first one that is not a flag. `8 --style
// squash --yes` becomes the flags `--style squash --yes` and the word `8`. The flags have to be
// defined by now, since the set is asked which of them take a value.
Status parseFlags(FlagSet& set, const std::vector<std::string>& args) {
  std::vector<std::string> flags, positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    flags.push_back(a);
    std::string_view name(a);
    name.remove_prefix(a[1] == '-' ? 2 : 1);
    // Has to agree with parseOne on which flags take the next word; otherwise a value would be
    // filed as a positional word, or the reverse. has is asked as well because isBoolFlag is also
    // false for an unknown name.
    bool ownsNext = !name.empty() && name[0] != '-' && name[0] != '=' &&
                    name.find('=') == std::string_view::npos && set.has(name) &&
                    !set.isBoolFlag(name);
    if (ownsNext && i + 1 < args.size()) flags.push_back(args[++i]);
  }
  KIVO_CHECK(set.parse(flags));
  if (positional.empty()) return {};
  // The leading -- keeps a word such as "-x", typed after the user's own --, from being read as a
  // flag. This second parse drops it and stores the rest as the arguments left over.
  positional.insert(positional.begin(), "--");
  return set.parse(positional);
}

Result<RepoRef> splitRepoFlag(std::string_view v) {
  if (v.empty()) return RepoRef{};
  size_t slash = v.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == v.size()) {
    return failUsage(kErrNoRepoFlag);
  }
  return RepoRef{std::string(v.substr(0, slash)), std::string(v.substr(slash + 1))};
}

Result<int64_t> parseNumber(std::string_view s) {
  auto bad = [&] { return failUsage("無效的編號 " + quote(s)); };
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || neg) return bad();
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad();
    int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The largest value,
    // 9223372036854775807, still passes: at its last digit 7 the limit is 922337203685477580,
    // equal to n. With 8 as the last digit the limit is one lower and the number is refused.
    if (n > (INT64_MAX - d) / 10) return bad();
    n = n * 10 + d;
  }
  if (n <= 0) return bad();
  return n;
}

Status noArguments(const Env& env, const std::vector<std::string>& args, std::string_view words) {
  if (args.size() == 1 && isHelpFlag(args.front())) {
    FlagSet set("kivo " + std::string(words), env);
    return set.parse(args);
  }
  if (!args.empty()) return failUsage(std::string(words) + " 不接受參數");
  return {};
}

Status requireYes(bool yes, std::string_view what) {
  if (yes) return {};
  return failUsage(std::string(what) +
                   " 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）");
}

namespace {

// The repository the current directory's git origin names on the server, as `git remote get-url
// origin` gives the origin (worktrees, GIT_DIR and url.*.insteadOf as git reads them); else why
// not, as a line for people.
struct RepoFromCheckout {
  // Either repo is set and why is empty, or repo is absent and why holds the reason.
  std::optional<RepoRef> repo;
  std::string why;
};
RepoFromCheckout originRepository(const Env& env) {
  const char* path = std::getenv("PATH");
  Result<std::string> git = process::lookPath("git", path ? path : "");
  if (!git) return {std::nullopt, "找不到 git，無法從目前目錄的 origin 得知倉庫"};
  StringWriter out, discarded;
  Result<int> status =
      process::runForStatus({.program = *git,
                             .args = {"git", "remote", "get-url", "origin"},
                             .env = process::environment({"KIVO_TOKEN"}, {"GIT_TERMINAL_PROMPT=0"}),
                             .dir = ".",
                             .stderrTo = &discarded,
                             .stdoutTo = &out});
  std::string_view origin = trimSpace(out.str());
  if (!status || *status != 0 || origin.empty())
    return {std::nullopt, "目前目錄沒有 git 遠端 origin"};
  if (std::optional<gitremote::OwnerRepo> found =
          gitremote::repositoryOn(origin, env.globals.url)) {
    return {RepoRef{std::move(found->owner), std::move(found->repo)}, ""};
  }
  return {std::nullopt, "目前目錄的 git 遠端 origin（" + gitremote::parse(origin).shown +
                            "）不是 " + gitea::hostOf(env.globals.url) + " 上的倉庫"};
}

}  // namespace

Result<RepoRef> requireRepo(const Env& env, std::string_view flagValue, std::string_view words) {
  // A malformed --repo ends here with its own error. An empty one gives a RepoRef with an empty
  // owner, and only then is the checkout consulted, so a typo does not fall back to another
  // repository.
  RepoRef ref = KIVO_TRY(splitRepoFlag(flagValue));
  if (!ref.owner.empty()) return ref;
  RepoFromCheckout checkout = originRepository(env);
  if (checkout.repo) return std::move(*checkout.repo);
  return fail(Error::usage(std::string(words) + " 需要 --repo owner/repo").withNote(checkout.why));
}

Result<int64_t> exactlyOneNumber(const std::vector<std::string>& positional,
                                 std::string_view words) {
  if (positional.size() != 1) return failUsage(std::string(words) + " 需要恰好一個編號");
  return parseNumber(positional.front());
}

Result<std::string> listState(std::string_view flagValue, std::string_view words) {
  // Gitea reads every other word as "open" ("Closed" and "merged" among them) and says nothing,
  // so a typo would list the open items.
  std::string state = toLowerAscii(flagValue);
  if (state == "open" || state == "closed" || state == "all") return state;
  return failUsage(std::string(words) + " 的 --state 需為 open|closed|all（得到 " +
                   quote(flagValue) + "）");
}

Status takeBodyFile(const FlagSet& set, std::string_view path, bool textAfter, std::string& body) {
  if (!set.isSet("body-file")) return {};
  if (set.isSet("body")) return failUsage("--body 與 --body-file 不能併用");
  if (textAfter) return failUsage("--body-file 不能與位置參數的內容併用");
  if (path.empty()) return failUsage("--body-file 需要路徑（- 為標準輸入）");
  // As long as an answer may be (the client's bound): a body kivo sends is one it could read.
  constexpr size_t maxBodyBytes = size_t{64} << 20;
  // Collects the outcome of both sources, so a failed read of either gets the same prefix below.
  // Both are given the bound of 64 << 20, or 67108864, bytes.
  Result<std::string> text;
  if (path == "-") {
    text = readAll(0, "/dev/stdin", maxBodyBytes);
  } else {
    // A FIFO (a shell's <(…)) and /dev/stdin are read as files are.
    std::string file(path);
    Result<std::optional<std::string>> read =
        readFileIfExists(file, SpecialFiles::Read, maxBodyBytes);
    if (!read) {
      text = fail(std::move(read).error());
    } else if (std::optional<std::string>& found = *read; !found) {
      text = failPlain("open " + file + ": " + std::strerror(ENOENT));
    } else {
      text = std::move(*found);
    }
  }
  if (!text) return fail(Error::wrap("讀取 --body-file 失敗：", std::move(text).error()));
  // Checked before body is assigned, so a refused file leaves the caller's text as it was.
  if (!validUtF8(*text)) return failPlain("--body-file " + quote(path) + " 不是 UTF-8 文字");
  body = std::move(*text);
  return {};
}

// Trims each piece and drops the empty ones, keeping order and duplicates: "a, ,b,a" gives a, b,
// a.
std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> out;
  if (trimSpace(text).empty()) return out;
  for (const std::string& piece : split(text, ",")) {
    std::string_view t = trimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Words after the number win over flag, which then goes unused: {"8", "looks", "good"} gives
// "looks good". With the number alone, flag is returned trimmed; for approve it may hold the text
// takeBodyFile read.
std::string textAfterNumber(const std::vector<std::string>& positional, std::string_view flag) {
  if (positional.size() < 2) return std::string(trimSpace(flag));
  std::vector<std::string> rest(positional.begin() + 1, positional.end());
  return std::string(trimSpace(join(rest, " ")));
}

}  // namespace kivo::cli
