// What the login-editor fuzz targets share: the logins they edit, the check
// that every line an edit does not touch survives byte for byte and in order,
// and the comparison of listed logins with what token resolution reads.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "fuzz_check.hpp"
#include "gitea/auth.hpp"
#include "gitea/login_file.hpp"
#include "gitea/yaml_reader.hpp"
#include "own_comments.hpp"

namespace kivo::fuzz {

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
  return "{" + quote(e.name) + " " + quote(e.url) + " " + quote(e.token) + " " + quote(e.user) +
         (e.isDefault ? " default}" : "}");
}
inline std::string show(const std::vector<LoginEntry>& list) {
  std::string out;
  for (const LoginEntry& e : list) out += "\n  " + show(e);
  return out;
}

// Marks the lines [from, to] that hold the bytes [begin, end) of text.
inline void markLines(std::string_view text, size_t begin, size_t end, std::vector<bool>& mark) {
  const int from = gitea::lineNumberAt(text, begin);
  const int to = gitea::lineNumberAt(text, std::max(begin, end == 0 ? 0 : end - 1));
  for (int l = from; l <= to; ++l) {
    if (static_cast<size_t>(l) <= mark.size()) mark[static_cast<size_t>(l - 1)] = true;
  }
}

inline std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> out = split(text, "\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// What one edit may change in the file it was given: the lines of the
// edited item, the default entries of every item (the dash line of an empty
// one), the logins key's line (or that of a document written as null or {}).
struct Touch {
  ptrdiff_t target = -1;  // index of the edited item
  bool everyDefault = false;
  bool loginsKey = false;
};

// Every line of `before` that the edit may not touch is in `after`, in the
// same order and unchanged; final blank lines included.
inline void checkUntouchedLinesSurvive(std::string_view before, const gitea::TeaFile& file,
                                       std::string_view after, const Touch& t,
                                       std::string_view what) {
  const std::vector<std::string> a = linesOf(before), b = linesOf(after);
  std::vector<bool> touchable(a.size(), false);
  for (size_t k = 0; k < file.items.size(); ++k) {
    const gitea::YamlNode& n = *file.items[k].node;
    if (static_cast<ptrdiff_t>(k) == t.target) {
      markLines(before, n.lead, std::max(n.end, n.lead + 1), touchable);
      markOwnComments(before, n.lead, std::max(n.end, n.lead + 1), touchable);
    }
    if (t.everyDefault) {
      // An empty item gets its first field on its dash's line.
      if (n.kind == gitea::YamlNode::Null) markLines(before, n.lead, n.end, touchable);
      if (const gitea::YamlEntry* e = n.find("default")) {
        markLines(before, e->key.begin, std::max(e->colon, e->value.end), touchable);
      }
    }
  }
  if (t.loginsKey && file.logins != nullptr) {
    // A list written as null ("~", "null"), on the key's line or below it, gives way to the
    // new item.
    const gitea::YamlEntry& l = *file.logins;
    size_t end = l.value.kind == gitea::YamlNode::Null ? std::max(l.colon, l.value.end) : l.colon;
    markLines(before, l.key.begin, end, touchable);
  }
  // A document written as null ("~") gives way to the logins.
  const gitea::YamlNode& root = file.doc.root;
  if (t.loginsKey && file.logins == nullptr &&
      (root.kind == gitea::YamlNode::Null || root.style == '{') && root.begin < root.end) {
    markLines(before, root.begin, root.end, touchable);
  }
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (touchable[i]) continue;
    while (j < b.size() && b[j] != a[i]) ++j;
    FUZZ_CHECK(j < b.size(), std::string(what) + ": line " + std::to_string(i + 1) + " " +
                                 quote(a[i]) + " was lost from " + quote(before) + " giving " +
                                 quote(after));
    ++j;
  }
}

// The file as the editor reads it; the fuzz input may be anything. The
// editor takes no file with a line that ends in a lone "\r" (one at the very
// end gets the final "\n" every edited file ends in), nor in NEL, LS or PS.
inline std::optional<gitea::TeaFile> readFile(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\r' && text[i + 1] != '\n') return std::nullopt;
  }
  for (std::string_view end : {"\u0085", "\u2028", "\u2029"}) {
    if (text.find(end) != std::string_view::npos) return std::nullopt;
  }
  auto f = gitea::readTeaFile(text);
  if (!f) return std::nullopt;
  return std::move(*f);
}

// The login that token resolution picks among listed logins for a URL's host.
inline const LoginEntry* pick(const std::vector<LoginEntry>& logins, std::string_view site) {
  const std::string want = gitea::hostOf(site);
  const LoginEntry* first = nullptr;
  if (want.empty()) return nullptr;
  for (const LoginEntry& l : logins) {
    if (gitea::hostOf(l.url) != want) continue;
    if (l.isDefault) return &l;
    if (first == nullptr) first = &l;
  }
  return first;
}

// The same edit again gives the same text.
inline bool sameAgain(const std::string& once, const std::string& twice) { return once == twice; }

// Token resolution over the edited file agrees with the editor's listing of
// it: both read the same login, with the same token.
inline void checkResolutionAgrees(std::string_view data, std::string_view what) {
  auto all = gitea::readLogins(data);
  if (!all) {
    auto read = gitea::loginForHost(data, "https://gitea.example.com");
    FUZZ_CHECK(!read && read.error().message() == all.error().message(),
               std::string(what) + ": the listing fails with " + all.error().message());
    return;
  }
  const std::vector<LoginEntry>& listed = *all;
  std::set<std::string> sites;
  for (size_t i = 0; i < listed.size() && i < kItemsTried; ++i) sites.insert(listed[i].url);
  for (const std::string& site : sites) {
    auto read = gitea::loginForHost(data, site);
    FUZZ_CHECK(read.has_value(), std::string(what) + ": " + read.error().message());
    const LoginEntry* want = pick(listed, site);
    const std::string wantText = want ? show(*want) : "none";
    const std::string got = "{" + quote(read->name) + " " + quote(read->url) + " " +
                            quote(read->token) + (read->isDefault ? " default}" : "}");
    if (want == nullptr) {
      FUZZ_CHECK(read->name.empty() && read->token.empty() && read->url.empty(),
                 std::string(what) + ": site " + quote(site) + " reader " + got + " editor none");
      continue;
    }
    FUZZ_CHECK(
        read->name == want->name && read->url == want->url && read->token == want->token &&
            read->isDefault == want->isDefault,
        std::string(what) + ": site " + quote(site) + " reader " + got + " editor " + wantText);
  }
}

}  // namespace kivo::fuzz
