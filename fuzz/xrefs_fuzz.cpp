// Reference extraction and resolution (iterXrefs, resolveXrefTargets):
//  - iterXrefs gives what the plain form of its rule gives (after a rejected
//    match, search again one byte further on), which it computes faster;
//  - every pair is a well-formed reference found in the text, in order, at a
//    word start, with all its digits;
//  - resolving the lines of a text one by one finds what resolving the whole
//    text finds; targets are distinct and point into the user's
//    organisations; the repository lookup is asked at most once, and only for
//    a bare "repo#N".
#include <re2/re2.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "fuzz_check.hpp"
#include "workflow/xrefs.hpp"

namespace {

using kivo::workflow::iterXrefs;
using kivo::workflow::OrgSet;
using kivo::workflow::XrefTarget;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const re2::RE2& pattern() {
  static const re2::RE2 re(R"(([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)?)?#(\d+))");
  return re;
}

bool wordBoundaryBefore(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  char32_t r = kivo::decodeLastRune(text, pos).rune;
  return !(kivo::workflow::isWordChar(r) || r == '/' || r == '#');
}

// The rule step by step, quadratic on purpose.
Pairs plainRule(std::string_view text) {
  Pairs out;
  size_t p = 0;
  while (p <= text.size()) {
    re2::StringPiece m;
    if (!pattern().Match(re2::StringPiece(text.data(), text.size()), p, text.size(),
                         re2::RE2::UNANCHORED, &m, 1)) {
      break;
    }
    size_t s = static_cast<size_t>(m.data() - text.data());
    if (!wordBoundaryBefore(text, s)) {
      p = s + 1;
      continue;
    }
    std::string_view whole(m.data(), m.size());
    size_t hash = whole.find('#');
    out.emplace_back(std::string(whole.substr(0, hash)), std::string(whole.substr(hash + 1)));
    p = s + m.size();
  }
  return out;
}

std::string show(const Pairs& pairs) {
  std::string out;
  for (const auto& [prefix, digits] : pairs) out += " (" + prefix + ", " + digits + ")";
  return out;
}

bool prefixChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

void checkPairs(std::string_view text, const Pairs& pairs) {
  size_t from = 0;
  for (const auto& [prefix, digits] : pairs) {
    const std::string ref = prefix + "#" + digits;
    FUZZ_CHECK(!digits.empty(), ref);
    for (char c : digits) FUZZ_CHECK(c >= '0' && c <= '9', ref);
    size_t slashes = 0;
    for (char c : prefix) {
      if (c == '/') {
        ++slashes;
      } else {
        FUZZ_CHECK(prefixChar(c), ref);
      }
    }
    FUZZ_CHECK(slashes <= 1, ref);
    if (slashes == 1) FUZZ_CHECK(prefix.front() != '/' && prefix.back() != '/', ref);
    // The first place after the previous reference where ref stands at a
    // word start with all its digits.
    auto whole = [&](size_t at) {
      size_t end = at + ref.size();
      return wordBoundaryBefore(text, at) &&
             (end == text.size() || text[end] < '0' || text[end] > '9');
    };
    size_t at = text.find(ref, from);
    while (at != std::string_view::npos && !whole(at)) at = text.find(ref, at + 1);
    FUZZ_CHECK(at != std::string_view::npos, ref + " not found in order in " + kivo::quote(text));
    from = at + ref.size();
  }
}

struct Lookup {
  int calls = 0;
  bool fail = false;
  kivo::Result<std::vector<std::string>> operator()(const std::string& org) {
    ++calls;
    FUZZ_CHECK(org == "acme", org);
    if (fail) return kivo::failPlain("lookup failed");
    return std::vector<std::string>{"api", "web", "-", "a.b"};
  }
};

std::string show(const std::vector<XrefTarget>& targets) {
  std::string out;
  for (const auto& t : targets) {
    out += " " + t.owner + "/" + t.repo + "#" + std::to_string(t.number);
  }
  return out;
}

void checkResolve(const std::string& text, const Pairs& pairs) {
  const OrgSet myOrgs{"acme", "other", "a-b"};
  Lookup whole;
  auto targets = kivo::workflow::resolveXrefTargets("acme", "api", {text}, myOrgs,
                                                    [&](const std::string& o) { return whole(o); });
  FUZZ_CHECK(targets.has_value(), targets.error().message());
  FUZZ_CHECK(whole.calls <= 1, std::to_string(whole.calls));

  bool needsLookup = false;
  for (const auto& [prefix, digits] : pairs) {
    bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (!prefix.empty() && prefix.find('/') == std::string::npos && !zero) needsLookup = true;
  }
  // Twenty-digit numbers are dropped before the lookup is considered, so a
  // text can need no lookup even where this estimate says it does.
  if (!needsLookup) FUZZ_CHECK(whole.calls == 0, kivo::quote(text));

  std::set<XrefTarget> seen;
  for (const XrefTarget& t : *targets) {
    FUZZ_CHECK(seen.insert(t).second, "repeated" + show(*targets));
    FUZZ_CHECK(t.number >= 1, show(*targets));
    FUZZ_CHECK(myOrgs.contains(t.owner), show(*targets));
    FUZZ_CHECK(!t.repo.empty(), show(*targets));
  }

  Lookup byLine;
  std::vector<std::string> lines = kivo::split(text, "\n");
  auto split = kivo::workflow::resolveXrefTargets("acme", "api", lines, myOrgs,
                                                  [&](const std::string& o) { return byLine(o); });
  FUZZ_CHECK(split.has_value() && *split == *targets,
             "whole:" + show(*targets) + " lines:" + (split ? show(*split) : ""));
  FUZZ_CHECK(byLine.calls == whole.calls, kivo::quote(text));

  Lookup failing{.fail = true};
  auto failed = kivo::workflow::resolveXrefTargets(
      "acme", "api", {text}, myOrgs, [&](const std::string& o) { return failing(o); });
  FUZZ_CHECK(failed.has_value() == (whole.calls == 0), kivo::quote(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const Pairs pairs = iterXrefs(text);
  checkPairs(text, pairs);
  if (text.size() <= 2048) {
    const Pairs plain = plainRule(text);
    FUZZ_CHECK(pairs == plain,
               kivo::quote(text) + "\n fast:" + show(pairs) + "\nplain:" + show(plain));
  }
  checkResolve(text, pairs);
  return 0;
}
