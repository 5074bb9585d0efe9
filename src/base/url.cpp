// URL parsing, path cleaning and joining, and percent-encoding, by the rules the
// Go tools read URLs with, so that URLs written for them (tea's config, a server
// URL on the command line) are read the same way here.
#include "base/url.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace kivo::url {
namespace {

// Which part of a URL a byte is escaped or unescaped for; the sets differ.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

bool isHex(unsigned char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

// The caller must have checked c with isHex; any other byte gives a meaningless number.
unsigned char unhex(unsigned char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool in(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != set.npos;
}

// A "%" is in none of the sets below, so it is escaped in every mode; escape therefore takes
// decoded text, and text already escaped would come out escaped twice.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // Sub-delims are allowed in a reg-name; ":" and "[ ]" because the port and
  // IPv6 literals are part of the host here; "< > \"" because a host cannot
  // %-encode ASCII, so escaping them would make the URL unparsable.
  if ((mode == Mode::Host || mode == Mode::Zone) && in("!$&'()*+,;=:[]<>\"", c)) return false;
  if (in("-_.~", c)) return false;
  if (in("$&+,/:;=?@", c)) {
    switch (mode) {
      case Mode::Path:
        // "/" separates segments and the others are legal in a segment; only
        // "?" would end the path.
        return c == '?';
      case Mode::PathSegment:
        return in("/;,?", c);
      case Mode::UserPassword:
        return in("@/?:", c);
      case Mode::QueryComponent:
        return true;
      case Mode::Fragment:
        return false;
      case Mode::Host:
      case Mode::Zone:
        break;
    }
  }
  if (mode == Mode::Fragment && in("!()*", c)) return false;
  return true;
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Works in two passes: the first checks the whole text and counts the escapes, the second decodes
// with no checks of its own and relies on two hex digits after each "%". The mode decides which
// escapes and plain characters are let in.
Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t percents = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      ++percents;
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return failPlain("invalid URL escape " + quote(s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      // A host may %-encode only non-ASCII bytes, and "%25" for IPv6 zones.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && esc != "%25") {
        return failPlain("invalid URL escape " + quote(esc));
      }
      if (mode == Mode::Zone) {
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone may escape "%", a space, and bytes a host could hold unescaped: "%20" passes and
        // "%2F" fails.
        if (esc != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) {
          return failPlain("invalid URL escape " + quote(esc));
        }
      }
      i += 3;
      continue;
    }
    if (c == '+') {
      hasPlus = mode == Mode::QueryComponent;
    } else if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
      // Plain non-ASCII bytes in a host pass; ASCII that escape would have to encode, such as a
      // space, does not, because a host cannot carry it escaped.
      return failPlain("invalid character " + quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  if (percents == 0 && !hasPlus) return std::string(s);
  std::string out;
  out.reserve(s.size() - 2 * percents);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Takes the port with its colon. An empty text and a lone ":" are accepted, and the number itself
// is not limited in size.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "@" is accepted because parseAuthority splits at the last one, so earlier ones belong to the
// userinfo; "%" is accepted because unescape checks the escapes afterwards.
bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (!isAlnum(c) && !in("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

// Whether an escaped path written by the user is an acceptable spelling that
// escapedPath may hand back as written.
bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    // "%" passes here without a look at its digits; escapedPath has unescape check those.
    if (!in("!$&'()*+,;=:@[]%", c) && shouldEscape(c, mode)) return false;
  }
  return true;
}

bool containsCTL(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Both views point into the text given to getScheme, which must outlive them.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or "."; anything
// else before the first ":" means the text has no scheme.
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return failPlain("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return failPlain("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return failPlain("invalid port " + quote(colonPort) + " after host");
    }
    // The zone is decoded by rules of its own. "[a%25b]:8" is cut into "[a", "%25b" and "]:8", and
    // becomes "[a%b]:8"; URL::string turns the "%" back into "%25".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string h1 = KIVO_TRY(unescape(host.substr(0, zone), Mode::Host));
      std::string h2 = KIVO_TRY(unescape(host.substr(zone, close - zone), Mode::Zone));
      std::string h3 = KIVO_TRY(unescape(host.substr(close), Mode::Host));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return failPlain("invalid port " + quote(colonPort) + " after host");
    }
  }
  return unescape(host, Mode::Host);
}

// Userinfo is kept in its canonical escaped form: user, and ":" password when given.
Result<std::string> parseUserinfo(std::string_view info) {
  if (!validUserinfo(info)) return failPlain("net/url: invalid userinfo");
  size_t colon = info.find(':');
  std::string user = KIVO_TRY(unescape(info.substr(0, colon), Mode::UserPassword));
  std::string out = escape(user, Mode::UserPassword);
  if (colon != std::string_view::npos) {
    // Later colons belong to the password: "u:p:q" is kept as "u:p%3Aq", so the first colon still
    // divides the two.
    std::string password = KIVO_TRY(unescape(info.substr(colon + 1), Mode::UserPassword));
    out += ':';
    out += escape(password, Mode::UserPassword);
  }
  return out;
}

Status parseAuthority(std::string_view authority, URL& u) {
  // The last "@" divides, since a host cannot hold one: "a@b@h" has host "h" and userinfo "a@b",
  // stored as "a%40b".
  size_t at = authority.rfind('@');
  std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
  u.host = KIVO_TRY(parseHost(hostPart));
  if (at != std::string_view::npos) u.userinfo = KIVO_TRY(parseUserinfo(authority.substr(0, at)));
  return {};
}

Status setPath(URL& u, std::string_view escaped) {
  u.path = KIVO_TRY(unescape(escaped, Mode::Path));
  // rawPath is kept only when plain escaping would not give back what was written: "/a%2Fb"
  // decodes to "/a/b", which escapes to "/a/b", so the written form is stored.
  if (escape(u.path, Mode::Path) == escaped) {
    u.rawPath.clear();
  } else {
    u.rawPath = std::string(escaped);
  }
  return {};
}

// Everything of Parse but the fragment.
Result<URL> parseNoFragment(std::string_view raw) {
  if (containsCTL(raw)) return failPlain("net/url: invalid control character in URL");
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  SchemeSplit split = KIVO_TRY(getScheme(raw));
  u.scheme = toLowerAscii(split.scheme);
  std::string_view rest = split.rest;
  // The query is cut off first so that a "/" or ":" in it cannot be taken for part of the
  // authority or path.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // "x:y" ends here: the text after the scheme is kept undecoded, and host and path stay
      // empty.
      u.opaque = std::string(rest);
      return u;
    }
    // A relative reference whose first segment holds ":" would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return failPlain("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    KIVO_CHECK(parseAuthority(authority, u));
  }
  KIVO_CHECK(setPath(u, rest));
  return u;
}

