// URL parsing, path cleaning and joining, and the escaping sets.
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace kivo::url {
namespace {

struct ParseCase {
  std::string raw;
  std::string scheme, opaque, userinfo, host, path, rawPath, rawQuery, fragment;
  std::string string;  // String() of the result
};

TEST(URLParse, SplitsComponentsAsGoDoes) {
  const ParseCase cases[] = {
      {"http://gitea.example.com", "http", "", "", "gitea.example.com", "", "", "", "",
       "http://gitea.example.com"},
      {"HTTP://h:3000/x", "http", "", "", "h:3000", "/x", "", "", "", "http://h:3000/x"},
      {"https://h/git/?a=1&b=%20#a%20b", "https", "", "", "h", "/git/", "", "a=1&b=%20", "a b",
       "https://h/git/?a=1&b=%20#a%20b"},
      // A scheme with a number after the colon is an opaque URL: no host.
      {"localhost:3000", "localhost", "3000", "", "", "", "", "", "", "localhost:3000"},
      {"mailto:user@example.com", "mailto", "user@example.com", "", "", "", "", "", "",
       "mailto:user@example.com"},
      // Without a scheme a bare name is a path, not a host.
      {"gitea.example.com", "", "", "", "", "gitea.example.com", "", "", "", "gitea.example.com"},
      {"/git", "", "", "", "", "/git", "", "", "", "/git"},
      {"//h/x", "", "", "", "h", "/x", "", "", "", "//h/x"},
      {"///x", "", "", "", "", "///x", "", "", "", "///x"},
      {"http://u:p%40ss@h/", "http", "", "u:p%40ss", "h", "/", "", "", "", "http://u:p%40ss@h/"},
      {"http://j@ne:pw@h/", "http", "", "j%40ne:pw", "h", "/", "", "", "", "http://j%40ne:pw@h/"},
      {"http://[fe80::1]:8080/", "http", "", "", "[fe80::1]:8080", "/", "", "", "",
       "http://[fe80::1]:8080/"},
      {"http://[fe80::1%25en0]/", "http", "", "", "[fe80::1%en0]", "/", "", "", "",
       "http://[fe80::1%25en0]/"},
      {"http://h:/", "http", "", "", "h:", "/", "", "", "", "http://h:/"},
      // Escapes: kept as written when they differ from the default encoding.
      {"http://h/a%20b", "http", "", "", "h", "/a b", "", "", "", "http://h/a%20b"},
      {"http://h/a b", "http", "", "", "h", "/a b", "/a b", "", "", "http://h/a%20b"},
      {"http://h/a%2Fb", "http", "", "", "h", "/a/b", "/a%2Fb", "", "", "http://h/a%2Fb"},
      {"http://h/file%20one%26two", "http", "", "", "h", "/file one&two", "/file%20one%26two", "",
       "", "http://h/file%20one%26two"},
      {"http://h/%E4%B8%AD", "http", "", "", "h", "/\xE4\xB8\xAD", "", "", "",
       "http://h/%E4%B8%AD"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = parse(c.raw);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->rawPath, c.rawPath);
    EXPECT_EQ(u->rawQuery, c.rawQuery);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->string(), c.string);
  }
}

TEST(URLParse, RefusesMalformedText) {
  const struct {
    std::string raw;
    std::string message;
  } cases[] = {
      {"http://h:x", "parse \"http://h:x\": invalid port \":x\" after host"},
      {"http://h:3000x/", "parse \"http://h:3000x/\": invalid port \":3000x\" after host"},
      {"http://[::1]:port/", "parse \"http://[::1]:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/a%2", "parse \"http://h/a%2\": invalid URL escape \"%2\""},
      {"http://h/x#%", "parse \"http://h/x#%\": invalid URL escape \"%\""},
      {"http://%41/", "parse \"http://%41/\": invalid URL escape \"%41\""},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h/x\n", "parse \"http://h/x\\n\": net/url: invalid control character in URL"},
      {":3000", "parse \":3000\": missing protocol scheme"},
      // A digit cannot start a scheme, so this is a relative path with ":".
      {"1http://h", "parse \"1http://h\": first path segment in URL cannot contain colon"},
      {"a/b:c", ""},  // the colon is not in the first segment: accepted
      {"http://us er@h/", "parse \"http://us er@h/\": net/url: invalid userinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = parse(c.raw);
    if (c.message.empty()) {
      EXPECT_TRUE(u.has_value());
      continue;
    }
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().message(), c.message);
  }
}

