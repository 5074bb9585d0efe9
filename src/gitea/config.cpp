// The login file editor. The file belongs to tea and may hold settings kivo
// never reads, so it is never rewritten from a model: it is kept as lines,
// the login items are found by the reader's line rules, and only the lines
// that must change are replaced, inserted or deleted.
#include "gitea/config.hpp"

#include <re2/re2.h>

#include <utility>

#include "base/file.hpp"
#include "base/text.hpp"
#include "gitea/auth.hpp"

namespace kivo::gitea {
namespace {

// Compiled at its first use (a login file written), not before main.
const RE2& plainScalar() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._:/~+=@-]*$");
  return re;
}

size_t leadingSpaces(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};
// A trimmed field text split at its first ":", key and value trimmed.
std::optional<KeyValue> splitField(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return KeyValue{TrimSpace(text.substr(0, colon)), TrimSpace(text.substr(colon + 1))};
}

bool isItemLine(std::string_view trimmed) { return trimmed == "-" || trimmed.starts_with("- "); }

// The field text of an item's first line: after the dash, trimmed.
std::string_view firstLineField(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.starts_with('-')) t.remove_prefix(1);
  return TrimSpace(t);
}

void applyEntryField(LoginEntry& e, std::string_view text) {
  auto kv = splitField(text);
  if (!kv) return;
  std::string value = editorUnquote(kv->value);
  if (kv->key == "name") {
    e.Name = std::move(value);
  } else if (kv->key == "url") {
    e.URL = std::move(value);
  } else if (kv->key == "token") {
    e.Token = std::move(value);
  } else if (kv->key == "user") {
    e.User = std::move(value);
  } else if (kv->key == "default") {
    e.Default = value == "true";
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hex digits at s[pos], or -1.
long hexAt(std::string_view s, size_t pos, size_t digits) {
  if (pos + digits > s.size()) return -1;
  long v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hexDigit(s[pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Undoes the escapes yamlScalar writes; anything else, a lone or unknown
// backslash included, stays as it is.
std::string unescapeDoubleQuoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    // The one-letter escapes and the characters they stand for.
    constexpr std::string_view kEscapes = "\"\\abfnrtv";
    constexpr std::string_view kMeanings = "\"\\\a\b\f\n\r\t\v";
    const char c = s[i + 1];
    if (size_t k = kEscapes.find(c); k != std::string_view::npos) {
      out.push_back(kMeanings[k]);
      ++i;
      continue;
    }
    size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    long v = digits == 0 ? -1 : hexAt(s, i + 2, digits);
    if (v < 0) {
      out.push_back(s[i]);
      continue;
    }
    if (c == 'x') {
      out.push_back(static_cast<char>(v));  // a raw byte, as %q wrote it
    } else {
      AppendRune(out, static_cast<char32_t>(v));
    }
    i += 1 + digits;
  }
  return out;
}

// Makes item `target` the default and every other item not: each item's
// default line is rewritten, or inserted at its end. Walking backwards keeps
// the spans not yet visited valid when a line is inserted.
std::string setDefaultAt(configDoc& doc, size_t target) {
  const std::string indent = doc.fieldIndent();
  for (size_t i = doc.items.size(); i-- > 0;) {
    setFieldInItem(doc.lines, doc.items[i], "default", i == target ? "true" : "false", indent);
  }
  return joinLines(doc.lines);
}

Error notFound(std::string_view name) {
  return Error::Plain("gitea: login " + Quote(name) + " not found");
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

// The logins header for a section about to get its first item. An empty flow list ("[]")
// cannot be followed by block items, so it goes; a comment after it stays.
std::string blockListHeader(const std::string& header) {
  std::string_view text = TrimSpace(header);
  std::string_view value = TrimSpace(text.substr(std::string_view("logins:").size()));
  if (!value.starts_with("[]")) return header;
  std::string_view comment = TrimSpace(value.substr(2));
  if (comment.empty()) return "logins:";
  if (!comment.starts_with('#')) return header;
  return "logins: " + std::string(comment);
}

}  // namespace

// ---- Lines ----

std::vector<std::string> splitLines(std::string_view data) {
  if (data.empty()) return {};
  if (data.ends_with('\n')) data.remove_suffix(1);
  return Split(data, "\n");
}

std::string joinLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string out = Join(lines, "\n");
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

std::string yamlScalar(std::string_view s) {
  if (RE2::FullMatch(s, plainScalar())) return std::string(s);
  return Quote(s);
}

std::string editorUnquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return unescapeDoubleQuoted(value.substr(1, value.size() - 2));
  }
  return unquoteYAML(value);
}

// ---- The parsed view ----

configDoc parseConfigDoc(std::string_view data) {
  configDoc doc;
  doc.lines = splitLines(data);
  bool inLogins = false;
  bool inItem = false;  // the last item is being read; never after a top-level line
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const std::string& line = doc.lines[i];
    std::string_view text = TrimSpace(line);
    if (text.empty() || text.starts_with('#')) continue;
    size_t indent = leadingSpaces(line);
    if (indent == 0) {
      inLogins = text.starts_with("logins:");
      if (inLogins && doc.loginsHeader < 0) doc.loginsHeader = static_cast<ptrdiff_t>(i);
      inItem = false;
      continue;
    }
    if (!inLogins) continue;
    if (isItemLine(text)) {
      if (inItem) doc.items.back().end = i;
      if (doc.items.empty()) doc.itemIndent = line.substr(0, indent);
      loginItemSpan& span = doc.items.emplace_back();
      span.start = i;
      span.end = i + 1;
      if (auto kv = splitField(firstLineField(line)); kv && kv->key == "name") {
        span.name = editorUnquote(kv->value);
      }
      inItem = true;
      continue;
    }
    if (inItem) doc.items.back().end = i + 1;
  }
  return doc;
}