// Returns views into hostPort, the host without brackets. In "[a:b]" the last colon is followed by
// "b]", which is no port, so only the brackets go.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

std::string URL::escapedPath() const {
  // The written form counts only while it still decodes to path, so code that changes path alone
  // gets the new path and not a stale rawPath.
  if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
    auto decoded = unescape(rawPath, Mode::Path);
    if (decoded && *decoded == path) return rawPath;
  }
  // escape would turn "*" into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::hostname() const { return std::string(splitHostPort(host).first); }

std::string URL::port() const { return std::string(splitHostPort(host).second); }

std::string URL::string() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
      if (!userinfo.empty()) {
        // parseUserinfo has already escaped this; escaping it again would encode its "%" signs.
        out += userinfo;
        out += '@';
      }
      out += escape(host, Mode::Host);
    }
    std::string p = escapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // A leading segment with ":" must not read as a scheme when parsed back.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (!rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (!fragment.empty()) {
    out += '#';
    out += escape(fragment, Mode::Fragment);
  }
  return out;
}

Result<URL> parse(std::string_view raw) {
  // The fragment goes first, so a "?" or "/" after the "#" has no effect on the rest.
  size_t hash = raw.find('#');
  std::string_view beforeFragment = raw.substr(0, hash);
  auto parsed = parseNoFragment(beforeFragment);
  if (!parsed) {
    return fail(Error::wrap("parse " + quote(beforeFragment) + ": ", std::move(parsed).error()));
  }
  if (hash == std::string_view::npos) return parsed;
  auto frag = unescape(raw.substr(hash + 1), Mode::Fragment);
  if (!frag) return fail(Error::wrap("parse " + quote(raw) + ": ", std::move(frag).error()));
  parsed->fragment = std::move(*frag);
  return parsed;
}

