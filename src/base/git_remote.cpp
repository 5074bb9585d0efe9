// Reading git remote addresses (git's own rules for telling the URL, scp-like and local forms
// apart) and matching them against the server's URL.
#include "base/git_remote.hpp"

#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::gitremote {

namespace {

// The scp-like form: "[user@]host:path" with its ":" before any "/"; a bracketed host may hold
// colons of its own ("[::1]:owner/repo").
std::optional<Remote> scpLike(std::string_view address) {
  size_t colon = address.find(':');
  // The first ":" may lie inside a bracketed host, so the separator is then the one right after
  // "]". In "[::1]:owner/repo" the first colon is at 1, "]:" is found at 4, and colon becomes 5.
  if (size_t bracket = address.find('['); bracket != std::string_view::npos && bracket < colon) {
    size_t close = address.find("]:", bracket);
    if (close == std::string_view::npos) return std::nullopt;
    colon = close + 1;
  }
  size_t slash = address.find('/');
  // A slash ahead of the colon makes it a local path, as in "./a:b"; a colon at 0 would leave the
  // host empty.
  if (colon == std::string_view::npos || colon == 0 ||
      (slash != std::string_view::npos && slash < colon)) {
    return std::nullopt;
  }
  std::string_view authority = address.substr(0, colon);
  // The last "@" ends the user part, so a user that itself holds "@" is still left out whole, from
  // host and shown alike.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  Remote r;
  r.scheme = "ssh";
  r.host = toLowerAscii(host);
  r.path = std::string(address.substr(colon + 1));
  r.shown = std::string(authority.substr(at == std::string_view::npos ? 0 : at + 1)) + ":" + r.path;
  return r;
}

// owner/repo of a path: one "/" at either end and a final ".git" left out, then exactly two
// parts, neither empty.
std::optional<OwnerRepo> ownerRepo(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  // Taken off after the trailing slash, so "/owner/repo.git/" becomes "owner/repo". "owner/.git"
  // shrinks to "owner/" and is refused below for its empty second part.
  if (path.ends_with(".git")) path.remove_suffix(4);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size() ||
      path.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return OwnerRepo{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string portOrDefault(const std::string& scheme, const std::string& port) {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

bool overSSH(const std::string& scheme) {
  return scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
}

}  // namespace

Remote parse(std::string_view address) {
  if (address.find("://") == std::string_view::npos) {
    if (std::optional<Remote> scp = scpLike(address)) return *scp;
    return Remote{.scheme = "file",
                  .host = "",
                  .port = "",
                  .path = std::string(address),
                  .shown = std::string(address)};
  }
  Result<url::URL> u = url::parse(address);
  // An address that does not parse gives an empty host, which repositoryOn turns into nullopt, and
  // an empty shown, so none of the raw text reaches a message.
  if (!u) return Remote{.scheme = "", .host = "", .port = "", .path = "", .shown = ""};
  return Remote{.scheme = u->scheme,
                .host = toLowerAscii(u->hostname()),
                .port = u->port(),
                .path = u->path,
                .shown = url::withoutUserinfo(address)};
}

std::optional<OwnerRepo> repositoryOn(std::string_view remote, std::string_view serverURL) {
  Result<url::URL> server = url::parse(trimSpace(serverURL));
  if (!server || server->host.empty()) return std::nullopt;
  Remote r = parse(trimSpace(remote));
  if (r.host.empty() || r.host != toLowerAscii(server->hostname())) return std::nullopt;
  // Returns before the port and path prefix are compared: neither the web port nor the server's
  // URL path applies to ssh.
  if (overSSH(r.scheme)) return ownerRepo(r.path);
  if (r.scheme != "http" && r.scheme != "https") return std::nullopt;
  if (portOrDefault(r.scheme, r.port) != portOrDefault(server->scheme, server->port())) {
    return std::nullopt;
  }
  std::string_view prefix = server->path;
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  std::string_view path = r.path;
  // The prefix must end at a part boundary: with "/git", the path "/gitea/o/r" has "e" at index 4
  // and is refused, while "/git/o/r" leaves "/o/r".
  if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) {
    return std::nullopt;
  }
  return ownerRepo(path.substr(prefix.size()));
}

}  // namespace kivo::gitremote
