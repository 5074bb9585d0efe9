// URL parsing and building, as far as kivo needs them: parse, path joining and
// cleaning, path-segment and query escaping; by the rules the Go tools kivo
// stands beside read URLs with, so that a URL written for them reads the same here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kivo::url {

struct URL {
  std::string scheme;    // lower-cased, without "://"
  std::string opaque;    // "x:y" style URLs without "//"
  std::string userinfo;  // escaped form, without "@"; empty when absent
  std::string host;      // host and optional ":port" exactly as written
  std::string path;      // decoded path
  std::string rawPath;   // escaped path as written when it differs from the default encoding
  std::string rawQuery;  // without "?"
  std::string fragment;  // decoded, without "#"

  // The escaped form of path (rawPath when it is a valid encoding of path).
  std::string escapedPath() const;
  // Host without port, and the port (empty when none).
  std::string hostname() const;
  std::string port() const;
  // scheme://userinfo@host + escapedPath + ?rawQuery + #fragment.
  std::string string() const;
};

// Parses an absolute or relative reference: scheme (a letter, then letters,
// digits, + - .), "//" authority, path, "?" query, "#" fragment. Fails on bad
// percent-escapes, control characters, a bad port, spaces in the host, and a
// first path segment holding ":" without a scheme.
Result<URL> parse(std::string_view raw);

// The shortest path naming the same place: repeated slashes become one, "."
// elements go, ".." goes with the element before it (at the root it goes alone;
// a relative path keeps the ".." it cannot undo), no trailing slash but for
// "/"; "." for a path that comes to nothing.
std::string cleanPath(std::string_view p);

// Joins the elements onto the escaped path with single slashes and cleans the
// result (CleanPath); a leading slash is kept, a trailing slash of the last
// element is kept.
std::string joinEscapedPath(std::string_view escapedBase, const std::vector<std::string>& elems);

// One path segment percent-encoded: letters, digits and - . _ ~ $ & + : = @
// stay; every other byte (the slash included) becomes %XX, upper-case hex.
std::string pathSegmentEscape(std::string_view segment);

// Query-escaping of one key or value: letters, digits and - _ . ~ stay, a
// space becomes "+", every other byte %XX upper-case.
std::string queryEscape(std::string_view s);

// The bytes that cannot stand raw in a request line percent-encoded (controls, the space, '#',
// which would end the address, bytes outside ASCII and " < > \ ^ ` { | }); everything else,
// escapes included, stays as it is, so an escaped text is not escaped twice.
std::string escapeUnsafe(std::string_view s);

// The text with the password of its userinfo shown as "xxxxx":
// "http://bob:hunter2@host/x" gives "http://bob:xxxxx@host/x".
// A text without "scheme://" is read as starting at its authority; everything
// else stays as written, and a text without a password is returned unchanged.
std::string redacted(std::string_view raw);

// The text with the userinfo of its authority left out, for a web address made from the server's
// URL: "http://bob:hunter2@host/x" gives "http://host/x". Read as Redacted reads it.
std::string withoutUserinfo(std::string_view raw);

// key=value pairs (already in the wanted order) query-escaped and joined with "&".
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kivo::url
