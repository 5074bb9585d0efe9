// tea's login file: its path, its logins, and its editor. The file belongs to tea and may hold
// settings kivo never reads, so it is never rewritten from a model: it is read with the YAML
// reader that keeps where every value stands, and only the bytes that must change are
// replaced, inserted or deleted.
#include "gitea/login_file.hpp"

#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "gitea/yaml_reader.hpp"

namespace kivo::gitea {
namespace {

// Compiled at their first use (a login file written), not before main.
const RE2& plainScalar() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._:/~+=@-]*$");
  return re;
}
// What a YAML 1.1 or 1.2 reader types as a number or a time stamp: a plain
// value matching one of these is quoted so that it reads back as text.
const RE2& typedScalar() {
  static const RE2 re(
      "^(?:[-+]?(?:0[bB][01_]+|0[oO]?[0-7_]+|0[xX][0-9a-fA-F_]+|[0-9][0-9_]*"
      "|[1-9][0-9_]*(?::[0-5]?[0-9])+)"
      "|[-+]?(?:\\.[0-9]+|[0-9][0-9_]*(?:\\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?"
      "|[-+]?(?:[0-9][0-9_]*)?\\.[0-9.]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}.*)$");
  return re;
}

// Words a YAML 1.1 or 1.2 reader takes as null or a boolean.
bool typedWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "y",    "Y",    "yes",  "Yes",  "YES",  "n",    "N",     "no",    "No",
      "NO",   "on",   "On",   "ON",   "off",  "Off",  "OFF"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

Error notFound(std::string_view name) {
  return Error::Plain("gitea: login " + Quote(name) + " not found");
}

// The text an edit works on: the file with a final line end, so that every
// line ends in "\n" and a line can be inserted after any of them. A file
// that ends inside a block scalar without that line end is not edited: the
// line end, which any line after it brings, would join the scalar's value
// ("token: >" … "tok" is "tok" at the end of a file, "tok\n" before another
// line).
Result<std::string> editable(std::string_view data) {
  std::string text(data);
  if (text.empty() || text.ends_with('\n')) return text;
  text.push_back('\n');
  Result<std::vector<LoginEntry>> before = ReadLogins(data), after = ReadLogins(text);
  if (before && after && *before != *after) {
    return FailPlain("gitea: line " + std::to_string(lineNumberAt(data, data.size() - 1)) +
                     ": a block scalar that ends the file without a line end cannot be edited");
  }
  return text;
}

Result<teaFile> readForEdit(std::string_view text) {
  // YAML ends a line at a lone "\r" too; edits work on "\n"-ended lines.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return FailPlain("gitea: line " + std::to_string(lineNumberAt(text, i)) +
                       ": a line that ends in a lone carriage return cannot be edited");
    }
  }
  auto f = readTeaFile(text);
  if (!f) return Fail(Error::Wrap("gitea: parse tea config: ", std::move(f).error()));
  // NEL, LS and PS end a line too, as in YAML 1.1 (the text is UTF-8 once read).
  static constexpr struct {
    std::string_view bytes, name;
  } kOtherLineEnds[] = {{"\u0085", "U+0085"}, {"\u2028", "U+2028"}, {"\u2029", "U+2029"}};
  size_t first = std::string_view::npos;
  std::string_view name;
  for (const auto& end : kOtherLineEnds) {
    if (size_t at = text.find(end.bytes); at < first) {
      first = at;
      name = end.name;
    }
  }
  if (first != std::string_view::npos) {
    return FailPlain("gitea: line " + std::to_string(lineNumberAt(text, first)) +
                     ": a line that ends in " + std::string(name) + " cannot be edited");
  }
  return f;
}

size_t columnOf(std::string_view text, size_t offset) {
  size_t k = offset;
  while (k > 0 && text[k - 1] != '\n') --k;
  return offset - k;
}
// The offset just past the line end of the line that holds offset.
size_t nextLineAt(std::string_view text, size_t offset) {
  size_t nl = text.find('\n', offset);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}