TEST(URLParse, HostnameAndPortSplitTheHost) {
  const struct {
    std::string host, hostname, port;
  } cases[] = {
      {"h:3000", "h", "3000"},   {"h", "h", ""},       {"h:", "h", ""},
      {"[::1]:80", "::1", "80"}, {"[::1]", "::1", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    URL u;
    u.host = c.host;
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.port(), c.port);
  }
}

TEST(URLEscapedPath, RawPathOnlyWhenItStillSpellsThePath) {
  URL u;
  u.path = "/a/b";
  u.rawPath = "/a%2Fb";
  EXPECT_EQ(u.escapedPath(), "/a%2Fb");
  u.path = "/x y";  // changed without updating rawPath: rawPath no longer applies
  EXPECT_EQ(u.escapedPath(), "/x%20y");
  u.rawPath = "/x y";  // not a valid encoding
  EXPECT_EQ(u.escapedPath(), "/x%20y");
  u.rawPath.clear();
  u.path = "/a?b";
  EXPECT_EQ(u.escapedPath(), "/a%3Fb");
}

TEST(CleanPath, MatchesPosixLexicalCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"/", "/"},
      {"//", "/"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"///abc//def//", "/abc/def"},
      {"abc/./def", "abc/def"},
      {"/./abc/.", "/abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"/..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"..a/.b/...", "..a/.b/..."},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(cleanPath(in), want) << "CleanPath(\"" << in << "\")";
  }
}

TEST(JoinEscapedPath, JoinsWithSingleSlashesAndCleans) {
  const struct {
    std::string base;
    std::vector<std::string> elems;
    std::string want;
  } cases[] = {
      {"", {"api", "v1"}, "/api/v1"},
      {"/", {"api", "v1"}, "/api/v1"},
      {"/git", {"api", "v1"}, "/git/api/v1"},
      {"/git/", {"api", "v1"}, "/git/api/v1"},
      {"/a%20b", {"api", "v1"}, "/a%20b/api/v1"},
      {"/a%2Fb", {"c"}, "/a%2Fb/c"},
      {"/a/b", {"../c"}, "/a/c"},
      {"/a/b", {"../../../.."}, "/"},
      {"/a", {"", "b//c", "./d"}, "/a/b/c/d"},
      {"/a/b/", {"c/"}, "/a/b/c/"},  // a trailing slash of the last element stays
      {"/a/", {}, "/a/"},
      {"/a", {"b/."}, "/a/b"},
      // A relative base stays relative and cannot climb above itself.
      {"a/b", {"c"}, "a/b/c"},
      {"a/b", {"../../../x"}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(joinEscapedPath(c.base, c.elems), c.want);
  }
}

// The way the API client derives its base: drop one trailing slash, require a
// scheme and a host, join "api" and "v1".
TEST(JoinEscapedPath, ServerURLsGiveTheAPIBase) {
  const struct {
    std::string server;
    std::string base;  // empty: refused for want of scheme or host
  } cases[] = {
      {"http://h:3000", "/api/v1"},      {"http://h:3000/", "/api/v1"},
      {"http://h:3000//", "/api/v1"},    {"https://h/git", "/git/api/v1"},
      {"https://h/git/", "/git/api/v1"}, {"https://h/a%20b/", "/a%20b/api/v1"},
      {"gitea.example.com", ""},         {"localhost:3000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    std::string_view s = c.server;
    if (s.ends_with('/')) s.remove_suffix(1);
    auto u = parse(s);
    ASSERT_TRUE(u.has_value());
    if (c.base.empty()) {
      EXPECT_TRUE(u->scheme.empty() || u->host.empty());
      continue;
    }
    ASSERT_FALSE(u->host.empty());
    EXPECT_EQ(joinEscapedPath(u->escapedPath(), {"api", "v1"}), c.base);
  }
}

TEST(Escaping, PathSegmentKeepsOnlyItsSet) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a%20b"},
      {"team/app", "team%2Fapp"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {"?#;,%/\\", "%3F%23%3B%2C%25%2F%5C"},
      {"!*'()[]", "%21%2A%27%28%29%5B%5D"},
      {"\xE4\xB8\xAD\xff", "%E4%B8%AD%FF"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(pathSegmentEscape(in), want) << in;
  }
}

TEST(Escaping, QueryEscapeKeepsOnlyUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
      {"$:@!*'(),;", "%24%3A%40%21%2A%27%28%29%2C%3B"},
      {"bug,ui", "bug%2Cui"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(queryEscape(in), want) << in;
  }
}

TEST(Escaping, EscapeUnsafeTouchesOnlyWhatARequestLineCannotHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"/repos/a%20b/x?q=a+b%2F&s=$:@!*'(),;~", "/repos/a%20b/x?q=a+b%2F&s=$:@!*'(),;~"},
      {"/a b\t\x7f", "/a%20b%09%7F"},
      {"/x#1", "/x%231"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/\xC3\xA9", "/%C3%A9"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(escapeUnsafe(in), want) << in;
  }
}

TEST(Escaping, EncodeQueryKeepsTheGivenOrder) {
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"limit", "50"}, {"page", "2"}, {"state", "open"}, {"type", "issues"}}),
            "limit=50&page=2&state=open&type=issues");
  EXPECT_EQ(encodeQuery({{"z", "1"}, {"a b", "x&y=z"}, {"e", ""}}), "z=1&a+b=x%26y%3Dz&e=");
}

