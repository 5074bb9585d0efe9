// Git remote addresses: where one points, and which repository of a Gitea server it names, so
// that a command run inside a clone can take its repository from the clone's origin. Depends on
// base/url and base/text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::gitremote {

// A remote address read as git reads it: scheme://[user@]host[:port]/path for the URL forms
// (ssh, git+ssh, ssh+git, git, http, https, file, …); the scp-like [user@]host:path when a ":"
// comes before any "/" (scheme "ssh", no port); anything else a local path (scheme "file", the
// address as path).
struct Remote {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without user, port and IPv6 brackets
  std::string port;    // as written; empty when none
  std::string path;    // percent-decoded in the URL forms
  // The address without its user part (which may be a token): what a message may show.
  std::string shown;
};
Remote parse(std::string_view address);

struct OwnerRepo {
  std::string owner;
  std::string repo;
};

// The repository a remote address names on the Gitea server at serverURL, or nullopt. Over
// http and https the host and port must be the server's (a missing port is the scheme's default,
// the host's letter case aside) and the path the server's path, then owner/repo: with the server
// at https://h/git, https://h/git/owner/repo. Over ssh (ssh://, git+ssh://, ssh+git:// and the
// scp-like form) the host must be the server's, with any user and port, and the path is
// owner/repo. Either way one "/" at the start and at the end and a final ".git" are left out;
// a path of any other number of parts names no repository.
std::optional<OwnerRepo> repositoryOn(std::string_view remote, std::string_view serverURL);

}  // namespace kivo::gitremote
