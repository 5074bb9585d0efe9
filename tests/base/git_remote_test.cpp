// Which repository of a server a git remote address names, over every address form git takes.
#include "base/git_remote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::gitremote {
namespace {

TEST(GitRemote, NamesTheRepositoryOnTheServerInEveryAddressForm) {
  struct Case {
    std::string remote, server;
    std::string want;  // "owner/repo", or "" for none
  };
  const Case cases[] = {
      // http and https: host and port the server's, the default port when none is written.
      {"https://git.example.com/acme/app.git", "https://git.example.com", "acme/app"},
      {"https://git.example.com/acme/app", "https://git.example.com/", "acme/app"},
      {"https://git.example.com/acme/app/", "https://git.example.com", "acme/app"},
      {"https://tok3n@Git.Example.COM:443/acme/app.git", "https://git.example.com", "acme/app"},
      {"http://127.0.0.1:3000/acme/app.git", "http://127.0.0.1:3000", "acme/app"},
      {"http://127.0.0.1:3001/acme/app.git", "http://127.0.0.1:3000", ""},
      {"https://git.example.com/acme/app.git", "http://git.example.com", ""},
      {"http://127.0.0.1/acme/app.git", "http://127.0.0.1:80", "acme/app"},
      {"http://localhost:3000/acme/app.git", "http://127.0.0.1:3000", ""},
      {"https://github.com/acme/app.git", "https://git.example.com", ""},
      {"https://git.example.com/a%20b/app.git", "https://git.example.com", "a b/app"},
      // A server under a sub-path: the path starts with it.
      {"https://h.example/git/acme/app.git", "https://h.example/git", "acme/app"},
      {"https://h.example/git/acme/app.git", "https://h.example/git/", "acme/app"},
      {"https://h.example/acme/app.git", "https://h.example/git", ""},
      {"https://h.example/gitea/acme/app.git", "https://h.example/git", ""},
      {"https://h.example/git/acme/app.git", "https://h.example", ""},
      // ssh: the host the server's, any user and port; the path owner/repo.
      {"ssh://git@git.example.com/acme/app.git", "https://git.example.com", "acme/app"},
      {"ssh://git@git.example.com:2222/acme/app.git", "https://git.example.com:3000", "acme/app"},
      {"git+ssh://git@git.example.com/acme/app", "https://git.example.com", "acme/app"},
      {"ssh://git@other.example.com/acme/app.git", "https://git.example.com", ""},
      {"ssh://git@h.example/acme/app.git", "https://h.example/git", "acme/app"},
      {"git@git.example.com:acme/app.git", "https://git.example.com", "acme/app"},
      {"git@git.example.com:/acme/app.git", "https://git.example.com", "acme/app"},
      {"git.example.com:acme/app", "https://git.example.com", "acme/app"},
      {"git@[::1]:acme/app.git", "http://[::1]:3000", "acme/app"},
      {"git@github.com:acme/app.git", "https://git.example.com", ""},
      // Not a repository of the server: too few or many parts, other schemes, local paths.
      {"https://git.example.com/acme.git", "https://git.example.com", ""},
      {"https://git.example.com/acme/app/extra.git", "https://git.example.com", ""},
      {"git@git.example.com:app.git", "https://git.example.com", ""},
      {"git://git.example.com/acme/app.git", "https://git.example.com", ""},
      {"file:///srv/acme/app.git", "https://git.example.com", ""},
      {"/srv/git/acme/app.git", "https://git.example.com", ""},
      {"./acme/app", "https://git.example.com", ""},
      {"", "https://git.example.com", ""},
      {"https://git.example.com/acme/app.git", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<OwnerRepo> got = repositoryOn(c.remote, c.server);
    EXPECT_EQ(got ? got->owner + "/" + got->repo : "", c.want) << c.remote << " on " << c.server;
  }
}

// What a message may show of an address: never its user part, which may hold a token.
TEST(GitRemote, ShownWithoutTheUserPart) {
  EXPECT_EQ(parse("https://user:secret@h.example/acme/app.git").shown,
            "https://h.example/acme/app.git");
  EXPECT_EQ(parse("https://secret@h.example/acme/app.git").shown, "https://h.example/acme/app.git");
  EXPECT_EQ(parse("secret@h.example:acme/app.git").shown, "h.example:acme/app.git");
  EXPECT_EQ(parse("/srv/app.git").shown, "/srv/app.git");
}

}  // namespace
}  // namespace kivo::gitremote
