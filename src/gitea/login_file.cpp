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
  return Error::plain("gitea: login " + quote(name) + " not found");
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
  Result<std::vector<LoginEntry>> before = readLogins(data), after = readLogins(text);
  if (before && after && *before != *after) {
    return failPlain("gitea: line " + std::to_string(lineNumberAt(data, data.size() - 1)) +
                     ": a block scalar that ends the file without a line end cannot be edited");
  }
  return text;
}

Result<TeaFile> readForEdit(std::string_view text) {
  // YAML ends a line at a lone "\r" too; edits work on "\n"-ended lines.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return failPlain("gitea: line " + std::to_string(lineNumberAt(text, i)) +
                       ": a line that ends in a lone carriage return cannot be edited");
    }
  }
  auto f = readTeaFile(text);
  if (!f) return fail(Error::wrap("gitea: parse tea config: ", std::move(f).error()));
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
    return failPlain("gitea: line " + std::to_string(lineNumberAt(text, first)) +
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
  void replace(size_t begin, size_t end, std::string text) {
    edits_.push_back({begin, end, std::move(text), edits_.size()});
  }
  std::string apply(std::string text) && {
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
  return Error::plain("gitea: line " + std::to_string(lineNumberAt(text, offset)) +
                      ": a login list written in flow style cannot be edited");
}

// Sets an entry of map to scalar (already in its written form), keeping what
// follows the value on its line, a comment included.
void rewriteValue(std::string_view text, const YamlNode& map, const YamlEntry& e,
                  const std::string& scalar, Edits& edits) {
  const YamlNode& v = e.value;
  // A comment may follow a quoted value without a space ("true"#c); after a plain value the
  // "#" would become part of it, so the new value gets the space the comment needs.
  const std::string written = v.end < text.size() && text[v.end] == '#' ? scalar + " " : scalar;
  if (e.colon == e.key.end) {
    // A key without ':' ("key" in a flow mapping, "? key" alone) gets one: after the key in a
    // flow mapping, on a line of its own at the keys' column in a block one.
    const std::string lead = map.style != 0 ? "" : "\n" + std::string(map.indent, ' ');
    edits.replace(e.key.end, e.key.end, lead + ": " + written);
  } else if (v.begin == v.end) {
    edits.replace(e.colon, e.colon, " " + written);
  } else if (text.substr(e.colon, v.begin - e.colon).find('\n') == std::string_view::npos) {
    edits.replace(v.begin, v.end, written);
  } else {
    // A value on the lines below its key (a nested list, a scalar there).
    edits.replace(e.colon, v.end, " " + written);
  }
}

struct Field {
  std::string key;
  std::string value;  // as written
};

// Adds fields to an item that lacks them: after the item's last line at the
// column of its keys, so never inside a list nested in it.
Status addFields(std::string_view text, const YamlNode& item, const std::vector<Field>& fields,
                 Edits& edits) {
  if (fields.empty()) return {};
  if (item.kind == YamlNode::Map && item.style == 0) {
    const std::string indent(item.indent, ' ');
    std::string lines;
    for (const Field& f : fields) lines += indent + f.key + ": " + f.value + "\n";
    edits.replace(nextLineAt(text, item.end), nextLineAt(text, item.end), lines);
    return {};
  }
  if (item.kind == YamlNode::Null) {
    // An empty item ("-" alone, or "- ~"): the first field goes on the dash's line.
    const std::string indent(columnOf(text, item.lead) + 2, ' ');
    std::string out = item.begin == item.end ? " " : "";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += "\n" + indent;
      out += fields[i].key + ": " + fields[i].value;
    }
    edits.replace(item.begin, item.end, out);
    return {};
  }
  return fail(flowStyle(text, item.begin));
}

// The written form of a default flag already there reads as want, plainly.
bool defaultReads(const YamlNode& v, bool want) {
  if (v.style != 0) return false;
  if (want) return teaBool(v);
  if (v.kind == YamlNode::Null) return true;
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                                "No",    "NO",    "off",   "Off", "OFF"};
  for (std::string_view w : kFalse) {
    if (v.value == w) return true;
  }
  return false;
}

