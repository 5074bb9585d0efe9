// A second reading of login files for the differential checks of the tests
// and fuzz targets: yaml-cpp reads the file, tea's conversions turn its nodes
// into logins, and a generator writes realistic files (comments, other keys,
// nested lists, items at columns 0, 2 and 4, every scalar style, awkward
// names and tokens) that the edits are tried on. Used in tests only.
#pragma once

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "gitea/login_file.hpp"
#include "gitea/yaml_reader.hpp"
#include "own_comments.hpp"

namespace kivo::oracle {

using gitea::LoginEntry;

// The document, or nullopt when yaml-cpp does not accept the text.
inline std::optional<YAML::Node> load(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// A text field as tea's reader fills a Go string: a null is "", any other
// scalar its text.
inline std::string text(const YAML::Node& n) {
  if (!n.IsDefined() || n.IsNull()) return "";
  return n.Scalar();
}

// A Go bool as tea's reader fills it (and "true" quoted, as kivo reads it).
inline bool flag(const YAML::Node& n) {
  if (!n.IsDefined() || !n.IsScalar()) return false;
  const std::string& v = n.Scalar();
  const bool plain = n.Tag() == "?";
  if (plain && (v == "true" || v == "True" || v == "TRUE")) return true;
  if (!plain && v == "true") return true;
  for (const char* w : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    if (v == w) return true;
  }
  return false;
}

// The logins of a document; nullopt when it is not a login file tea reads
// (the top level or logins of the wrong kind, an item that is no mapping, a
// field kivo reads holding a collection).
inline std::optional<std::vector<LoginEntry>> logins(const YAML::Node& doc) {
  std::vector<LoginEntry> out;
  if (!doc.IsDefined() || doc.IsNull()) return out;
  if (!doc.IsMap()) return std::nullopt;
  const YAML::Node list = doc["logins"];
  if (!list.IsDefined() || list.IsNull()) return out;
  if (!list.IsSequence()) return std::nullopt;
  for (const YAML::Node& item : list) {
    LoginEntry e;
    if (item.IsNull()) {
      out.push_back(e);
      continue;
    }
    if (!item.IsMap()) return std::nullopt;
    for (const char* key : {"name", "url", "token", "user", "default"}) {
      const YAML::Node v = item[key];
      if (v.IsDefined() && !v.IsNull() && !v.IsScalar()) return std::nullopt;
    }
    e.name = text(item["name"]);
    e.url = text(item["url"]);
    e.token = text(item["token"]);
    e.user = text(item["user"]);
    e.isDefault = flag(item["default"]);
    out.push_back(e);
  }
  return out;
}

// A node's meaning as text: kinds, plain or not, scalars, keys in order;
// without the keys of `except` when the node is a mapping.
inline std::string canon(const YAML::Node& n, const std::vector<std::string>& except = {}) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
      return "~";
    case YAML::NodeType::Scalar:
      return (n.Tag() == "?" ? "p" : "q") + quote(n.Scalar());
    case YAML::NodeType::Sequence: {
      std::string out = "[";
      for (const YAML::Node& c : n) out += canon(c) + ",";
      return out + "]";
    }
    case YAML::NodeType::Map: {
      std::string out = "{";
      for (const auto& kv : n) {
        const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : canon(kv.first);
        if (std::find(except.begin(), except.end(), key) != except.end()) continue;
        out += canon(kv.first) + ":" + canon(kv.second) + ",";
      }
      return out + "}";
    }
    default:
      return "?";
  }
}

inline const std::vector<std::string> kLoginKeys = {"name", "url", "token", "user", "default"};

// The meaning of everything but the logins' own fields: the top level
// without logins, and each item without the fields kivo writes.
struct Rest {
  std::string top;
  std::vector<std::string> items;
  bool operator==(const Rest&) const = default;
};
inline Rest rest(const YAML::Node& doc) {
  Rest r;
  if (!doc.IsMap()) return r;
  r.top = canon(doc, {"logins"});
  const YAML::Node list = doc["logins"];
  if (list.IsSequence()) {
    for (const YAML::Node& item : list) {
      r.items.push_back(item.IsMap() ? canon(item, kLoginKeys) : canon(item));
    }
  }
  return r;
}

// ---- Generated files ----

