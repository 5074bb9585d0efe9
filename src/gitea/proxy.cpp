/*
 * Decides whether requests to a server go through a proxy taken from the environment or straight
 * to it. proxyFor lower-cases the host, rules out loopback, picks the variable for the scheme, and
 * only then asks noProxyExempts about the host and port. That walks the NO_PROXY list and tries
 * each entry as "*", as an address range, as an address and last as a name. Addresses are compared
 * in one 16-byte form, so IPv4 and IPv6 share the same code. An empty string means a direct
 * connection throughout.
 */
#include "gitea/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/text.hpp"

namespace kivo::gitea {

namespace {

using IP = std::array<unsigned char, 16>;

// An IPv4 or IPv6 address in its 16-byte form (IPv4 mapped into IPv6, as Go keeps it).
std::optional<IP> parseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  IP ip{};
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) != 1) return std::nullopt;
  ip[10] = ip[11] = 0xff;
  std::copy(v4, v4 + 4, ip.begin() + 12);
  return ip;
}

bool isV4(const IP& ip) {
  static constexpr IP prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(ip.begin(), ip.begin() + 12, prefix.begin());
}

// "10.0.0.0/8" or "fd00::/8": whether ip lies in the range; none when text is no range.
std::optional<bool> inCIDR(std::string_view text, const std::optional<IP>& ip) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IP> net = parseIP(text.substr(0, slash));
  std::string_view bitsText = text.substr(slash + 1);
  // Three digits are enough for the longest prefix, 128, and keep the sum below from overflowing.
  if (!net || bitsText.empty() || bitsText.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  bool v4 = isV4(*net) && text.substr(0, slash).find(':') == std::string_view::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  if (v4) bits += 96;
  // The range is valid but the host is a name: false rather than none, so the caller does not go
  // on to read the entry as a name.
  if (!ip) return false;
  for (int i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if (((*ip)[i / 8] & mask) != ((*net)[i / 8] & mask)) return false;
  }
  return true;
}

// The host and port of "host:port" or "[host]:port"; none for text without a port or with
// more colons than one outside brackets.
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view s) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return std::nullopt;
    }
    return std::pair{s.substr(1, close - 1), s.substr(close + 2)};
  }
  size_t colon = s.rfind(':');
  // A bare IPv6 address such as "fd00::1" has several colons and gives none, so the caller keeps
  // it whole as an address.
  if (colon == std::string_view::npos || s.find(':') != colon) return std::nullopt;
  return std::pair{s.substr(0, colon), s.substr(colon + 1)};
}

bool loopback(std::string_view host, const std::optional<IP>& ip) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (!ip) return false;
  static constexpr IP v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *ip == v6Loopback || (isV4(*ip) && (*ip)[12] == 127);
}

// A variable set to the empty text counts as not set, so an empty upper-case one falls through to
// the lower-case one.
std::string envValue(const GetEnv& getenv, const char* upper, const char* lower) {
  if (const char* v = getenv(upper); v && *v) return v;
  if (const char* v = getenv(lower); v && *v) return v;
  return {};
}

}  // namespace

bool noProxyExempts(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::optional<IP> ip = parseIP(host);
  for (std::string_view rest = noProxy; !rest.empty();) {
    size_t comma = rest.find(',');
    std::string entry = toLowerAscii(trimSpace(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (std::optional<bool> in = inCIDR(entry, ip)) {
      if (*in) return true;
      continue;
    }
    std::string_view name = entry;
    std::string_view wantPort;
    if (auto split = splitHostPort(entry)) {
      std::tie(name, wantPort) = *split;
      // An entry such as ":8080" names no host; without this its empty name would give the suffix
      // ".".
      if (name.empty()) continue;
    }
    bool portMatches = wantPort.empty() || wantPort == port;
    if (std::optional<IP> entryIP = parseIP(name)) {
      if (ip && *ip == *entryIP && portMatches) return true;
      continue;
    }
    // "foo.com" matches foo.com and the names below it; ".foo.com" and "*.foo.com" only those.
    if (name.starts_with("*.")) name.remove_prefix(1);
    // "foo.com" gives the suffix ".foo.com", so bar.foo.com matches and barfoo.com does not.
    bool matchesItself = !name.starts_with('.');
    std::string suffix = matchesItself ? "." + std::string(name) : std::string(name);
    if ((host.ends_with(suffix) || (matchesItself && host == name)) && portMatches) return true;
  }
  return false;
}

std::string proxyFor(const url::URL& base, const GetEnv& getenv) {
  std::string host = toLowerAscii(base.hostname());
  if (loopback(host, parseIP(host))) return {};
  std::string proxy = base.scheme == "https" ? envValue(getenv, "HTTPS_PROXY", "https_proxy")
                                             : envValue(getenv, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return {};
  std::string port = base.port();
  if (port.empty()) port = base.scheme == "https" ? "443" : "80";
  if (noProxyExempts(envValue(getenv, "NO_PROXY", "no_proxy"), host, port)) return {};
  return proxy;
}

}  // namespace kivo::gitea