// Makes item `target` the default and every other item not: a default that
// does not already read so is rewritten in place, a missing one added.
Result<std::string> setDefaultAt(const std::string& text, const TeaFile& f, size_t target) {
  Edits edits;
  for (size_t i = 0; i < f.items.size(); ++i) {
    const bool want = i == target;
    const YamlNode& node = *f.items[i].node;
    const YamlEntry* e = node.find("default");
    if (e == nullptr) {
      KIVO_CHECK(addFields(text, node, {{"default", want ? "true" : "false"}}, edits));
    } else if (!defaultReads(e->value, want)) {
      rewriteValue(text, node, *e, want ? "true" : "false", edits);
    }
  }
  return std::move(edits).apply(text);
}

ptrdiff_t findByName(const TeaFile& f, std::string_view name) {
  for (size_t i = 0; i < f.items.size(); ++i) {
    if (f.items[i].name == name) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

LoginEntry entryOf(const TeaItem& item) {
  return LoginEntry{item.name, item.url, item.token, item.isDefault, item.user};
}

Status validText(std::string_view what, std::string_view value) {
  if (validUtF8(value)) return {};
  return failPlain("gitea: login " + std::string(what) + " is not valid UTF-8");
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
  return fail(Error::wrap(stepPrefix(e.step), std::move(e.error)));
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
  return url::cleanPath(std::string(home) + "/" + std::string(path.substr(1)));
}

}  // namespace

// ---- The path ----

std::optional<std::string> osEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> loginFilePath(std::string_view configFlag, const EnvLookup& env,
                                         std::string_view home) {
  const EnvLookup lookup = env ? env : EnvLookup(osEnv);
  const std::string dir = home.empty() ? homeDir() : std::string(home);
  if (std::string_view flag = trimSpace(configFlag); !flag.empty()) return expandHome(flag, dir);
  if (auto v = lookup("TEA_CONFIG")) {
    std::string_view trimmed = trimSpace(*v);
    if (!trimmed.empty()) return expandHome(trimmed, dir);
  }
  // tea's place, by the XDG rule of its xdg library: the variable counts only as an absolute
  // path, as it stands (no trimming, no "~").
  if (auto xdg = lookup("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return url::cleanPath(*xdg + "/tea/config.yml");
  }
  if (dir.empty()) return std::nullopt;
  return url::cleanPath(dir + "/.config/tea/config.yml");
}

std::string hostOf(std::string_view rawURL) {
  std::string s(trimSpace(rawURL));
  if (s.empty()) return {};
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::parse(s);
  if (!u) return {};
  return toLowerAscii(u->host);
}

// ---- Values ----

std::string yamlScalar(std::string_view s) {
  if (RE2::FullMatch(s, plainScalar()) && !s.ends_with(':') && !typedWord(s) &&
      !RE2::FullMatch(s, typedScalar())) {
    return std::string(s);
  }
  return quote(s);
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

Result<std::vector<LoginEntry>> readLogins(std::string_view data) {
  TeaFile f = KIVO_TRY(readTeaFile(data));
  std::vector<LoginEntry> out;
  out.reserve(f.items.size());
  for (const TeaItem& item : f.items) out.push_back(entryOf(item));
  return out;
}

std::vector<LoginEntry> listLogins(std::string_view data) {
  auto logins = readLogins(data);
  if (!logins) return {};
  return std::move(*logins);
}

// An item matches when its URL has the wanted host; a default match wins over
// an earlier plain one, and a login for another host never lends its token.
Result<LoginEntry> loginForHost(std::string_view data, std::string_view siteURL) {
  TeaFile f = KIVO_TRY(readTeaFile(data));
  const std::string want = hostOf(siteURL);
  if (want.empty()) return LoginEntry{};
  const TeaItem* firstMatch = nullptr;
  for (const TeaItem& item : f.items) {
    if (hostOf(item.url) != want) continue;
    if (item.isDefault) return entryOf(item);
    if (firstMatch == nullptr) firstMatch = &item;
  }
  return firstMatch ? entryOf(*firstMatch) : LoginEntry{};
}

namespace {

// The edits that add entry as a new login: after the last item of the list, in its indentation,
// or under a logins key written without items, or as a new logins key when the file has none.
Status appendLogin(const std::string& text, const TeaFile& f, const LoginEntry& entry,
                   bool wantDefault, Edits& edits) {
  auto blockAt = [&](size_t indent) {
    std::string out;
    for (const std::string& line : newLoginBlock(std::string(indent, ' '), entry.name, entry.url,
                                                 entry.token, wantDefault, entry.user)) {
      out += line + "\n";
    }
    return out;
  };
  const YamlNode& root = f.doc.root;
  const size_t rootIndent = root.kind == YamlNode::Map ? root.indent : 0;
  if (f.logins == nullptr) {
    // A document written as null ("~") or as an empty flow mapping ("{}")
    // becomes the mapping that holds the logins.
    if (root.style == '{' && !root.entries.empty()) return fail(flowStyle(text, root.begin));
    if ((root.kind == YamlNode::Null || root.style == '{') && root.begin < root.end) {
      edits.replace(root.begin, root.end, "");
    }
    // At the end of the (first) document, after an empty line.
    std::string add = text.empty() ? "" : "\n";
    add += std::string(rootIndent, ' ') + "logins:\n" + blockAt(rootIndent + 4);
    edits.replace(f.doc.end, f.doc.end, add);
    return {};
  }
  const YamlEntry& e = *f.logins;
  const YamlNode& list = e.value;
  const bool emptyFlow = list.kind == YamlNode::Seq && list.style == '[' && list.items.empty();
  if (list.kind == YamlNode::Null || emptyFlow) {
    // "logins:", "logins: ~" or "logins: []": the value goes (a comment
    // after it stays) and the list is written under the key.
    size_t k = std::max(e.colon, list.end);
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    // "? logins" alone gets its ':' on a line of its own.
    const std::string colon = e.colon == e.key.end ? "\n" + std::string(rootIndent, ' ') + ":" : "";
    edits.replace(e.colon, k, colon + (k < text.size() && text[k] == '#' ? " " : ""));
    const size_t at = nextLineAt(text, k);
    edits.replace(at, at, blockAt(columnOf(text, e.key.begin) + 4));
    return {};
  }
  if (list.style != 0) return fail(flowStyle(text, list.begin));
  const size_t at = nextLineAt(text, list.end);
  edits.replace(at, at, blockAt(list.indent));
  return {};
}

// The edits that make an existing login hold entry's values: each value that reads differently
// is rewritten in place, each missing key added after the item's own last line.
Status updateLogin(const std::string& text, const TeaItem& item, const LoginEntry& entry,
                   bool wantDefault, Edits& edits) {
  const Field wanted[] = {{"url", entry.url},
                          {"token", entry.token},
                          {"user", entry.user},
                          {"default", wantDefault ? "true" : "false"}};
  std::vector<Field> missing;
  for (const Field& w : wanted) {
    const YamlEntry* e = item.node->find(w.key);
    const bool isDefault = w.key == "default";
    const std::string written = isDefault ? w.value : yamlScalar(w.value);
    if (e == nullptr) {
      // In the order they have always come out: the last one first.
      missing.insert(missing.begin(), Field{w.key, written});
    } else if (isDefault ? !defaultReads(e->value, wantDefault) : e->value.value != w.value) {
      if (item.node->style != 0) return fail(flowStyle(text, item.node->begin));
      rewriteValue(text, *item.node, *e, written, edits);
    }
  }
  return addFields(text, *item.node, missing, edits);
}

}  // namespace

Result<UpsertResult> upsertLogin(std::string_view data, const LoginEntry& entry, bool makeDefault) {
  if (trimSpace(entry.name).empty()) return failPlain("gitea: login name must not be empty");
  if (trimSpace(entry.url).empty()) return failPlain("gitea: login url must not be empty");
  if (entry.token.empty()) return failPlain("gitea: login token must not be empty");
  // YAML holds Unicode text only: bytes that are not UTF-8 cannot be written
  // so that any reader gets them back.
  KIVO_CHECK(validText("name", entry.name));
  KIVO_CHECK(validText("url", entry.url));
  KIVO_CHECK(validText("token", entry.token));
  KIVO_CHECK(validText("user", entry.user));

  const std::string text = KIVO_TRY(editable(data));
  const TeaFile f = KIVO_TRY(readForEdit(text));
  const ptrdiff_t idx = findByName(f, entry.name);
  Edits edits;
  bool wantDefault;
  if (idx < 0) {
    wantDefault = makeDefault || f.items.empty();
    KIVO_CHECK(appendLogin(text, f, entry, wantDefault, edits));
  } else {
    const TeaItem& item = f.items[static_cast<size_t>(idx)];
    wantDefault = item.isDefault || makeDefault;
    KIVO_CHECK(updateLogin(text, item, entry, wantDefault, edits));
  }
  std::string out = std::move(edits).apply(text);
  if (wantDefault) out = KIVO_TRY(setDefaultLogin(out, entry.name));
  LoginEntry stored{entry.name, entry.url, entry.token, wantDefault, entry.user};
  return UpsertResult{std::move(out), std::move(stored)};
}

Result<std::string> setDefaultLogin(std::string_view data, std::string_view name) {
  const std::string text = KIVO_TRY(editable(data));
  const TeaFile f = KIVO_TRY(readForEdit(text));
  ptrdiff_t idx = findByName(f, name);
  if (idx < 0) return fail(notFound(name));
  return setDefaultAt(text, f, static_cast<size_t>(idx));
}

Result<RemoveResult> removeLogin(std::string_view data, std::string_view name) {
  const std::string text = KIVO_TRY(editable(data));
  const TeaFile f = KIVO_TRY(readForEdit(text));
  ptrdiff_t idx = findByName(f, name);
  if (idx < 0) return fail(notFound(name));
  const TeaItem& item = f.items[static_cast<size_t>(idx)];
  if (f.logins->value.style != 0) return fail(flowStyle(text, f.logins->value.begin));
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
    std::string_view rest = trimSpace(line);
    if (!rest.empty() && !(rest.starts_with('#') && indent > dashColumn)) break;
    if (!rest.empty()) to = next;
    at = next;
  }
  Edits edits;
  edits.replace(from, to, "");
  std::string out = std::move(edits).apply(text);
  if (!item.isDefault) return RemoveResult{std::move(out), ""};
  // The first remaining item is promoted by position.
  const TeaFile rest = KIVO_TRY(readForEdit(out));
  if (rest.items.empty()) return RemoveResult{std::move(out), ""};
  std::string promoted = rest.items.front().name;
  std::string promotedText = KIVO_TRY(setDefaultAt(out, rest, 0));
  return RemoveResult{std::move(promotedText), std::move(promoted)};
}

// ---- Files ----

Result<std::optional<std::string>> readTeaConfigFile(const std::string& path) {
  return readFileIfExists(path);
}

Result<std::optional<std::vector<LoginEntry>>> listLoginsFile(const std::string& path) {
  std::optional<std::string> data = KIVO_TRY(readTeaConfigFile(path));
  if (!data) return std::optional<std::vector<LoginEntry>>();
  return std::optional<std::vector<LoginEntry>>(KIVO_TRY(readLogins(*data)));
}

namespace {

// The end of path's links, which must not be a FIFO, a device or a socket: a rename over a device
// node (/dev/null as "no config") would replace the device with a file holding the tokens, and
// the lock file would be made beside it. (A directory fails on its own, at the read.)
Result<std::string> saveTarget(const std::string& path) {
  auto target = resolveSymlinks(path);
  if (!target) return fileFail(std::move(target).error());
  if (isSpecialFile(*target)) {
    return failPlain("gitea: config " + *target + " is not a regular file");
  }
  return std::move(*target);
}

}  // namespace

Status saveTeaConfigFile(const std::string& path, std::string_view data) {
  auto target = saveTarget(path);
  if (!target) return fail(std::move(target).error());
  if (auto made = makeDirs(dirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  if (auto saved = writeFileDurably(*target, data, 0600); !saved) {
    return fileFail(std::move(saved).error());
  }
  return {};
}

Result<ConfigLock> lockTeaConfigFile(const std::string& path) {
  auto target = saveTarget(path);
  if (!target) return fail(std::move(target).error());
  if (auto made = makeDirs(dirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  auto lock = FileLock::acquire(*target + ".lock", 0600);
  if (!lock) return fileFail(std::move(lock).error());
  // Every save runs under this lock, so what a killed save left is ours to clear.
  removeStaleTempFiles(*target);
  return std::move(*lock);
}

}  // namespace kivo::gitea
