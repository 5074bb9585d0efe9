// Owner and repository names as Gitea compares them, and where a git remote points: the
// address forms git takes, read into a host and a path that can be compared with the addresses
// Gitea gives for a repository. Depends on base.
#pragma once

#include <string>
#include <string_view>

namespace kivo::gitea {

// Whether two owner names, repository names or "owner/name" full names are one name to Gitea.
// Gitea keeps every name's lower-case form beside it and looks a name up by the lower-case
// form of the text asked for, both by Unicode's simple mappings, so both texts are compared
// lower-cased by ToLower of base/text.hpp. The names Gitea accepts are ASCII, where this is
// plain ASCII case-insensitivity; a name typed with other characters is lowered as Gitea lowers
// it (the Kelvin sign U+212A finds "k").
bool sameName(std::string_view a, std::string_view b);

// Where a git remote address points. host: lower-cased, without user and port, empty for a local
// path and a file:// address. path: percent-decoded in the URL forms, cleaned (repeated slashes,
// "." and ".." segments), without leading and trailing slashes and a final ".git"; empty when the
// address cannot be read.
struct RemotePlace {
  std::string host;
  std::string path;
};

// The place of an address in one of the forms git takes, read by gitremote::Parse
// (base/git_remote.hpp): scheme://[user@]host[:port]/path, the scp-like [user@]host:path and a
// local path.
RemotePlace placeOf(std::string_view address);

// Whether a remote address points where address does: the same host, letter case and port aside
// (a server takes https on one port and ssh on another, and scp-like addresses name none), and
// the same path, letter case aside (SameName).
bool samePlace(std::string_view remote, std::string_view address);

}  // namespace kivo::gitea
