// Token resolution and the reader of tea's login config. The file is YAML and
// is read as tea reads it; the reader keeps where every value stands, so the
// login editor changes exactly a value's bytes by the same reading.
#include "gitea/auth.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::gitea {
namespace {

std::optional<std::string> configPath(const AuthOptions& opts, const EnvLookup& env) {
  return LoginFilePath(opts.ConfigPath, env, opts.Home.empty() ? HomeDir() : opts.Home);
}

// An item matches when its URL has the wanted host; a default match wins over
// an earlier plain one, and a login for another host never lends its token.
teaLogin pickLogin(const std::vector<teaLogin>& logins, std::string_view siteURL) {
  const std::string want = hostOf(siteURL);
  const teaLogin* firstMatch = nullptr;
  if (want.empty()) return {};
  for (const teaLogin& l : logins) {
    if (hostOf(l.URL) != want) continue;
    if (l.Default) return l;
    if (firstMatch == nullptr) firstMatch = &l;
  }
  return firstMatch ? *firstMatch : teaLogin{};
}

}  // namespace

std::optional<std::string> osEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::optional<std::string>> osReadFile(const std::string& path) {
  return ReadFileIfExists(path);
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

std::string hostOf(std::string_view rawURL) {
  std::string s(TrimSpace(rawURL));
  if (s.empty()) return {};
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::Parse(s);
  if (!u) return {};
  return ToLowerASCII(u->host);
}

std::string HostOf(std::string_view rawURL) { return hostOf(rawURL); }

std::optional<std::string> LoginFilePath(std::string_view configFlag, const EnvLookup& env,
                                         std::string_view home) {
  if (std::string_view flag = TrimSpace(configFlag); !flag.empty()) return ExpandHome(flag, home);
  if (auto v = env("TEA_CONFIG")) {
    std::string_view trimmed = TrimSpace(*v);
    if (!trimmed.empty()) return ExpandHome(trimmed, home);
  }
  // tea's place, by the XDG rule of its xdg library: the variable counts only as an absolute
  // path, as it stands (no trimming, no "~").
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return url::CleanPath(*xdg + "/tea/config.yml");
  }
  if (home.empty()) return std::nullopt;
  return url::CleanPath(std::string(home) + "/.config/tea/config.yml");
}

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (home.empty() || (path != "~" && !path.starts_with("~/"))) return std::string(path);
  return url::CleanPath(std::string(home) + "/" + std::string(path.substr(1)));
}

Result<teaLogin> parseTeaConfig(std::string_view data, std::string_view siteURL) {
  teaFile file = KIVO_TRY(readTeaFile(data));
  std::vector<teaLogin> logins;
  logins.reserve(file.items.size());
  for (const teaItem& item : file.items) {
    logins.push_back(teaLogin{item.Name, item.URL, item.Token, item.Default});
  }
  if (logins.empty()) return teaLogin{};
  return pickLogin(logins, siteURL);
}

Result<std::optional<std::string>> DefaultLoginURL(const AuthOptions& opts) {
  const EnvLookup env = opts.Env ? opts.Env : EnvLookup(osEnv);
  std::optional<std::string> path = configPath(opts, env);
  if (!path) return std::nullopt;
  const ReadFileFunc read = opts.ReadFile ? opts.ReadFile : ReadFileFunc(osReadFile);
  // A file that is missing or cannot be read names no server; the token lookup reports the latter.
  auto data = read(*path);
  if (!data || !*data) return std::nullopt;
  auto file = readTeaFile(**data);
  if (!file) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(file).error()));
  }
  for (const teaItem& item : file->items) {
    if (item.Default) return item.URL;
  }
  return std::nullopt;
}

// ---- The YAML reader ----
//
// A reader of the YAML a login file is written in: block mappings and
// sequences at any indentation YAML allows, flow collections, every scalar
// style with its escapes and folding, comments, "---" and "...". It reads
// what libyaml (and so tea's reader, a port of it) reads, and refuses with a
// line number what a login file never needs: anchors, aliases, tags and
// complex keys. It keeps where every node stands so that the editor can
// replace a value's bytes and nothing else.

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }
bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

