// What the login-editor fuzz targets share: the logins they edit, the check
// that every line an edit does not touch survives byte for byte and in order,
// and the comparison of listed logins.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "fuzz_check.hpp"
#include "gitea/auth.hpp"
#include "gitea/config.hpp"

namespace kivo::fuzz {

using gitea::configDoc;
using gitea::LoginEntry;

// At most this many of a file's items are edited per input.
inline constexpr size_t kItemsTried = 4;

// Values for the fields an edit writes: plain ones, ones that need quotes, and
// ones that need escapes inside the quotes.
struct Values {
  const char* url;
  const char* token;
  const char* user;
};
inline constexpr Values kValues[] = {
    {"https://gitea.example.com", "0123456789abcdef", "alice"},
    {"http://localhost:3000/sub path", "tok with spaces", ""},
    {"gitea.example.com:3000", "t\\ok\"en", "名字\t"},
};
// Names of logins that files rarely hold already.
inline constexpr const char* kNewNames[] = {"fuzz", "new login", "-x", "a: b"};

inline std::string show(const LoginEntry& e) {
  return "{" + Quote(e.Name) + " " + Quote(e.URL) + " " + Quote(e.Token) + " " + Quote(e.User) +
         (e.Default ? " default}" : "}");
}
inline std::string show(const std::vector<LoginEntry>& list) {
  std::string out;
  for (const LoginEntry& e : list) out += "\n  " + show(e);
  return out;
}

// The key of a line as the editor reads it: the text before the first ":",
// trimmed, after one leading "-" for an item's first line; empty without ":".
inline std::string_view keyOf(std::string_view line, bool firstOfItem) {
  std::string_view t = TrimSpace(line);
  if (firstOfItem && t.starts_with('-')) t = TrimSpace(t.substr(1));
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return {};
  return TrimSpace(t.substr(0, colon));
}

// What one edit may change in the file it was given.
struct Touch {
  std::set<std::string, std::less<>> everyItemKeys;  // field lines of every item
  ptrdiff_t target = -1;                             // index of the edited item
  std::set<std::string, std::less<>> targetKeys;     // field lines of that item
  bool removeTarget = false;                         // all lines of that item go
  std::vector<std::string> added;                    // other lines it may add
};

// Every line of `before` that the edit may not touch is in `after`, in the
// same order and unchanged; every other line of `after` is one the edit may
// write.
inline void checkUntouchedLinesSurvive(const configDoc& before, std::string_view after,
                                       const Touch& t, std::string_view what) {
  std::vector<bool> touchable(before.lines.size(), false);
  for (size_t k = 0; k < before.items.size(); ++k) {
    const gitea::loginItemSpan& span = before.items[k];
    const bool target = static_cast<ptrdiff_t>(k) == t.target;
    for (size_t i = span.start; i < span.end; ++i) {
      std::string_view key = keyOf(before.lines[i], i == span.start);
      if ((target && (t.removeTarget || t.targetKeys.contains(key))) ||
          t.everyItemKeys.contains(key)) {
        touchable[i] = true;
      }
    }
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < before.lines.size(); ++i) {
    if (!touchable[i]) kept.push_back(before.lines[i]);
  }
  const std::vector<std::string> out = gitea::splitLines(after);
  size_t j = 0;
  for (const std::string& line : out) {
    if (j < kept.size() && line == kept[j]) {
      ++j;
      continue;
    }
    std::string_view key = keyOf(line, TrimSpace(line).starts_with('-'));
    bool written = t.everyItemKeys.contains(key) || t.targetKeys.contains(key);
    for (const std::string& a : t.added) written = written || a == line;
    FUZZ_CHECK(written, std::string(what) + ": line " + Quote(line) + " is new in " + Quote(after));
  }
  // Blank lines that end up last may go with their line breaks: joinLines
  // puts one "\n" after the last line, and a blank last line already ends in
  // one, so each join inside an edit drops one.
  while (j < kept.size() && kept[j].empty() &&
         std::all_of(kept.begin() + static_cast<ptrdiff_t>(j), kept.end(),
                     [](const std::string& l) { return l.empty(); })) {
    ++j;
  }
  FUZZ_CHECK(j == kept.size(), std::string(what) + ": line " + Quote(kept[j]) + " was lost from " +
                                   Quote(gitea::joinLines(before.lines)) + " giving " +
                                   Quote(after));
}

// The login that token resolution picks among listed logins for a URL's host.
inline const LoginEntry* pick(const std::vector<LoginEntry>& logins, std::string_view site) {
  const std::string want = gitea::HostOf(site);
  const LoginEntry* first = nullptr;
  if (want.empty()) return nullptr;
  for (const LoginEntry& l : logins) {
    if (gitea::HostOf(l.URL) != want) continue;
    if (l.Default) return &l;
    if (first == nullptr) first = &l;
  }
  return first;
}

// The same edit again gives the same text, but for final blank lines that go
// (see checkUntouchedLinesSurvive).
inline bool sameAgain(const std::string& once, const std::string& twice) {
  std::string_view a = once, b = twice;
  while (a.ends_with("\n\n")) a.remove_suffix(1);
  while (b.ends_with("\n\n")) b.remove_suffix(1);
  return a == b && once.size() >= twice.size();
}

// Token resolution over the edited file agrees with the editor's listing of
// it: both read the same login, with the same token.
inline void checkResolutionAgrees(std::string_view data, std::string_view what) {
  const std::vector<LoginEntry> listed = gitea::ListLogins(data);
  std::set<std::string> sites;
  for (size_t i = 0; i < listed.size() && i < kItemsTried; ++i) sites.insert(listed[i].URL);
  for (const std::string& site : sites) {
    auto read = gitea::parseTeaConfig(data, site);
    if (!read) continue;  // lines the editor passes over and the reader refuses
    const LoginEntry* want = pick(listed, site);
    const std::string wantText = want ? show(*want) : "none";
    const std::string got = "{" + Quote(read->Name) + " " + Quote(read->URL) + " " +
                            Quote(read->Token) + (read->Default ? " default}" : "}");
    if (want == nullptr) {
      FUZZ_CHECK(read->Name.empty() && read->Token.empty() && read->URL.empty(),
                 std::string(what) + ": site " + Quote(site) + " reader " + got + " editor none");
      continue;
    }
    FUZZ_CHECK(
        read->Name == want->Name && read->URL == want->URL && read->Token == want->Token &&
            read->Default == want->Default,
        std::string(what) + ": site " + Quote(site) + " reader " + got + " editor " + wantText);
  }
}

}  // namespace kivo::fuzz