TEST(Redacted, PasswordOfTheUserinfoBecomesFiveXs) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://bob:hunter2@host", "http://bob:xxxxx@host"},
      {"https://bob:hunter2@git.example.com:3000/sub/?a=1#f",
       "https://bob:xxxxx@git.example.com:3000/sub/?a=1#f"},
      {"HTTP://bob:@host/", "HTTP://bob:xxxxx@host/"},
      // The last "@" of the authority ends the userinfo, the first ":" ends the user name.
      {"http://j@ne:p@ss:w@host/x", "http://j@ne:xxxxx@host/x"},
      {"http://bob:p%40ss@host", "http://bob:xxxxx@host"},
      {"ssh://git:pw@host:22/o/r.git", "ssh://git:xxxxx@host:22/o/r.git"},
      // Without a scheme the text starts with its authority.
      {"bob:hunter2@host/x", "bob:xxxxx@host/x"},
      // A "://" further on is not a scheme separator.
      {"bob:hunter2@host/x://y", "bob:xxxxx@host/x://y"},
      // No password: unchanged.
      {"http://bob@host", "http://bob@host"},
      {"http://host:3000/a:b@c", "http://host:3000/a:b@c"},
      {"http://host/?u=a:b@c", "http://host/?u=a:b@c"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(redacted(in), want) << in;
  }
}

TEST(WithoutUserinfo, LeavesOutUserAndPasswordOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://bob:hunter2@host", "http://host"},
      {"https://bob@git.example.com:3000/sub/?a=1#f", "https://git.example.com:3000/sub/?a=1#f"},
      {"http://j@ne:p@ss:w@host/x", "http://host/x"},
      {"bob:hunter2@host/x", "host/x"},
      {"http://host:3000/a:b@c", "http://host:3000/a:b@c"},
      {"http://host/?u=a:b@c", "http://host/?u=a:b@c"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(withoutUserinfo(in), want) << in;
  }
}

}  // namespace
}  // namespace kivo::url