size_t lineStartAt(std::string_view text, size_t offset) {
  while (offset > 0 && text[offset - 1] != '\n') --offset;
  return offset;
}

// Replacements of byte ranges of one text, applied together: each range is
// taken from the text as parsed, so no edit moves another.
class Edits {
 public:
  void Replace(size_t begin, size_t end, std::string text) {
    edits_.push_back({begin, end, std::move(text), edits_.size()});
  }
  std::string Apply(std::string text) && {
    // From the back; of two edits at one place the first one made stays first.
    std::sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      return a.begin != b.begin ? a.begin > b.begin : a.order > b.order;
    });
    for (const Edit& e : edits_) text.replace(e.begin, e.end - e.begin, e.text);
    return text;
  }

 private:
  struct Edit {
    size_t begin, end;
    std::string text;
    size_t order;
  };
  std::vector<Edit> edits_;
};

Error flowStyle(std::string_view text, size_t offset) {
  return Error::Plain("gitea: line " + std::to_string(lineNumberAt(text, offset)) +
                      ": a login list written in flow style cannot be edited");
}

// Sets an entry of map to scalar (already in its written form), keeping what
// follows the value on its line, a comment included.
void rewriteValue(std::string_view text, const yamlNode& map, const yamlEntry& e,
                  const std::string& scalar, Edits& edits) {
  const yamlNode& v = e.value;
  // A comment may follow a quoted value without a space ("true"#c); after a plain value the
  // "#" would become part of it, so the new value gets the space the comment needs.
  const std::string written = v.end < text.size() && text[v.end] == '#' ? scalar + " " : scalar;
  if (e.colon == e.key.end) {
    // A key without ':' ("key" in a flow mapping, "? key" alone) gets one: after the key in a
    // flow mapping, on a line of its own at the keys' column in a block one.
    const std::string lead = map.style != 0 ? "" : "\n" + std::string(map.indent, ' ');
    edits.Replace(e.key.end, e.key.end, lead + ": " + written);
  } else if (v.begin == v.end) {
    edits.Replace(e.colon, e.colon, " " + written);
  } else if (text.substr(e.colon, v.begin - e.colon).find('\n') == std::string_view::npos) {
    edits.Replace(v.begin, v.end, written);
  } else {
    // A value on the lines below its key (a nested list, a scalar there).
    edits.Replace(e.colon, v.end, " " + written);
  }
}

struct Field {
  std::string key;
  std::string value;  // as written
};

// Adds fields to an item that lacks them: after the item's last line at the
// column of its keys, so never inside a list nested in it.
Status addFields(std::string_view text, const yamlNode& item, const std::vector<Field>& fields,
                 Edits& edits) {
  if (fields.empty()) return {};
  if (item.kind == yamlNode::Map && item.style == 0) {
    const std::string indent(item.indent, ' ');
    std::string lines;
    for (const Field& f : fields) lines += indent + f.key + ": " + f.value + "\n";
    edits.Replace(nextLineAt(text, item.end), nextLineAt(text, item.end), lines);
    return {};
  }
  if (item.kind == yamlNode::Null) {
    // An empty item ("-" alone, or "- ~"): the first field goes on the dash's line.
    const std::string indent(columnOf(text, item.lead) + 2, ' ');
    std::string out = item.begin == item.end ? " " : "";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += "\n" + indent;
      out += fields[i].key + ": " + fields[i].value;
    }
    edits.Replace(item.begin, item.end, out);
    return {};
  }
  return Fail(flowStyle(text, item.begin));
}

// The written form of a default flag already there reads as want, plainly.
bool defaultReads(const yamlNode& v, bool want) {
  if (v.style != 0) return false;
  if (want) return teaBool(v);
  if (v.kind == yamlNode::Null) return true;
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                                "No",    "NO",    "off",   "Off", "OFF"};
  for (std::string_view w : kFalse) {
    if (v.value == w) return true;
  }
  return false;
}