ptrdiff_t configDoc::findItem(std::string_view name) const {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == name) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

LoginEntry configDoc::entryAt(const loginItemSpan& item) const {
  LoginEntry e;
  applyEntryField(e, firstLineField(lines[item.start]));
  for (size_t i = item.start + 1; i < item.end; ++i) {
    std::string_view text = TrimSpace(lines[i]);
    if (text.empty() || text.starts_with('#')) continue;
    applyEntryField(e, text);
  }
  return e;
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

// Every line of the item that holds the key is rewritten, not only the first:
// the reader takes the last one, so an item written with the key twice would
// otherwise keep its old value.
void setFieldInItem(std::vector<std::string>& lines, const loginItemSpan& item,
                    std::string_view key, std::string_view value, std::string_view fieldIndent) {
  const std::string field = std::string(key) + ": " + std::string(value);
  bool found = false;
  std::string& first = lines[item.start];
  if (auto kv = splitField(firstLineField(first)); kv && kv->key == key) {
    first = first.substr(0, first.find('-')) + "- " + field;
    found = true;
  }
  for (size_t i = item.start + 1; i < item.end; ++i) {
    if (auto kv = splitField(TrimSpace(lines[i])); kv && kv->key == key) {
      lines[i] = lines[i].substr(0, leadingSpaces(lines[i])) + field;
      found = true;
    }
  }
  if (found) return;
  lines.insert(lines.begin() + static_cast<ptrdiff_t>(item.end), std::string(fieldIndent) + field);
}

std::vector<LoginEntry> ListLogins(std::string_view data) {
  configDoc doc = parseConfigDoc(data);
  std::vector<LoginEntry> out;
  out.reserve(doc.items.size());
  for (const loginItemSpan& item : doc.items) out.push_back(doc.entryAt(item));
  return out;
}

Result<UpsertResult> UpsertLogin(std::string_view data, const LoginEntry& entry, bool makeDefault) {
  if (TrimSpace(entry.Name).empty()) return FailPlain("gitea: login name must not be empty");
  if (TrimSpace(entry.URL).empty()) return FailPlain("gitea: login url must not be empty");
  if (entry.Token.empty()) return FailPlain("gitea: login token must not be empty");

  configDoc doc = parseConfigDoc(data);
  ptrdiff_t idx = doc.findItem(entry.Name);
  if (idx < 0) {
    const bool wantDefault = makeDefault || doc.items.empty();
    std::vector<std::string> block =
        newLoginBlock(doc.itemIndent, entry.Name, entry.URL, entry.Token, wantDefault, entry.User);
    std::vector<std::string>& lines = doc.lines;
    size_t insertAt;
    if (doc.loginsHeader < 0 && lines.empty()) {
      lines = {"logins:"};
      insertAt = 1;
    } else if (doc.loginsHeader < 0) {
      lines.push_back("");
      lines.push_back("logins:");
      insertAt = lines.size();
    } else if (doc.items.empty()) {
      std::string& header = lines[static_cast<size_t>(doc.loginsHeader)];
      header = blockListHeader(header);
      insertAt = static_cast<size_t>(doc.loginsHeader) + 1;
      // Indented lines under the header that belong to no item go before the
      // new one; right under the header they would be read as its fields.
      for (size_t i = insertAt; i < lines.size(); ++i) {
        std::string_view text = TrimSpace(lines[i]);
        if (text.empty() || text.starts_with('#')) continue;
        if (leadingSpaces(lines[i]) == 0) break;
        insertAt = i + 1;
      }
    } else {
      insertAt = doc.items.back().end;
    }
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(insertAt), block.begin(), block.end());
    std::string text = joinLines(lines);
    if (wantDefault) text = KIVO_TRY(SetDefaultLogin(text, entry.Name));
    LoginEntry stored = entry;
    stored.Default = wantDefault;
    return UpsertResult{std::move(text), std::move(stored)};
  }

  const loginItemSpan item = doc.items[static_cast<size_t>(idx)];
  const LoginEntry existing = doc.entryAt(item);
  const bool wantDefault = existing.Default || makeDefault;
  const std::string indent = doc.fieldIndent();
  setFieldInItem(doc.lines, item, "name", yamlScalar(entry.Name), indent);
  setFieldInItem(doc.lines, item, "url", yamlScalar(entry.URL), indent);
  setFieldInItem(doc.lines, item, "token", yamlScalar(entry.Token), indent);
  setFieldInItem(doc.lines, item, "user", yamlScalar(entry.User), indent);
  setFieldInItem(doc.lines, item, "default", wantDefault ? "true" : "false", indent);
  std::string text = joinLines(doc.lines);
  if (wantDefault) text = KIVO_TRY(SetDefaultLogin(text, entry.Name));
  // Every name line now holds entry.Name (the one the item was found by).
  LoginEntry stored{entry.Name, entry.URL, entry.Token, wantDefault, entry.User};
  return UpsertResult{std::move(text), std::move(stored)};
}

