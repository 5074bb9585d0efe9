// The frame's global options (parseGlobals before the command word,
// extractGlobals after it) over an argument list, one argument per line:
//  - refusals are usage errors with the frame's messages;
//  - parseGlobals returns the arguments from the command word on, unchanged;
//    the options it consumed give the same settings through extractGlobals,
//    which leaves nothing of them;
//  - extractGlobals keeps the other arguments in order, and taking the
//    options out of its result a second time changes nothing;
//  - the settings stay usable: a non-blank URL, a positive timeout.
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "fuzz_check.hpp"

namespace {

using kivo::cli::Args;
using kivo::cli::Globals;
using Reserved = std::set<std::string, std::less<>>;

std::string show(const Globals& g) {
  return "url " + kivo::quote(g.url) + " token " + kivo::quote(g.token) + " config " +
         kivo::quote(g.configPath) + " output " + std::to_string(static_cast<int>(g.output)) +
         " timeout " + std::to_string(g.timeout.count()) + " jobs " + std::to_string(g.jobs);
}

bool same(const Globals& a, const Globals& b) {
  return a.url == b.url && a.token == b.token && a.configPath == b.configPath &&
         a.output == b.output && a.timeout == b.timeout && a.jobs == b.jobs;
}

void checkUsable(const Globals& g) {
  FUZZ_CHECK(!kivo::trimSpace(g.url).empty(), show(g));
  FUZZ_CHECK(g.configPath.empty() || !kivo::trimSpace(g.configPath).empty(), show(g));
  FUZZ_CHECK(g.timeout.count() > 0, show(g));
  FUZZ_CHECK(g.jobs == 0 || (g.jobs >= 1 && g.jobs <= 64), show(g));  // 0: not given
}

void checkRefusal(const kivo::Error& e) {
  FUZZ_CHECK(e.isUsage(), e.message());
  const std::string& m = e.message();
  FUZZ_CHECK(m.starts_with("unknown global option \"") || m.starts_with("global option \"") ||
                 m == "--url must not be empty" || m == "--config must not be empty" ||
                 m.starts_with("invalid --timeout \"") || m.starts_with("invalid --jobs \"") ||
                 m.starts_with("invalid output format \""),
             m);
}

bool isSubsequence(const Args& part, const Args& whole) {
  size_t i = 0;
  for (const std::string& w : whole) {
    if (i < part.size() && part[i] == w) ++i;
  }
  return i == part.size();
}

void checkParse(const Args& args) {
  Globals g = kivo::cli::defaultGlobals();
  auto rest = kivo::cli::parseGlobals(g, args);
  if (!rest) return checkRefusal(rest.error());
  checkUsable(g);
  FUZZ_CHECK(rest->size() <= args.size(), kivo::fuzz::show(*rest));
  const size_t used = args.size() - rest->size();
  FUZZ_CHECK(Args(args.begin() + static_cast<std::ptrdiff_t>(used), args.end()) == *rest,
             kivo::fuzz::show(*rest) + " from " + kivo::fuzz::show(args));
  if (!rest->empty() && (used == 0 || args[used - 1] != "--")) {
    const std::string& word = rest->front();
    std::string_view name = std::string_view(word).substr(0, word.find('='));
    FUZZ_CHECK(!word.starts_with('-') || word == "-" || name == "-h" || name == "-v" ||
                   name == "--help" || name == "--version",
               word);
  }
  Globals viaExtract = kivo::cli::defaultGlobals();
  const Args options(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(used));
  auto left = kivo::cli::extractGlobals(viaExtract, options, {});
  FUZZ_CHECK(left && left->empty() && same(viaExtract, g),
             (left ? kivo::fuzz::show(*left) + " " + show(viaExtract) : left.error().message()) +
                 "\nparseGlobals: " + show(g) + "\nfrom " + kivo::fuzz::show(options));
}

void checkExtract(const Args& args, const Reserved& reserved) {
  Globals g = kivo::cli::defaultGlobals();
  auto rest = kivo::cli::extractGlobals(g, args, reserved);
  if (!rest) return checkRefusal(rest.error());
  checkUsable(g);
  FUZZ_CHECK(isSubsequence(*rest, args),
             kivo::fuzz::show(*rest) + " from " + kivo::fuzz::show(args));
  for (const std::string& a : args) {
    if (a == "--") return;  // what follows "--" is kept whatever it is
  }
  Globals second = kivo::cli::defaultGlobals();
  auto again = kivo::cli::extractGlobals(second, *rest, reserved);
  FUZZ_CHECK(again && *again == *rest && same(second, kivo::cli::defaultGlobals()),
             (again ? kivo::fuzz::show(*again) + " " + show(second) : again.error().message()) +
                 "\nfirst: " + kivo::fuzz::show(*rest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Args args = kivo::fuzz::splitArgs(kivo::fuzz::asText(data, size));
  checkParse(args);
  checkExtract(args, {});
  checkExtract(args,
               kivo::cli::reservedFlags(*kivo::cli::findCommand(kivo::cli::commands(), "login")));
  return 0;
}
