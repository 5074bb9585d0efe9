// Subcommand flags: a flag set with the rules and messages of Go's flag
// package, and the argument rules the handlers share (parseFlags,
// splitRepoFlag, parseNumber, requireYes, requireRepo, --body-file, …).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "cli/cli.hpp"

namespace kivo::cli {

// A named set of flags, parsed like Go's flag.FlagSet with ContinueOnError.
// Values live in the set; the definers return stable pointers to them.
class FlagSet {
 public:
  FlagSet(std::string name, Writer& output) : name_(std::move(name)), out_(&output) {}
  // The flag set of a command's handler: its messages go to env.Err, and -h prints env.Help
  // (the help of the command path being run) with the flags in it, when there is one.
  FlagSet(std::string name, const Env& env)
      : name_(std::move(name)), out_(&env.err), page_(env.help) {}

  std::string* string(std::string name, std::string def, std::string help);
  bool* boolean(std::string name, bool def, std::string help);
  double* float64(std::string name, double def, std::string help);

  // Parses like flag.FlagSet.Parse: stops at the first non-flag argument or
  // after "--". On failure writes the complaint, a newline and the listing
  // to the output and returns a usage error with the complaint as message;
  // -h / -help / --help (when not defined) writes the help page (or, without
  // one, the listing) and returns Error::Help().
  Status parse(const std::vector<std::string>& args);
  // Arguments left after parsing.
  const std::vector<std::string>& args() const { return args_; }
  const std::string& name() const { return name_; }
  // True when the flag exists and takes no separate value (booleans).
  bool isBoolFlag(std::string_view name) const;
  bool has(std::string_view name) const;
  // True when the arguments parsed so far set the flag (to whatever value, its default too).
  bool isSet(std::string_view name) const;
  // "Usage of <name>:" followed by every flag in name order:
  //   "  -name type" (type omitted for booleans), then "    \t" + help, with
  //   " (default \"x\")" for non-empty text defaults or " (default v)" for
  //   other non-zero defaults.
  void printDefaults();
  // The flags of the listing, without its heading line.
  std::string flagLines() const;

 private:
  enum class Kind { String, Bool, Float };
  struct Flag {
    Kind kind;
    std::string help;
    std::string defText;  // default as text, for the listing
    bool given = false;   // set by an argument
    std::unique_ptr<std::string> s;
    std::unique_ptr<bool> b;
    std::unique_ptr<double> f;
  };
  Flag& define(std::string name, Kind kind, std::string help);
  // The flag at args[next] with its value; moves next past what it took. False when args[next]
  // is no flag (or is "--", which it takes): the flags end there.
  Result<bool> parseOne(const std::vector<std::string>& args, size_t& next);
  // A boolean without a value becomes true; every other kind has its value here.
  Status set(Flag& f, std::string_view name, const std::optional<std::string>& value);
  std::unexpected<Error> failf(std::string complaint);

  std::string name_;
  Writer* out_;
  const HelpPage* page_ = nullptr;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> args_;
};

// Parses flags and positional arguments in any order: "--" ends flags, a
// non-boolean flag without inline value takes the next argument whatever it
// looks like, everything else that is not a flag is positional. Afterwards
// set.Args() is exactly the positional arguments.
Status parseFlags(FlagSet& set, const std::vector<std::string>& args);

struct RepoRef {
  std::string owner;
  std::string repo;
};
// Empty text: empty owner and repo (not given). Otherwise "owner/repo" split
// at the first "/" (the repo keeps further slashes) or the usage error
// "--repo 需為 owner/repo 形式".
Result<RepoRef> splitRepoFlag(std::string_view v);
extern const char* const kErrNoRepoFlag;  // "--repo 需為 owner/repo 形式"

// A decimal int64 greater than zero (optional sign, digits only), or the
// usage error "無效的編號 %q".
Result<int64_t> parseNumber(std::string_view s);

// For a command that takes no arguments: -h, -help or --help alone prints its help (through an
// empty flag set named "kivo <words>") and gives the help outcome; any other argument is the
// usage error "<words> 不接受參數".
Status noArguments(const Env& env, const std::vector<std::string>& args, std::string_view words);

// Usage error "<what> 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）"
// unless yes is set.
Status requireYes(bool yes, std::string_view what);

// The help of the flags many commands have.
inline constexpr const char* kRepoFlagHelp =
    "倉庫（owner/repo；未給時取自所在 git 工作樹的 origin）";
inline constexpr const char* kYesFlagHelp = "確認寫入";
inline constexpr const char* kBodyFileFlagHelp =
    "自檔案讀取 --body 的內容（路徑；- 為標準輸入；UTF-8 文字，至多 64 MiB）";

// --body-file of a set that also has --body: the text of the file it names ("-": standard
// input) replaces `body`, checked as UTF-8 and at most as long as an answer may be (64 MiB).
// Nothing happens without --body-file. Usage errors: with --body ("--body 與 --body-file
// 不能併用"), with text after the number when `textAfter` says there is some ("--body-file
// 不能與位置參數的 內容併用"), with an empty path. A file that cannot be read, or that is not
// UTF-8, fails plainly.
Status takeBodyFile(const FlagSet& set, std::string_view path, bool textAfter, std::string& body);

// --repo through splitRepoFlag; without a value, the repository the current directory's git
// origin names on the server (gitremote::repositoryOn with the --url in use); without that, the
// usage error "<words> 需要 --repo owner/repo" with a note saying why the origin named none.
Result<RepoRef> requireRepo(const Env& env, std::string_view flagValue, std::string_view words);
// The one positional number, or "<words> 需要恰好一個編號" / the parseNumber error.
Result<int64_t> exactlyOneNumber(const std::vector<std::string>& positional,
                                 std::string_view words);
// The --state of a listing: open, closed or all in any letter case, given back in lower case;
// anything else is the usage error "<words> 的 --state 需為 open|closed|all（得到 %q）".
Result<std::string> listState(std::string_view flagValue, std::string_view words);
// A comma-separated list: pieces trimmed, empty ones dropped; a blank text gives none.
std::vector<std::string> splitCommaList(std::string_view text);
// Free text given after the number: the positional arguments after the
// first joined with single spaces when there are any, else the flag's value;
// trimmed either way.
std::string textAfterNumber(const std::vector<std::string>& positional, std::string_view flag);

}  // namespace kivo::cli
