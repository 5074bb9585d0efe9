// Subcommand flags (FlagSet, parseFlags) over an argument list, one argument
// per input line:
//  - a refusal is a usage error (or the help outcome) whose complaint and the
//    flag listing went to the set's output;
//  - the positional arguments are the input's arguments that are neither
//    flags nor their values, in their order;
//  - writing the parsed values back as "-name=value" flags, then "--" and the
//    positional arguments, parses to the same values and arguments, both
//    through parseFlags and through the set's own Parse.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "cli/flags.hpp"
#include "fuzz_check.hpp"

namespace {

using kivo::cli::FlagSet;

struct Parsed {
  kivo::StringWriter out;
  FlagSet set{"kivo fuzz", out};
  std::string* repo = set.string("repo", "", "owner/repo");
  std::string* title = set.string("title", "untitled", "title");
  bool* yes = set.boolean("yes", false, "confirm");
  bool* draft = set.boolean("draft", true, "draft");
  double* hours = set.float64("hours", 24, "hours");

  std::string show() const {
    return "repo " + kivo::quote(*repo) + " title " + kivo::quote(*title) +
           (*yes ? " yes" : " no") + (*draft ? " draft" : " ready") + " hours " +
           floatText(*hours) + " args " + kivo::fuzz::show(set.args());
  }
  bool sameAs(const Parsed& o) const {
    bool sameHours = std::isnan(*hours)
                         ? std::isnan(*o.hours)
                         : *hours == *o.hours && std::signbit(*hours) == std::signbit(*o.hours);
    return *repo == *o.repo && *title == *o.title && *yes == *o.yes && *draft == *o.draft &&
           sameHours && set.args() == o.set.args();
  }
  // The canonical form of the parsed values.
  std::vector<std::string> canonical() const {
    std::vector<std::string> args{"-repo=" + *repo,
                                  "-title=" + *title,
                                  std::string("-yes=") + (*yes ? "true" : "false"),
                                  std::string("--draft=") + (*draft ? "1" : "0"),
                                  "-hours=" + floatText(*hours),
                                  "--"};
    args.insert(args.end(), set.args().begin(), set.args().end());
    return args;
  }
  static std::string floatText(double v) {
    if (std::isnan(v)) return "NaN";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
};

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t i = 0;
  for (const std::string& w : whole) {
    if (i < part.size() && part[i] == w) ++i;
  }
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = kivo::fuzz::splitArgs(kivo::fuzz::asText(data, size));
  Parsed p;
  kivo::Status st = kivo::cli::parseFlags(p.set, args);
  if (!st) {
    const kivo::Error& e = st.error();
    if (e.isHelp()) {
      FUZZ_CHECK(p.out.str().starts_with("Usage of kivo fuzz:\n"), p.out.str());
      return 0;
    }
    FUZZ_CHECK(e.isUsage(), e.message());
    const std::string& msg = e.message();
    FUZZ_CHECK(msg.starts_with("bad flag syntax: ") ||
                   msg.starts_with("flag provided but not defined: -") ||
                   msg.starts_with("invalid boolean value \"") ||
                   msg.starts_with("flag needs an argument: -") ||
                   msg.starts_with("invalid value \""),
               msg);
    FUZZ_CHECK(p.out.str().starts_with(msg + "\nUsage of kivo fuzz:\n"), p.out.str());
    return 0;
  }
  FUZZ_CHECK(isSubsequence(p.set.args(), args), p.show() + " from " + kivo::fuzz::show(args));

  const std::vector<std::string> again = p.canonical();
  Parsed viaParseFlags;
  kivo::Status s1 = kivo::cli::parseFlags(viaParseFlags.set, again);
  FUZZ_CHECK(s1 && viaParseFlags.sameAs(p), (s1 ? viaParseFlags.show() : s1.error().message()) +
                                                "\nfirst: " + p.show() + "\nfrom " +
                                                kivo::fuzz::show(again));
  Parsed viaParse;
  kivo::Status s2 = viaParse.set.parse(again);
  FUZZ_CHECK(s2 && viaParse.sameAs(p),
             (s2 ? viaParse.show() : s2.error().message()) + "\nfirst: " + p.show());
  return 0;
}