Result<std::string> SetDefaultLogin(std::string_view data, std::string_view name) {
  configDoc doc = parseConfigDoc(data);
  ptrdiff_t idx = doc.findItem(name);
  if (idx < 0) return Fail(notFound(name));
  return setDefaultAt(doc, static_cast<size_t>(idx));
}

Result<RemoveResult> RemoveLogin(std::string_view data, std::string_view name) {
  configDoc doc = parseConfigDoc(data);
  ptrdiff_t idx = doc.findItem(name);
  if (idx < 0) return Fail(notFound(name));
  const loginItemSpan item = doc.items[static_cast<size_t>(idx)];
  const LoginEntry removed = doc.entryAt(item);
  doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(item.start),
                  doc.lines.begin() + static_cast<ptrdiff_t>(item.end));
  std::string text = joinLines(doc.lines);
  if (!removed.Default) return RemoveResult{std::move(text), ""};
  // The first remaining item is promoted by position, not looked up by its
  // name, so an item whose name the lookup cannot see still gets it.
  configDoc rest = parseConfigDoc(text);
  if (rest.items.empty()) return RemoveResult{std::move(text), ""};
  std::string promoted = rest.entryAt(rest.items.front()).Name;
  return RemoveResult{setDefaultAt(rest, 0), std::move(promoted)};
}

// ---- Files ----

Result<std::optional<std::string>> ReadTeaConfigFile(const std::string& path) {
  return ReadFileIfExists(path);
}

Result<std::optional<std::vector<LoginEntry>>> ListLoginsFile(const std::string& path) {
  std::optional<std::string> data = KIVO_TRY(ReadTeaConfigFile(path));
  if (!data) return std::optional<std::vector<LoginEntry>>();
  return std::optional<std::vector<LoginEntry>>(ListLogins(*data));
}

Status SaveTeaConfigFile(const std::string& path, std::string_view data) {
  auto target = ResolveSymlinks(path);
  if (!target) return fileFail(std::move(target).error());
  if (auto made = MakeDirs(DirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  if (auto saved = WriteFileDurably(*target, data, 0600); !saved) {
    return fileFail(std::move(saved).error());
  }
  return {};
}

Result<ConfigLock> LockTeaConfigFile(const std::string& path) {
  auto target = ResolveSymlinks(path);
  if (!target) return fileFail(std::move(target).error());
  if (auto made = MakeDirs(DirOf(*target), 0700); !made) return fileFail(std::move(made).error());
  auto lock = FileLock::Acquire(*target + ".lock", 0600);
  if (!lock) return fileFail(std::move(lock).error());
  // Every save runs under this lock, so what a killed save left is ours to clear.
  RemoveStaleTempFiles(*target);
  return std::move(*lock);
}

}  // namespace kivo::gitea