constexpr int kMaxDepth = 200;

class yamlParser {
 public:
  explicit yamlParser(std::string_view s) : s_(s) {}

  Result<yamlDoc> run() {
    yamlDoc doc;
    if (s_.starts_with("\xEF\xBB\xBF")) {
      bom_ = true;
      p_ = 3;
    }
    if (!checkCharacters()) {
      return FailPlain("line " + std::to_string(lineNumberAt(s_, errAt_)) + ": " + *err_);
    }
    bool sawStart = false;
    for (;;) {
      if (eof(p_)) break;
      if (col(p_) == 0 && at(p_) == '%' && !sawStart) {
        skipLine();
        continue;
      }
      if (atMarker(p_)) {
        if (at(p_) == '.' || sawStart) break;
        sawStart = true;
        p_ += 3;
        if (!lineRestEmpty()) {
          doc.root = inlineNode(-1, false);
          break;
        }
        if (eof(p_)) break;
        p_ = pastBreak(p_);
        continue;
      }
      while (at(p_) == ' ') ++p_;
      if (at(p_) == '\t') {
        size_t q = p_;
        while (isBlankChar(at(q))) ++q;
        if (!eof(q) && !breakAt(q) && s_[q] != '#') {
          fail(q, "tab in indentation");
          break;
        }
        p_ = q;
      }
      if (eof(p_) || breakAt(p_) || s_[p_] == '#') {
        skipLine();
        continue;
      }
      doc.root = blockAt(-1);
      break;
    }
    if (!err_ && !eof(p_) && !atMarker(p_)) fail(p_, "expected key: value");
    if (err_) {
      return FailPlain("line " + std::to_string(lineNumberAt(s_, errAt_)) + ": " + *err_);
    }
    doc.end = p_;
    return doc;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;
  std::optional<std::string> err_;
  size_t errAt_ = 0;
  int depth_ = 0;
  bool bom_ = false;

  // A YAML text is UTF-8 of printable characters, tab and line breaks.
  bool checkCharacters() {
    for (size_t i = bom_ ? 3 : 0; i < s_.size();) {
      DecodedRune r = DecodeRune(s_, i);
      const char32_t c = r.rune;
      const bool ok = r.size > 0 && !(c == 0xFFFD && r.size == 1) &&
                      (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) ||
                       c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                       (c >= 0x10000 && c <= 0x10FFFF));
      if (!ok) {
        fail(i, "invalid character");
        return false;
      }
      i += r.size;
    }
    return true;
  }

  void fail(size_t at, std::string what) {
    if (err_) return;
    err_ = std::move(what);
    errAt_ = at;
  }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool eof(size_t i) const { return i >= s_.size(); }
  // A line break: "\n", "\r\n" or, as in YAML, a lone "\r".
  bool breakAt(size_t i) const { return at(i) == '\n' || at(i) == '\r'; }
  bool blankOrEnd(size_t i) const { return eof(i) || isBlankChar(s_[i]) || breakAt(i); }
  size_t col(size_t i) const {
    size_t k = i;
    while (k > 0 && s_[k - 1] != '\n' && s_[k - 1] != '\r') --k;
    if (k == 0 && bom_) return i >= 3 ? i - 3 : 0;
    return i - k;
  }
  size_t pastBreak(size_t i) const {
    if (at(i) == '\r' && at(i + 1) == '\n') return i + 2;
    return i + 1;
  }
  bool atMarker(size_t i) const {
    if (col(i) != 0 || i + 3 > s_.size()) return false;
    std::string_view m = s_.substr(i, 3);
    return (m == "---" || m == "...") && blankOrEnd(i + 3);
  }
  void skipLine() {
    while (!eof(p_) && !breakAt(p_)) ++p_;
    if (!eof(p_)) p_ = pastBreak(p_);
  }
  // Skips blanks and a comment; true when nothing else is left on the line.
  bool lineRestEmpty() {
    while (isBlankChar(at(p_))) ++p_;
    if (at(p_) == '#') {
      while (!eof(p_) && !breakAt(p_)) ++p_;
    }
    return eof(p_) || breakAt(p_);
  }
  // From a line end: to the first content of a later line (after its
  // indentation). False at the end of the text or of the document.
  bool nextLineContent() {
    for (;;) {
      if (eof(p_)) return false;
      p_ = pastBreak(p_);
      if (atMarker(p_)) return false;
      while (at(p_) == ' ') ++p_;
      size_t q = p_;
      while (isBlankChar(at(q))) ++q;
      if (eof(q) || breakAt(q) || s_[q] == '#') {
        p_ = q;
        lineRestEmpty();
        continue;
      }
      if (q != p_) {
        fail(q, "tab in indentation");
        return false;
      }
      return true;
    }
  }
  // After a node that ended on its line: nothing but a comment may follow.
  void endOfLine() {
    if (!lineRestEmpty()) {
      fail(p_, "expected key: value");
      return;
    }
    nextLineContent();
  }

