// Name comparison and the reading of git remote addresses.
#include "gitea/names.hpp"

#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::gitea {

namespace {

// "scheme://" with a scheme git could name (RFC 3986 characters, a letter first).
bool hasScheme(std::string_view a) {
  size_t end = a.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(a[0])) return false;
  for (char c : a.substr(0, end)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string placePath(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = url::CleanPath(path);
  std::string_view p = clean;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.size() > 4 && ToLowerASCII(p.substr(p.size() - 4)) == ".git") p.remove_suffix(4);
  while (p.ends_with('/')) p.remove_suffix(1);
  return p == "." ? "" : std::string(p);
}

// Reads [user@]host:path (the host possibly in brackets) into out; false when the address has
// not that form.
bool scpLike(std::string_view a, RemotePlace& out) {
  size_t at = a.find('@');
  size_t hostStart = 0;
  if (at != std::string_view::npos && a.substr(0, at).find_first_of("/:") == std::string_view::npos)
    hostStart = at + 1;
  size_t colon;
  std::string_view host;
  if (hostStart < a.size() && a[hostStart] == '[') {
    size_t close = a.find(']', hostStart);
    if (close == std::string_view::npos || close + 1 >= a.size() || a[close + 1] != ':')
      return false;
    host = a.substr(hostStart + 1, close - hostStart - 1);
    colon = close + 1;
  } else {
    colon = a.find(':', hostStart);
    if (colon == std::string_view::npos) return false;
    host = a.substr(hostStart, colon - hostStart);
  }
  // git reads a "/" before the first ":" as a local path.
  if (host.empty() || a.substr(0, colon).find('/') != std::string_view::npos) return false;
  out.host = ToLowerASCII(host);
  out.path = placePath(a.substr(colon + 1));
  return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return a == b || ToLower(a) == ToLower(b); }

RemotePlace PlaceOf(std::string_view address) {
  RemotePlace place;
  if (hasScheme(address)) {
    auto u = url::Parse(address);
    if (!u) return {};
    place.host = ToLowerASCII(u->Hostname());
    place.path = placePath(u->path);
    return place;
  }
  if (scpLike(address, place)) return place;
  place.path = placePath(address);
  return place;
}

bool SamePlace(std::string_view remote, std::string_view address) {
  RemotePlace a = PlaceOf(remote);
  RemotePlace b = PlaceOf(address);
  return !a.path.empty() && a.host == b.host && SameName(a.path, b.path);
}

}  // namespace kivo::gitea
