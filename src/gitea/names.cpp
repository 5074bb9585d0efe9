// Name comparison and the reading of git remote addresses.
#include "gitea/names.hpp"

#include "base/git_remote.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::gitea {

namespace {

std::string placePath(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = url::CleanPath(path);
  std::string_view p = clean;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.size() > 4 && ToLowerASCII(p.substr(p.size() - 4)) == ".git") p.remove_suffix(4);
  while (p.ends_with('/')) p.remove_suffix(1);
  return p == "." ? "" : std::string(p);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return a == b || ToLower(a) == ToLower(b); }

RemotePlace PlaceOf(std::string_view address) {
  gitremote::Remote r = gitremote::Parse(address);
  return {r.scheme == "file" ? "" : r.host, placePath(r.path)};
}

bool SamePlace(std::string_view remote, std::string_view address) {
  RemotePlace a = PlaceOf(remote);
  RemotePlace b = PlaceOf(address);
  return !a.path.empty() && a.host == b.host && SameName(a.path, b.path);
}

}  // namespace kivo::gitea