  bool unsupported(size_t i) {
    char c = at(i);
    if (c == '&' || c == '*' || c == '!') {
      fail(i, "anchors, aliases and tags are not supported");
      return true;
    }
    if ((c == '?' || c == ':') && blankOrEnd(i + 1)) {
      fail(i, "complex keys are not supported");
      return true;
    }
    return false;
  }

  bool plainStart(size_t i, bool flow) const {
    char c = at(i);
    if (eof(i) || isBlankChar(c) || breakAt(i)) return false;
    if (std::string_view(",[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos) return false;
    if (c == '-' || c == '?' || c == ':') {
      char n = at(i + 1);
      if (blankOrEnd(i + 1)) return false;
      if (flow && isFlowIndicator(n)) return false;
    }
    return true;
  }

  // True when an implicit key followed by ": " starts at p_.
  bool keyAhead() const {
    size_t i = p_;
    char c = at(i);
    if (c == '"' || c == '\'') {
      for (++i; !eof(i) && !breakAt(i); ++i) {
        if (c == '\'' && s_[i] == '\'' && at(i + 1) == '\'') {
          ++i;
          continue;
        }
        if (c == '"' && s_[i] == '\\') {
          ++i;
          continue;
        }
        if (s_[i] == c) break;
      }
      if (at(i) != c) return false;
      ++i;
    } else {
      if (!plainStart(i, false)) return false;
      for (; !eof(i) && !breakAt(i); ++i) {
        if (s_[i] == ':' && blankOrEnd(i + 1)) break;
        if (isBlankChar(s_[i]) && at(i + 1) == '#') return false;
      }
    }
    while (isBlankChar(at(i))) ++i;
    return at(i) == ':' && blankOrEnd(i + 1);
  }

  // A node whose first content stands at p_, at the start of its line after
  // the indentation (col(p_) > parentIndent).
  yamlNode blockAt(int parentIndent) {
    if (at(p_) == '-' && blankOrEnd(p_ + 1)) return blockSeq();
    return inlineNode(parentIndent, true);
  }

  // A node starting at p_ on a line that may hold more before it. compact:
  // a mapping or sequence may start here (after "- ", or at a line start).
  yamlNode inlineNode(int parentIndent, bool compact) {
    if (depth_ > kMaxDepth) {
      fail(p_, "nesting too deep");
      return {};
    }
    char c = at(p_);
    if (c == '-' && blankOrEnd(p_ + 1)) {
      if (compact) return blockSeq();
      fail(p_, "expected key: value");
      return {};
    }
    if (compact && keyAhead()) return blockMap();
    if (unsupported(p_)) return {};
    yamlNode n;
    if (c == '|' || c == '>') return blockScalar(parentIndent);
    if (c == '[' || c == '{') {
      n = flowNode();
    } else if (c == '"' || c == '\'') {
      n = quoted();
    } else if (plainStart(p_, false)) {
      n = plain(parentIndent, false);
      if (at(p_) == ':') {
        fail(p_, "expected key: value");
        return n;
      }
    } else {
      fail(p_, "expected key: value");
      return n;
    }
    if (!err_) endOfLine();
    return n;
  }

  // The value after a key's ':' or an item's '-' at p_.
  yamlNode value(int parentIndent, bool afterDash) {
    yamlNode n;
    n.begin = n.end = p_;
    while (isBlankChar(at(p_))) ++p_;
    if (!eof(p_) && !breakAt(p_) && s_[p_] != '#') {
      ++depth_;
      yamlNode v = inlineNode(parentIndent, afterDash);
      --depth_;
      return v;
    }
    lineRestEmpty();
    if (!nextLineContent()) return n;
    const int c = static_cast<int>(col(p_));
    const bool dash = at(p_) == '-' && blankOrEnd(p_ + 1);
    if (c > parentIndent || (c == parentIndent && !afterDash && dash)) {
      ++depth_;
      yamlNode v = blockAt(parentIndent);
      --depth_;
      return v;
    }
    return n;
  }

  yamlNode blockMap() {
    yamlNode m;
    m.kind = yamlNode::Map;
    m.begin = m.end = p_;
    m.indent = col(p_);
    const int indent = static_cast<int>(m.indent);
    for (;;) {
      if (at(p_) == '-' && blankOrEnd(p_ + 1)) {
        fail(p_, "expected key: value");
        break;
      }
      if (unsupported(p_)) break;
      yamlEntry e;
      const size_t keyAt = p_;
      if (at(p_) == '"' || at(p_) == '\'') {
        e.key = quoted();
        if (err_) break;
        if (s_.substr(keyAt, p_ - keyAt).find_first_of("\r\n") != std::string_view::npos) {
          fail(keyAt, "expected key: value");
          break;
        }
      } else if (plainStart(p_, false)) {
        size_t i = p_;
        while (!eof(i) && !breakAt(i) && !(s_[i] == ':' && blankOrEnd(i + 1)) &&
               !(isBlankChar(s_[i]) && at(i + 1) == '#')) {
          ++i;
        }
        size_t end = i;
        while (end > p_ && isBlankChar(s_[end - 1])) --end;
        e.key.kind = yamlNode::Scalar;
        e.key.begin = p_;
        e.key.end = end;
        e.key.value = std::string(s_.substr(p_, end - p_));
        p_ = i;
      } else {
        fail(p_, "expected key: value");
        break;
      }
      while (isBlankChar(at(p_))) ++p_;
      if (at(p_) != ':' || !blankOrEnd(p_ + 1)) {
        fail(keyAt, "expected key: value");
        break;
      }
      ++p_;
      e.colon = p_;
      for (const yamlEntry& prev : m.entries) {
        if (prev.key.value == e.key.value) {
          fail(keyAt,
               "key already defined at line " + std::to_string(lineNumberAt(s_, prev.key.begin)));
          break;
        }
      }
      if (err_) break;
      e.value = value(indent, false);
      m.end = std::max(e.colon, e.value.end);
      m.entries.push_back(std::move(e));
      if (err_ || eof(p_) || atMarker(p_)) break;
      const int c = static_cast<int>(col(p_));
      if (c < indent) break;
      if (c > indent) {
        fail(p_, "expected key: value");
        break;
      }
    }
    return m;
  }

  yamlNode blockSeq() {
    yamlNode q;
    q.kind = yamlNode::Seq;
    q.begin = p_;
    q.indent = col(p_);
    const int indent = static_cast<int>(q.indent);
    for (;;) {
      const size_t dash = p_;
      ++p_;
      yamlNode item = value(indent, true);
      item.lead = dash;
      q.end = std::max(dash + 1, item.end);
      q.items.push_back(std::move(item));
      if (err_ || eof(p_) || atMarker(p_)) break;
      const int c = static_cast<int>(col(p_));
      if (c == indent && at(p_) == '-' && blankOrEnd(p_ + 1)) continue;
      if (c > indent) fail(p_, "expected key: value");
      break;
    }
    return q;
  }

  // A plain scalar at p_; stops before ": ", " #", a line end that no
  // continuation line follows, and in flow context before an indicator.
  yamlNode plain(int parentIndent, bool flow) {
    yamlNode n;
    n.kind = yamlNode::Scalar;
    n.begin = p_;
    std::string out;
    size_t lineFrom = p_;
    for (;;) {
      size_t i = lineFrom;
      size_t textEnd = i;
      bool stopped = false;  // by an indicator or comment, not by the line end
      while (!eof(i) && !breakAt(i)) {
        char c = s_[i];
        if (c == ':' && (blankOrEnd(i + 1) || (flow && isFlowIndicator(at(i + 1))))) {
          stopped = true;
          break;
        }
        if (flow && isFlowIndicator(c)) {
          stopped = true;
          break;
        }
        if (isBlankChar(c)) {
          size_t j = i;
          while (isBlankChar(at(j))) ++j;
          if (at(j) == '#') {
            stopped = true;
            break;
          }
          i = j;
          continue;
        }
        ++i;
        textEnd = i;
      }
      out.append(s_.substr(lineFrom, textEnd - lineFrom));
      n.end = textEnd;
      p_ = textEnd;
      if (stopped || eof(i)) break;
      // A continuation line: more indented than the parent, not a comment.
      size_t q = i;
      int breaks = 0;
      bool more = false;
      for (;;) {
        q = pastBreak(q);
        ++breaks;
        if (atMarker(q)) break;
        size_t spaces = 0;
        while (at(q + spaces) == ' ') ++spaces;
        size_t r = q + spaces;
        while (isBlankChar(at(r))) ++r;
        if (eof(r)) break;
        if (breakAt(r)) {
          q = r;
          continue;
        }
        if (s_[r] == '#') break;
        if (!flow && static_cast<int>(spaces) <= parentIndent) break;
        if (flow && (isFlowIndicator(s_[r]) || (s_[r] == ':' && blankOrEnd(r + 1)))) {
          // The flow collection goes on; the scalar ends here.
          break;
        }
        if (!flow && s_[r] == ':' && blankOrEnd(r + 1)) break;
        more = true;
        q = r;
        break;
      }
      if (!more) break;
      if (breaks == 1) {
        out.push_back(' ');
      } else {
        out.append(static_cast<size_t>(breaks - 1), '\n');
      }
      lineFrom = q;
    }
    n.value = std::move(out);
    if (n.value.empty() || n.value == "~" || n.value == "null" || n.value == "Null" ||
        n.value == "NULL") {
      n.kind = yamlNode::Null;
      n.value.clear();
    }
    return n;
  }

  // Folds the white space at p_ inside a quoted scalar: blanks stay unless a
  // line break follows; one break becomes a space, more become all but one.
  bool foldQuoted(std::string& out) {
    size_t j = p_;
    while (isBlankChar(at(j))) ++j;
    if (!eof(j) && !breakAt(j)) {
      out.append(s_.substr(p_, j - p_));
      p_ = j;
      return true;
    }
    int breaks = 0;
    while (!eof(j) && breakAt(j)) {
      j = pastBreak(j);
      ++breaks;
      if (atMarker(j)) return false;
      while (isBlankChar(at(j))) ++j;
    }
    if (eof(j)) return false;
    if (breaks == 1) {
      out.push_back(' ');
    } else {
      out.append(static_cast<size_t>(breaks - 1), '\n');
    }
    p_ = j;
    return true;
  }

  yamlNode quoted() {
    yamlNode n;
    n.kind = yamlNode::Scalar;
    n.style = at(p_);
    n.begin = p_;
    const char q = at(p_);
    ++p_;
    std::string out;
    for (;;) {
      if (eof(p_)) {
        fail(n.begin, "unterminated quoted value");
        return n;
      }
      char c = s_[p_];
      if (q == '\'' && c == '\'') {
        if (at(p_ + 1) == '\'') {
          out.push_back('\'');
          p_ += 2;
          continue;
        }
        ++p_;
        break;
      }
      if (q == '"' && c == '"') {
        ++p_;
        break;
      }
      if (q == '"' && c == '\\') {
        if (!escape(out)) return n;
        continue;
      }
      if (isBlankChar(c) || breakAt(p_)) {
        if (!foldQuoted(out)) {
          fail(n.begin, "unterminated quoted value");
          return n;
        }
        continue;
      }
      out.push_back(c);
      ++p_;
    }
    n.end = p_;
    n.value = std::move(out);
    return n;
  }

  // One escape of a double-quoted scalar at p_ (the backslash).
  bool escape(std::string& out) {
    const size_t at0 = p_;
    char e = at(p_ + 1);
    if (breakAt(p_ + 1)) {
      // An escaped line break joins the lines; the next line's leading blanks go.
      p_ = pastBreak(p_ + 1);
      while (isBlankChar(at(p_))) ++p_;
      while (!eof(p_) && breakAt(p_)) {
        out.push_back('\n');
        p_ = pastBreak(p_);
        while (isBlankChar(at(p_))) ++p_;
      }
      return true;
    }
    static constexpr std::string_view kFrom = "0abt\tnvfre \"/\\";
    static constexpr std::string_view kTo = {"\0\a\b\t\t\n\v\f\r\x1b \"/\\", 14};
    if (size_t k = kFrom.find(e); k != std::string_view::npos && !eof(p_ + 1)) {
      out.push_back(kTo[k]);
      p_ += 2;
      return true;
    }
    char32_t r = 0;
    size_t digits = 0;
    switch (e) {
      case 'N':
        r = 0x85;
        break;
      case '_':
        r = 0xA0;
        break;
      case 'L':
        r = 0x2028;
        break;
      case 'P':
        r = 0x2029;
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        fail(at0, "invalid escape in a double-quoted value");
        return false;
    }
    p_ += 2;
    if (digits > 0) {
      uint32_t v = 0;
      for (size_t k = 0; k < digits; ++k) {
        char h = at(p_ + k);
        int d = h >= '0' && h <= '9'   ? h - '0'
                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                       : -1;
        if (d < 0) {
          fail(at0, "invalid escape in a double-quoted value");
          return false;
        }
        v = v * 16 + static_cast<uint32_t>(d);
      }
      if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        fail(at0, "invalid escape in a double-quoted value");
        return false;
      }
      p_ += digits;
      r = v;
    }
    AppendRune(out, r);
    return true;
  }

  // The leading breaks and indentation of a block scalar's lines, as libyaml
  // reads them; sets indent from the first content line when it is 0.
  bool blockBreaks(size_t& i, size_t& indent, std::string& breaks, int parentIndent) {
    size_t maxIndent = 0;
    for (;;) {
      while ((indent == 0 || col(i) < indent) && at(i) == ' ') ++i;
      maxIndent = std::max(maxIndent, col(i));
      if ((indent == 0 || col(i) < indent) && at(i) == '\t') {
        fail(i, "tab in indentation");
        return false;
      }
      if (eof(i) || !breakAt(i)) break;
      breaks.push_back('\n');
      i = pastBreak(i);
    }
    if (indent == 0) {
      indent = std::max<size_t>({maxIndent, static_cast<size_t>(parentIndent + 1), 1});
    }
    return true;
  }

  yamlNode blockScalar(int parentIndent) {
    yamlNode n;
    n.kind = yamlNode::Scalar;
    n.style = at(p_);
    n.begin = p_;
    const bool literal = at(p_) == '|';
    size_t i = p_ + 1;
    int chomp = 0;
    size_t increment = 0;
    for (int k = 0; k < 2; ++k) {
      char c = at(i);
      if ((c == '+' || c == '-') && chomp == 0) {
        chomp = c == '+' ? 1 : -1;
        ++i;
      } else if (c >= '1' && c <= '9' && increment == 0) {
        increment = static_cast<size_t>(c - '0');
        ++i;
      } else if (c == '0') {
        fail(i, "expected key: value");
        return n;
      }
    }
    p_ = i;
    if (!blankOrEnd(p_) || !lineRestEmpty()) {
      fail(p_, "expected key: value");
      return n;
    }
    n.end = i;
    if (eof(p_)) return n;
    i = pastBreak(p_);
    size_t indent = 0;
    if (increment > 0) {
      indent = parentIndent >= 0 ? static_cast<size_t>(parentIndent) + increment : increment;
    }
    std::string out, leading, trailing;
    if (!blockBreaks(i, indent, trailing, parentIndent)) return n;
    bool leadingBlank = false;
    while (col(i) == indent && !eof(i)) {
      const bool trailingBlank = isBlankChar(s_[i]);
      if (!literal && leading == "\n" && !leadingBlank && !trailingBlank) {
        if (trailing.empty()) out.push_back(' ');
        leading.clear();
      } else {
        out += leading;
        leading.clear();
      }
      out += trailing;
      trailing.clear();
      leadingBlank = isBlankChar(s_[i]);
      size_t from = i;
      while (!eof(i) && !breakAt(i)) ++i;
      out.append(s_.substr(from, i - from));
      n.end = i;
      if (eof(i)) break;
      leading = "\n";
      i = pastBreak(i);
      if (!blockBreaks(i, indent, trailing, parentIndent)) return n;
    }
    if (chomp != -1) out += leading;
    if (chomp == 1) out += trailing;
    n.value = std::move(out);
    // i stands at the end of the text or at the first character of a line
    // less indented than the scalar: that line is the next node's.
    p_ = i;
    if (eof(p_) || atMarker(p_)) return n;
    if (lineRestEmpty()) nextLineContent();
    return n;
  }

  void skipFlowSpace() {
    for (;;) {
      while (isBlankChar(at(p_))) ++p_;
      if (at(p_) == '#') {
        while (!eof(p_) && !breakAt(p_)) ++p_;
      }
      if (eof(p_) || !breakAt(p_)) return;
      p_ = pastBreak(p_);
      if (atMarker(p_)) {
        fail(p_, "unterminated flow collection");
        return;
      }
    }
  }

  yamlNode flowNode() {
    if (depth_ > kMaxDepth) {
      fail(p_, "nesting too deep");
      return {};
    }
    char c = at(p_);
    if (unsupported(p_)) return {};
    if (c == '[' || c == '{') {
      ++depth_;
      yamlNode n = flowCollection();
      --depth_;
      return n;
    }
    if (c == '"' || c == '\'') return quoted();
    if (plainStart(p_, true)) return plain(-1, true);
    fail(p_, "expected key: value");
    return {};
  }

  yamlNode flowCollection() {
    yamlNode n;
    const char open = at(p_);
    const char close = open == '[' ? ']' : '}';
    n.kind = open == '[' ? yamlNode::Seq : yamlNode::Map;
    n.style = open;
    n.begin = p_;
    ++p_;
    for (;;) {
      skipFlowSpace();
      if (err_) return n;
      if (eof(p_)) {
        fail(n.begin, "unterminated flow collection");
        return n;
      }
      if (at(p_) == close) {
        ++p_;
        break;
      }
      size_t itemAt = p_;
      yamlNode first;
      if (!(at(p_) == ':' && (blankOrEnd(p_ + 1) || isFlowIndicator(at(p_ + 1))))) {
        first = flowNode();
        if (err_) return n;
        skipFlowSpace();
      } else {
        first.begin = first.end = p_;
      }
      if (at(p_) == ':') {
        ++p_;
        yamlEntry e;
        e.key = std::move(first);
        e.colon = p_;
        skipFlowSpace();
        if (at(p_) != ',' && at(p_) != close) {
          e.value = flowNode();
          if (err_) return n;
          skipFlowSpace();
        } else {
          e.value.begin = e.value.end = p_;
        }
        if (n.kind == yamlNode::Map) {
          n.entries.push_back(std::move(e));
        } else {
          yamlNode pair;
          pair.kind = yamlNode::Map;
          pair.style = '{';
          pair.begin = itemAt;
          pair.end = e.value.end;
          pair.entries.push_back(std::move(e));
          n.items.push_back(std::move(pair));
        }
      } else if (n.kind == yamlNode::Map) {
        yamlEntry e;
        e.key = std::move(first);
        e.colon = e.key.end;
        e.value.begin = e.value.end = e.key.end;
        n.entries.push_back(std::move(e));
      } else {
        n.items.push_back(std::move(first));
      }
      if (at(p_) == ',') {
        ++p_;
        continue;
      }
      if (at(p_) == close) {
        ++p_;
        break;
      }
      fail(p_, "expected key: value");
      return n;
    }
    n.end = p_;
    return n;
  }
};

}  // namespace