// Makes item `target` the default and every other item not: a default that
// does not already read so is rewritten in place, a missing one added.
Result<std::string> setDefaultAt(const std::string& text, const teaFile& f, size_t target) {
  Edits edits;
  for (size_t i = 0; i < f.items.size(); ++i) {
    const bool want = i == target;
    const yamlNode& node = *f.items[i].node;
    const yamlEntry* e = node.find("default");
    if (e == nullptr) {
      KIVO_CHECK(addFields(text, node, {{"default", want ? "true" : "false"}}, edits));
    } else if (!defaultReads(e->value, want)) {
      rewriteValue(text, node, *e, want ? "true" : "false", edits);
    }
  }
  return std::move(edits).Apply(text);
}

ptrdiff_t findByName(const teaFile& f, std::string_view name) {
  for (size_t i = 0; i < f.items.size(); ++i) {
    if (f.items[i].Name == name) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

LoginEntry entryOf(const teaItem& item) {
  return LoginEntry{item.Name, item.URL, item.Token, item.Default, item.User};
}

Status validText(std::string_view what, std::string_view value) {
  if (ValidUTF8(value)) return {};
  return FailPlain("gitea: login " + std::string(what) + " is not valid UTF-8");
}

// ---- Files ----

// What each step of a save or of taking the lock was, in the editor's words.
std::string_view stepPrefix(FileStep step) {
  switch (step) {
    case FileStep::Resolve:
      return "gitea: resolve config: ";
    case FileStep::MakeDir:
      return "gitea: create config dir: ";
    case FileStep::CreateTemp:
      return "gitea: create temp file: ";
    case FileStep::Write:
      return "gitea: write temp file: ";
    case FileStep::Chown:
      return "gitea: chown temp file: ";
    case FileStep::Chmod:
      return "gitea: chmod temp file: ";
    case FileStep::Sync:
      return "gitea: sync temp file: ";
    case FileStep::Close:
      return "gitea: close temp file: ";
    case FileStep::Rename:
      return "gitea: rename config: ";
    case FileStep::SyncDir:
      return "gitea: sync config dir: ";
    case FileStep::OpenLock:
      return "gitea: open config lock: ";
    case FileStep::Lock:
      return "gitea: lock config: ";
  }
  return "gitea: ";
}

std::unexpected<Error> fileFail(FileError e) {
  return Fail(Error::Wrap(stepPrefix(e.step), std::move(e.error)));
}

// The user's home directory: $HOME, else the password database; empty when neither knows it.
std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

// A path with a leading "~" or "~/" replaced by home (when home is not empty); a path such as
// ~user/x stays as it is.
std::string expandHome(std::string_view path, std::string_view home) {
  if (home.empty() || (path != "~" && !path.starts_with("~/"))) return std::string(path);
  return url::CleanPath(std::string(home) + "/" + std::string(path.substr(1)));
}

}  // namespace

// ---- The path ----

std::optional<std::string> osEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> LoginFilePath(std::string_view configFlag, const EnvLookup& env,
                                         std::string_view home) {
  const EnvLookup lookup = env ? env : EnvLookup(osEnv);
  const std::string dir = home.empty() ? homeDir() : std::string(home);
  if (std::string_view flag = TrimSpace(configFlag); !flag.empty()) return expandHome(flag, dir);
  if (auto v = lookup("TEA_CONFIG")) {
    std::string_view trimmed = TrimSpace(*v);
    if (!trimmed.empty()) return expandHome(trimmed, dir);
  }
  // tea's place, by the XDG rule of its xdg library: the variable counts only as an absolute
  // path, as it stands (no trimming, no "~").
  if (auto xdg = lookup("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return url::CleanPath(*xdg + "/tea/config.yml");
  }
  if (dir.empty()) return std::nullopt;
  return url::CleanPath(dir + "/.config/tea/config.yml");
}

std::string HostOf(std::string_view rawURL) {
  std::string s(TrimSpace(rawURL));
  if (s.empty()) return {};
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::Parse(s);
  if (!u) return {};
  return ToLowerASCII(u->host);
}

// ---- Values ----

std::string yamlScalar(std::string_view s) {
  if (RE2::FullMatch(s, plainScalar()) && !s.ends_with(':') && !typedWord(s) &&
      !RE2::FullMatch(s, typedScalar())) {
    return std::string(s);
  }
  return Quote(s);
}

// ---- Edits ----

std::vector<std::string> newLoginBlock(std::string_view itemIndent, std::string_view name,
                                       std::string_view url, std::string_view token, bool isDefault,
                                       std::string_view user) {
  const std::string i(itemIndent);
  const std::string f = i + "  ";
  return {
      i + "- name: " + yamlScalar(name),
      f + "url: " + yamlScalar(url),
      f + "token: " + yamlScalar(token),
      f + "default: " + (isDefault ? "true" : "false"),
      f + "ssh_host: \"\"",
      f + "ssh_key: \"\"",
      f + "insecure: false",
      f + "ssh_certificate_principal: \"\"",
      f + "ssh_agent: false",
      f + "ssh_key_agent_pub: \"\"",
      f + "version_check: false",
      f + "user: " + yamlScalar(user),
      f + "created: 0",
  };
}

Result<std::vector<LoginEntry>> ReadLogins(std::string_view data) {
  teaFile f = KIVO_TRY(readTeaFile(data));
  std::vector<LoginEntry> out;
  out.reserve(f.items.size());
  for (const teaItem& item : f.items) out.push_back(entryOf(item));
  return out;
}

std::vector<LoginEntry> ListLogins(std::string_view data) {
  auto logins = ReadLogins(data);
  if (!logins) return {};
  return std::move(*logins);
}

// An item matches when its URL has the wanted host; a default match wins over
// an earlier plain one, and a login for another host never lends its token.
Result<LoginEntry> LoginForHost(std::string_view data, std::string_view siteURL) {
  teaFile f = KIVO_TRY(readTeaFile(data));
  const std::string want = HostOf(siteURL);
  if (want.empty()) return LoginEntry{};
  const teaItem* firstMatch = nullptr;
  for (const teaItem& item : f.items) {
    if (HostOf(item.URL) != want) continue;
    if (item.Default) return entryOf(item);
    if (firstMatch == nullptr) firstMatch = &item;
  }
  return firstMatch ? entryOf(*firstMatch) : LoginEntry{};
}

namespace {

// The edits that add entry as a new login: after the last item of the list, in its indentation,
// or under a logins key written without items, or as a new logins key when the file has none.
Status appendLogin(const std::string& text, const teaFile& f, const LoginEntry& entry,
                   bool wantDefault, Edits& edits) {
  auto blockAt = [&](size_t indent) {
    std::string out;
    for (const std::string& line : newLoginBlock(std::string(indent, ' '), entry.Name, entry.URL,
                                                 entry.Token, wantDefault, entry.User)) {
      out += line + "\n";
    }
    return out;
  };
  const yamlNode& root = f.doc.root;
  const size_t rootIndent = root.kind == yamlNode::Map ? root.indent : 0;
  if (f.logins == nullptr) {
    // A document written as null ("~") or as an empty flow mapping ("{}")
    // becomes the mapping that holds the logins.
    if (root.style == '{' && !root.entries.empty()) return Fail(flowStyle(text, root.begin));
    if ((root.kind == yamlNode::Null || root.style == '{') && root.begin < root.end) {
      edits.Replace(root.begin, root.end, "");
    }
    // At the end of the (first) document, after an empty line.
    std::string add = text.empty() ? "" : "\n";
    add += std::string(rootIndent, ' ') + "logins:\n" + blockAt(rootIndent + 4);
    edits.Replace(f.doc.end, f.doc.end, add);
    return {};
  }
  const yamlEntry& e = *f.logins;
  const yamlNode& list = e.value;
  const bool emptyFlow = list.kind == yamlNode::Seq && list.style == '[' && list.items.empty();
  if (list.kind == yamlNode::Null || emptyFlow) {
    // "logins:", "logins: ~" or "logins: []": the value goes (a comment
    // after it stays) and the list is written under the key.
    size_t k = std::max(e.colon, list.end);
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    // "? logins" alone gets its ':' on a line of its own.
    const std::string colon = e.colon == e.key.end ? "\n" + std::string(rootIndent, ' ') + ":" : "";
    edits.Replace(e.colon, k, colon + (k < text.size() && text[k] == '#' ? " " : ""));
    const size_t at = nextLineAt(text, k);
    edits.Replace(at, at, blockAt(columnOf(text, e.key.begin) + 4));
    return {};
  }
  if (list.style != 0) return Fail(flowStyle(text, list.begin));
  const size_t at = nextLineAt(text, list.end);
  edits.Replace(at, at, blockAt(list.indent));
  return {};
}

// The edits that make an existing login hold entry's values: each value that reads differently
// is rewritten in place, each missing key added after the item's own last line.
Status updateLogin(const std::string& text, const teaItem& item, const LoginEntry& entry,
                   bool wantDefault, Edits& edits) {
  const Field wanted[] = {{"url", entry.URL},
                          {"token", entry.Token},
                          {"user", entry.User},
                          {"default", wantDefault ? "true" : "false"}};
  std::vector<Field> missing;
  for (const Field& w : wanted) {
    const yamlEntry* e = item.node->find(w.key);
    const bool isDefault = w.key == "default";
    const std::string written = isDefault ? w.value : yamlScalar(w.value);
    if (e == nullptr) {
      // In the order they have always come out: the last one first.
      missing.insert(missing.begin(), Field{w.key, written});
    } else if (isDefault ? !defaultReads(e->value, wantDefault) : e->value.value != w.value) {
      if (item.node->style != 0) return Fail(flowStyle(text, item.node->begin));
      rewriteValue(text, *item.node, *e, written, edits);
    }
  }
  return addFields(text, *item.node, missing, edits);
}

}  // namespace

Result<UpsertResult> UpsertLogin(std::string_view data, const LoginEntry& entry, bool makeDefault) {
  if (TrimSpace(entry.Name).empty()) return FailPlain("gitea: login name must not be empty");
  if (TrimSpace(entry.URL).empty()) return FailPlain("gitea: login url must not be empty");
  if (entry.Token.empty()) return FailPlain("gitea: login token must not be empty");
  // YAML holds Unicode text only: bytes that are not UTF-8 cannot be written
  // so that any reader gets them back.
  KIVO_CHECK(validText("name", entry.Name));
  KIVO_CHECK(validText("url", entry.URL));
  KIVO_CHECK(validText("token", entry.Token));
  KIVO_CHECK(validText("user", entry.User));

  const std::string text = KIVO_TRY(editable(data));
  const teaFile f = KIVO_TRY(readForEdit(text));
  const ptrdiff_t idx = findByName(f, entry.Name);
  Edits edits;
  bool wantDefault;
  if (idx < 0) {
    wantDefault = makeDefault || f.items.empty();
    KIVO_CHECK(appendLogin(text, f, entry, wantDefault, edits));
  } else {
    const teaItem& item = f.items[static_cast<size_t>(idx)];
    wantDefault = item.Default || makeDefault;
    KIVO_CHECK(updateLogin(text, item, entry, wantDefault, edits));
  }
  std::string out = std::move(edits).Apply(text);
  if (wantDefault) out = KIVO_TRY(SetDefaultLogin(out, entry.Name));
  LoginEntry stored{entry.Name, entry.URL, entry.Token, wantDefault, entry.User};
  return UpsertResult{std::move(out), std::move(stored)};
}

Result<std::string> SetDefaultLogin(std::string_view data, std::string_view name) {
  const std::string text = KIVO_TRY(editable(data));
  const teaFile f = KIVO_TRY(readForEdit(text));
  ptrdiff_t idx = findByName(f, name);
  if (idx < 0) return Fail(notFound(name));
  return setDefaultAt(text, f, static_cast<size_t>(idx));
}

Result<RemoveResult> RemoveLogin(std::string_view data, std::string_view name) {
  const std::string text = KIVO_TRY(editable(data));
  const teaFile f = KIVO_TRY(readForEdit(text));
  ptrdiff_t idx = findByName(f, name);
  if (idx < 0) return Fail(notFound(name));
  const teaItem& item = f.items[static_cast<size_t>(idx)];
  if (f.logins->value.style != 0) return Fail(flowStyle(text, f.logins->value.begin));
  // The item's own lines only: the comments and blank lines after it
  // introduce the next item and stay with it.
  const size_t from = lineStartAt(text, item.node->lead);
  size_t to = nextLineAt(text, std::max(item.node->end, item.node->lead + 1));
  // Comment lines indented into the item are its own: left behind they would
  // fall into a block scalar that ends the item before.
  const size_t dashColumn = item.node->lead - from;
  for (size_t at = to; at < text.size();) {
    const size_t next = nextLineAt(text, at);
    std::string_view line = std::string_view(text).substr(at, next - at);
    const size_t indent = line.find_first_not_of(' ');
    std::string_view rest = TrimSpace(line);
    if (!rest.empty() && !(rest.starts_with('#') && indent > dashColumn)) break;
    if (!rest.empty()) to = next;
    at = next;
  }
  Edits edits;
  edits.Replace(from, to, "");
  std::string out = std::move(edits).Apply(text);
  if (!item.Default) return RemoveResult{std::move(out), ""};
  // The first remaining item is promoted by position.
  const teaFile rest = KIVO_TRY(readForEdit(out));
  if (rest.items.empty()) return RemoveResult{std::move(out), ""};
  std::string promoted = rest.items.front().Name;
  std::string promotedText = KIVO_TRY(setDefaultAt(out, rest, 0));
  return RemoveResult{std::move(promotedText), std::move(promoted)};
}

// ---- Files ----

Result<std::optional<std::string>> ReadTeaConfigFile(const std::string& path) {
  return ReadFileIfExists(path);
}

Result<std::optional<std::vector<LoginEntry>>> ListLoginsFile(const std::string& path) {
  std::optional<std::string> data = KIVO_TRY(ReadTeaConfigFile(path));
  if (!data) return std::optional<std::vector<LoginEntry>>();
  return std::optional<std::vector<LoginEntry>>(KIVO_TRY(ReadLogins(*data)));
}

namespace {

// The end of path's links, which must not be a FIFO, a device or a socket: a rename over a device
// node (/dev/null as "no config") would replace the device with a file holding the tokens, and
// the lock file would be made beside it. (A directory fails on its own, at the read.)
Result<std::string> saveTarget(const std::string& path) {
  auto target = ResolveSymlinks(path);
  if (!target) return fileFail(std::move(target).error());
  if (IsSpecialFile(*target)) {
    return FailPlain("gitea: config " + *target + " is not a regular file");
  }
  return std::move(*target);
}

}  // namespace

Status SaveTeaConfigFile(const std::string& path, std::string_view data) {
  auto target = saveTarget(path);
  if (!target) return Fail(std::move(target).error());
  if (auto made = MakeDirs(DirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  if (auto saved = WriteFileDurably(*target, data, 0600); !saved) {
    return fileFail(std::move(saved).error());
  }
  return {};
}

Result<ConfigLock> LockTeaConfigFile(const std::string& path) {
  auto target = saveTarget(path);
  if (!target) return Fail(std::move(target).error());
  if (auto made = MakeDirs(DirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  auto lock = FileLock::Acquire(*target + ".lock", 0600);
  if (!lock) return fileFail(std::move(lock).error());
  // Every save runs under this lock, so what a killed save left is ours to clear.
  RemoveStaleTempFiles(*target);
  return std::move(*lock);
}

}  // namespace kivo::gitea