// Builds the result element by element, purely on the text: "a/./b//../c" gives "a/c". For a
// rooted path out keeps its first "/" throughout; dotdot marks the length below which nothing may
// be removed.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/' || (p[r] == '.' && (r + 1 == n || p[r + 1] == '/'))) {
      ++r;  // an empty element or "."
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // p[r + 1] can be read in the condition above because a "." at the very end was taken by the
      // first branch.
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the slash before the last element, dropping both.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // "/a/b" shrinks to "/a", while "/a" stops at dotdot 1 and leaves "/".
        out.resize(w);
      } else if (!rooted) {
        // A relative path with nothing left to drop keeps its "..", and moving dotdot past it
        // stops a later ".." from removing it: "../.." stays as it is. A rooted path has no parent
        // above "/" and drops the "..".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinEscapedPath(std::string_view escapedBase, const std::vector<std::string>& elems) {
  // An empty path under a host means "/", so joining onto it gives an
  // absolute path; a relative base stays relative, with ".." unable to climb
  // above it.
  const bool relative = !escapedBase.empty() && escapedBase[0] != '/';
  std::string joined;
  // The borrowed "/" makes cleanPath treat a relative base as rooted; it is taken off again below.
  // "a" with "../../b" becomes "/a/../../b", then "/b", then "b".
  if (relative || escapedBase.empty()) joined += '/';
  joined.append(escapedBase);
  for (const std::string& e : elems) {
    if (e.empty()) continue;
    joined += '/';
    joined += e;
  }
  std::string p = cleanPath(joined);
  if (relative) p.erase(0, 1);
  // cleanPath drops a trailing "/", so it is put back when the last element, or the base if there
  // are no elements, ended in one.
  std::string_view last = elems.empty() ? std::string_view(joined) : std::string_view(elems.back());
  if (last.ends_with('/') && !p.ends_with('/')) p += '/';
  return p;
}

std::string pathSegmentEscape(std::string_view segment) {
  return escape(segment, Mode::PathSegment);
}

// "%" is left alone, so escapes already there are not doubled: "a b%20c" gives "a%20b%20c".
std::string escapeUnsafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || in("\"#<>\\^`{|}", c)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After one pair out holds at least "=", so even a pair with empty key and value is set apart
    // from the next by "&".
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

namespace {

// Where the authority of a text starts (after "scheme://", else at 0) and where its "@" is
// (npos when it has no userinfo).
std::pair<size_t, size_t> userinfoBounds(std::string_view raw) {
  size_t start = 0;
  if (auto split = getScheme(raw);
      split && !split->scheme.empty() && split->rest.starts_with("//")) {
    start = split->scheme.size() + 3;
  }
  // The authority ends at the first "/", "?" or "#", so an "@" in a path is not mistaken for
  // userinfo. The "@" position returned counts from start, not from the beginning of raw.
  std::string_view authority = raw.substr(start, raw.find_first_of("/?#", start) - start);
  return {start, authority.rfind('@')};
}

}  // namespace

std::string redacted(std::string_view raw) {
  auto [start, at] = userinfoBounds(raw);
  size_t colon = raw.substr(start).find(':');
  // A colon after the "@" belongs to the host part, and userinfo without a colon is returned
  // unchanged; when no colon exists, npos also compares greater than at.
  if (at == std::string_view::npos || colon > at) return std::string(raw);
  return std::string(raw.substr(0, start + colon + 1)) + "xxxxx" +
         std::string(raw.substr(start + at));
}

std::string withoutUserinfo(std::string_view raw) {
  auto [start, at] = userinfoBounds(raw);
  if (at == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, start)) + std::string(raw.substr(start + at + 1));
}

}  // namespace kivo::url