const yamlEntry* yamlNode::find(std::string_view key) const {
  for (const yamlEntry& e : entries) {
    if (e.key.kind == Scalar && e.key.value == key) return &e;
  }
  return nullptr;
}

int lineNumberAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  int n = 1;
  for (size_t i = 0; i < offset; ++i) {
    n += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  return n;
}

Result<yamlDoc> parseYAML(std::string_view text) { return yamlParser(text).run(); }

bool teaBool(const yamlNode& n) {
  if (n.kind != yamlNode::Scalar) return false;
  const std::string& v = n.value;
  if (n.style == 0 && (v == "true" || v == "True" || v == "TRUE")) return true;
  if (n.style == '"' || n.style == '\'') {
    if (v == "true") return true;
  }
  return v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" || v == "On" ||
         v == "ON";
}

Result<teaFile> readTeaFile(std::string_view text) {
  teaFile f;
  f.doc = KIVO_TRY(parseYAML(text));
  const yamlNode& root = f.doc.root;
  auto lineError = [&](size_t offset, std::string_view what) {
    return FailPlain("line " + std::to_string(lineNumberAt(text, offset)) + ": " +
                     std::string(what));
  };
  if (root.kind == yamlNode::Null) return f;
  if (root.kind != yamlNode::Map) return lineError(root.begin, "expected key: value");
  f.logins = root.find("logins");
  if (f.logins == nullptr || f.logins->value.kind == yamlNode::Null) return f;
  const yamlNode& list = f.logins->value;
  if (list.kind != yamlNode::Seq) {
    return lineError(list.begin, "expected list item under logins:");
  }
  for (const yamlNode& node : list.items) {
    teaItem item;
    item.node = &node;
    if (node.kind != yamlNode::Map && node.kind != yamlNode::Null) {
      return lineError(node.begin, "expected key: value");
    }
    for (const yamlEntry& e : node.entries) {
      const std::string& key = e.key.value;
      std::string* field = key == "name"    ? &item.Name
                           : key == "url"   ? &item.URL
                           : key == "token" ? &item.Token
                           : key == "user"  ? &item.User
                                            : nullptr;
      if (field == nullptr && key != "default") continue;
      if (e.value.kind == yamlNode::Map || e.value.kind == yamlNode::Seq) {
        return lineError(e.value.begin, "expected key: value");
      }
      if (field != nullptr) {
        *field = e.value.value;
      } else {
        item.Default = teaBool(e.value);
      }
    }
    f.items.push_back(std::move(item));
  }
  return f;
}

