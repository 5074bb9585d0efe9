// Name comparison and the reading of git remote addresses.
#include "gitea/names.hpp"

#include "base/git_remote.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::gitea {

namespace {

std::string placePath(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = url::cleanPath(path);
  std::string_view p = clean;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.size() > 4 && toLowerAscii(p.substr(p.size() - 4)) == ".git") p.remove_suffix(4);
  while (p.ends_with('/')) p.remove_suffix(1);
  return p == "." ? "" : std::string(p);
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) { return a == b || toLower(a) == toLower(b); }

RemotePlace placeOf(std::string_view address) {
  gitremote::Remote r = gitremote::parse(address);
  return {r.scheme == "file" ? "" : r.host, placePath(r.path)};
}

bool samePlace(std::string_view remote, std::string_view address) {
  RemotePlace a = placeOf(remote);
  RemotePlace b = placeOf(address);
  return !a.path.empty() && a.host == b.host && sameName(a.path, b.path);
}

}  // namespace kivo::gitea