// Values that need care: YAML types, indicators, comments, quotes, escapes.
inline const std::vector<std::string> kAwkward = {
    "null",  "~",    "yes",        "No",    "on",     "True",   "0x1F",
    "0o17",  "017",  "1:20",       "1_000", "1.5e3",  ".inf",   "2024-01-01",
    "prod:", "a: b", "tok # x",    "-x",    "? q",    "[a",     "{b",
    "&x",    "*y",   "!t",         "%p",    "@a",     "`b",     "'q",
    "\"d",   "a\\b", "tab\tx",     "nl\nx", "  lead", "trail ", "bob's laptop",
    "工作",  "ün",   "nb\u00a0sp", "",      "#c",     "|",      ">",
    ",",     "=",    "<<"};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }
  bool chance(int n) { return pick(n) == 0; }
  template <class T>
  const T& of(const std::vector<T>& v) {
    return v[static_cast<size_t>(pick(static_cast<int>(v.size()) - 1))];
  }

  // A name, URL, token or user to write.
  std::string value() {
    static const std::vector<std::string> plain = {"work",
                                                   "home",
                                                   "ci",
                                                   "Prod",
                                                   "w-1",
                                                   "https://h.example.com:3000",
                                                   "http://localhost/x",
                                                   "0123abcd",
                                                   "deadbeef",
                                                   "alice",
                                                   "a.b_c~d+e=f@g-h"};
    return chance(2) ? of(kAwkward) : of(plain);
  }

  // The file, and the names of its items in order.
  std::string file(std::vector<std::string>& names) {
    std::string out;
    if (chance(5)) out += "---\n";
    std::vector<std::string> top = {"version: 1\n",
                                    "# top comment\n",
                                    "\n",
                                    "prefs: {a: [1, 2], b: 'x'}\n",
                                    "other:\n  - a\n  - b: c\n",
                                    "note: >\n  folded\n  text\n"};
    std::shuffle(top.begin(), top.end(), rng_);
    for (int n = pick(2); n-- > 0;) out += top[static_cast<size_t>(n)];
    out += chance(2) ? "logins:\n" : "logins: # mine\n";
    const size_t dash = static_cast<size_t>(of(std::vector<int>{0, 2, 4}));
    std::vector<std::string> pool = {"work", "home", "a\"b", "my login", "bob's laptop", "工作",
                                     "w-1",  "x\\y", "null", "prod:",    "yes",          "0x1F"};
    std::shuffle(pool.begin(), pool.end(), rng_);
    const int items = 1 + pick(3);
    for (int k = 0; k < items; ++k) {
      names.push_back(pool[static_cast<size_t>(k)]);
      for (int n = pick(2); n-- > 0;) out += noise(dash);
      out += item(dash, names.back());
    }
    for (int n = pick(2); n-- > 0;) out += noise(dash);
    if (chance(2)) out += "preferences:\n  editor: vim\n  flags:\n  - name: not-a-login\n";
    if (chance(3)) out += "\n";
    return out;
  }

  // A scalar as one of YAML's styles would write it (never a block scalar).
  std::string scalar(const std::string& s) {
    std::string plain = gitea::yamlScalar(s);
    switch (pick(3)) {
      case 0:
        if (plain == s) return s;
        [[fallthrough]];
      case 1:
        if (s.find_first_of("\n\t\\") == std::string::npos && validUtF8(s)) {
          std::string q = "'";
          for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
          return q + "'";
        }
        [[fallthrough]];
      case 2:
        return doubleQuoted(s);
      default:
        return plain;
    }
  }

 private:
  std::string doubleQuoted(const std::string& s) {
    std::string q = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        q += '\\';
        q += static_cast<char>(c);
      } else if (c == '\t') {
        q += chance(1) ? "\\t" : "\\x09";
      } else if (c == '\n') {
        q += "\\n";
      } else if (c >= 0x80) {
        DecodedRune r = decodeRune(s, i);
        if (chance(1)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.rune));
          q += buf;
        } else {
          q += s.substr(i, r.size);
        }
        i += r.size - 1;
      } else {
        q += static_cast<char>(c);
      }
    }
    return q + "\"";
  }

  std::string comment() {
    return chance(2) ? " # " + of(std::vector<std::string>{"c", "main server", "a: b"}) : "";
  }

  std::string noise(size_t dash) {
    switch (pick(2)) {
      case 0:
        return "\n";
      case 1:
        return std::string(dash, ' ') + "# about the next one\n";
      default:
        return "# column zero\n";
    }
  }

  // One item: "- " then its fields in random order, each at the item's key column.
  std::string item(size_t dash, const std::string& name) {
    struct F {
      std::string key;
      std::string text;  // after "key:", to the end of the entry, without the final "\n"
    };
    const size_t gap = chance(4) ? 3 : 1;
    const size_t col = dash + 1 + gap;
    const std::string in(col, ' ');
    std::vector<F> fields;
    fields.push_back({"name", " " + scalar(name) + comment()});
    for (const char* key : {"url", "token", "user"}) {
      if (chance(3)) continue;
      std::string v = value();
      if (std::string(key) == "token" && chance(3) && v.find('\n') == std::string::npos &&
          !v.empty() && v.front() != ' ' && v.back() != ' ' && v.find('\t') == std::string::npos) {
        // The value on the next line, as a block scalar.
        fields.push_back({key, std::string(chance(1) ? " >-" : " |-") + "\n" + in + "  " + v});
        continue;
      }
      fields.push_back({key, " " + scalar(v) + comment()});
    }
    if (!chance(2)) {
      static const std::vector<std::string> defaults = {
          "true", "false", "True", "yes", "no", "on", "\"true\"", "'yes'", "~", "", "FALSE"};
      std::string d = of(defaults);
      fields.push_back({"default", (d.empty() ? "" : " " + d) + comment()});
    }
    const std::vector<F> unknown = {
        {"ssh_host", " h"},
        {"created", " 0"},
        {"insecure", " true # hm"},
        {"scopes",
         "\n" + std::string(col + 2, ' ') + "- read\n" + std::string(col + 2, ' ') + "- write"},
        {"compact", "\n" + in + "- one\n" + in + "- two"},
        {"extra", "\n" + in + "  k: v\n" + in + "  list: [x, y]"},
        {"tags", " [x, {y: z}]"},
    };
    for (int n = pick(2); n-- > 0;) {
      const F& u = of(unknown);
      bool dup = false;
      for (const F& f : fields) dup = dup || f.key == u.key;
      if (!dup) fields.push_back(u);
    }
    std::shuffle(fields.begin(), fields.end(), rng_);
    std::string out = std::string(dash, ' ') + "-" + std::string(gap, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += in;
      out += fields[i].key + ":" + fields[i].text + "\n";
      if (chance(6)) out += in + "# inside\n";
    }
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace kivo::oracle

namespace kivo::oracle {

inline std::string show(const std::vector<LoginEntry>& list) {
  std::string out;
  for (const LoginEntry& e : list) {
    out += "\n  {" + quote(e.name) + " " + quote(e.url) + " " + quote(e.token) + " " +
           quote(e.user) + (e.isDefault ? " default}" : "}");
  }
  return out;
}

inline std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out = split(text, "\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The lines of `before` outside `touchable`, in order, are lines of `after`.
inline bool keptInOrder(std::string_view before, std::string_view after,
                        const std::vector<bool>& touchable) {
  const std::vector<std::string> a = lines(before), b = lines(after);
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i < touchable.size() && touchable[i]) continue;
    while (j < b.size() && b[j] != a[i]) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

// One generated file and one edit of it, checked against yaml-cpp: kivo reads
// what yaml-cpp reads, and after the edit the file is still YAML whose logins
// are exactly the intended ones, whose other content means what it meant,
// and whose lines outside what the edit may touch are unchanged and in order.
// Empty when everything holds, otherwise what did not.
inline std::string checkGenerated(uint64_t seed) {
  Generator gen(seed);
  std::vector<std::string> names;
  const std::string text = gen.file(names);
  const std::string where = "\nfile:\n" + text;
  auto doc = load(text);
  if (!doc) return "yaml-cpp does not read the generated file" + where;
  auto want = logins(*doc);
  auto got = gitea::readLogins(text);
  if (!want) return got ? "kivo reads a file yaml-cpp finds no login file in" + where : "";
  if (!got) return "kivo fails where yaml-cpp reads: " + got.error().message() + where;
  if (*got != *want)
    return "readings differ: kivo" + show(*got) + "\nyaml-cpp" + show(*want) + where;

  auto parsed = gitea::readTeaFile(text);
  if (!parsed) return "readTeaFile fails: " + parsed.error().message() + where;
  const size_t nLines = lines(text).size();
  auto itemLines = [&](size_t k, std::vector<bool>& mark) {
    const gitea::YamlNode& n = *parsed->items[k].node;
    const int from = gitea::lineNumberAt(text, n.lead), to = gitea::lineNumberAt(text, n.end);
    for (int l = from; l <= to; ++l) mark[static_cast<size_t>(l - 1)] = true;
    fuzz::markOwnComments(text, n.lead, std::max(n.end, n.lead + 1), mark);
  };
  auto defaultLines = [&](std::vector<bool>& mark) {
    for (size_t k = 0; k < parsed->items.size(); ++k) {
      const gitea::YamlNode& n = *parsed->items[k].node;
      if (const gitea::YamlEntry* e = n.find("default")) {
        const int from = gitea::lineNumberAt(text, e->key.begin);
        const int to = gitea::lineNumberAt(text, std::max(e->colon, e->value.end));
        for (int l = from; l <= to; ++l) mark[static_cast<size_t>(l - 1)] = true;
      }
    }
  };

  std::vector<LoginEntry> intended = *want;
  std::vector<std::string> restItems = rest(*doc).items;
  std::vector<bool> touchable(nLines, false);
  auto onlyDefault = [&](size_t at) {
    for (size_t i = 0; i < intended.size(); ++i) intended[i].isDefault = i == at;
    defaultLines(touchable);
  };
  const size_t idx = static_cast<size_t>(gen.pick(static_cast<int>(names.size()) - 1));
  // The first item of that name is the one edited.
  size_t target = 0;
  while (target < want->size() && (*want)[target].name != names[idx]) ++target;
  if (target == want->size()) return "a generated name is not read" + where;
  std::string after, op;
  switch (gen.pick(3)) {
    case 0: {
      const bool makeDefault = gen.chance(1);
      LoginEntry e{names[idx], gen.value() + "u", gen.value() + "t", false, gen.value()};
      op = "update " + quote(e.name) + " url " + quote(e.url) + " token " + quote(e.token) +
           " user " + quote(e.user);
      auto r = gitea::upsertLogin(text, e, makeDefault);
      if (!r) return op + " fails: " + r.error().message() + where;
      after = r->data;
      const bool d = intended[target].isDefault || makeDefault;
      intended[target] = LoginEntry{e.name, e.url, e.token, d, e.user};
      itemLines(target, touchable);
      if (d) onlyDefault(target);
      break;
    }
    case 1: {
      const bool makeDefault = gen.chance(1);
      std::string name;
      do name = gen.value() + "n";
      while (std::any_of(want->begin(), want->end(), [&](auto& w) { return w.name == name; }));
      LoginEntry e{name, "https://n.example.com", gen.value() + "t", false, gen.value()};
      op = "add " + quote(e.name) + " token " + quote(e.token) + " user " + quote(e.user);
      auto r = gitea::upsertLogin(text, e, makeDefault);
      if (!r) return op + " fails: " + r.error().message() + where;
      after = r->data;
      e.isDefault = makeDefault;
      intended.push_back(e);
      restItems.push_back(
          canon(YAML::Load("{ssh_host: \"\", ssh_key: \"\", insecure: false, "
                           "ssh_certificate_principal: \"\", ssh_agent: false, "
                           "ssh_key_agent_pub: \"\", version_check: false, "
                           "created: 0}")));
      if (makeDefault) onlyDefault(intended.size() - 1);
      if (parsed->logins != nullptr) {
        touchable[static_cast<size_t>(gitea::lineNumberAt(text, parsed->logins->colon) - 1)] = true;
      }
      break;
    }
    case 2: {
      op = "default " + quote(names[idx]);
      auto r = gitea::setDefaultLogin(text, names[idx]);
      if (!r) return op + " fails: " + r.error().message() + where;
      after = *r;
      onlyDefault(target);
      break;
    }
    default: {
      op = "remove " + quote(names[idx]);
      auto r = gitea::removeLogin(text, names[idx]);
      if (!r) return op + " fails: " + r.error().message() + where;
      after = r->data;
      const bool wasDefault = intended[target].isDefault;
      intended.erase(intended.begin() + static_cast<ptrdiff_t>(target));
      restItems.erase(restItems.begin() + static_cast<ptrdiff_t>(target));
      itemLines(target, touchable);
      if (wasDefault && !intended.empty()) {
        onlyDefault(0);
        if (r->promoted != intended[0].name) return op + ": promoted " + quote(r->promoted) + where;
      }
      break;
    }
  }
  const std::string edited = where + "\n" + op + ", after:\n" + after;
  auto docAfter = load(after);
  if (!docAfter) return "not YAML after " + op + edited;
  auto read = logins(*docAfter);
  if (!read) return "no login file after " + op + edited;
  if (*read != intended) {
    return "logins after " + op + ":" + show(*read) + "\nintended:" + show(intended) + edited;
  }
  Rest before = rest(*doc), now = rest(*docAfter);
  if (now.top != before.top) return "other settings changed by " + op + edited;
  if (now.items != restItems) return "other fields of the logins changed by " + op + edited;
  auto again = gitea::readLogins(after);
  if (!again || *again != intended) return "kivo reads the result otherwise" + edited;
  if (!keptInOrder(text, after, touchable)) return "untouched lines changed by " + op + edited;
  return {};
}

}  // namespace kivo::oracle