Result<ResolvedToken> ResolveToken(const AuthOptions& opts) {
  if (std::string_view flag = TrimSpace(opts.FlagToken); !flag.empty()) {
    return ResolvedToken{std::string(flag), SourceFlag};
  }
  const EnvLookup env = opts.Env ? opts.Env : EnvLookup(osEnv);
  if (auto v = env("KIVO_TOKEN")) {
    if (std::string_view token = TrimSpace(*v); !token.empty()) {
      return ResolvedToken{std::string(token), SourceEnv};
    }
  }
  std::optional<std::string> path = configPath(opts, env);
  if (!path) return ResolvedToken{};
  const ReadFileFunc read = opts.ReadFile ? opts.ReadFile : ReadFileFunc(osReadFile);
  // Only a missing file means "no login file": one that is there but cannot
  // be read would otherwise send the requests without a token, unexplained.
  auto data = read(*path);
  if (!data) return FailPlain("read tea config " + *path + ": " + data.error().Message());
  if (!*data) return ResolvedToken{};
  auto login = parseTeaConfig(**data, opts.SiteURL);
  if (!login) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(login).error()));
  }
  if (login->Token.empty()) return ResolvedToken{};
  return ResolvedToken{login->Token, SourceTeaConfig};
}

}  // namespace kivo::gitea
