// Names as Gitea compares them, and the git remote forms read into a host and a path.
#include "gitea/names.hpp"

#include <gtest/gtest.h>

namespace kivo::gitea {
namespace {

TEST(SameName, LetterCaseAsGiteaLowersIt) {
  EXPECT_TRUE(sameName("acme/App", "ACME/app"));
  EXPECT_TRUE(sameName("my-repo.v2_x", "My-Repo.V2_X"));
  // Gitea lowers the text asked for with strings.ToLower: the Kelvin sign finds "k".
  EXPECT_TRUE(sameName("\u212App", "kpp"));
  EXPECT_FALSE(sameName("acme/app", "acme/app2"));
  EXPECT_FALSE(sameName("acme/app", "acme/ap"));
  EXPECT_FALSE(sameName("app", "äpp"));
}

TEST(PlaceOf, ReadsTheFormsGitTakes) {
  struct Case {
    std::string address, host, path;
  };
  const Case cases[] = {
      {"https://git.example.com/acme/app.git", "git.example.com", "acme/app"},
      {"https://bob:secret@Git.Example.com:8443/acme/app/", "git.example.com", "acme/app"},
      {"http://127.0.0.1:3000/gitea/acme/app", "127.0.0.1", "gitea/acme/app"},
      {"ssh://git@git.example.com:2222/acme/app.git", "git.example.com", "acme/app"},
      {"git@git.example.com:acme/app.git", "git.example.com", "acme/app"},
      {"git.example.com:/acme/app", "git.example.com", "acme/app"},
      {"git@[::1]:acme/app.git", "::1", "acme/app"},
      {"file:///srv/git/acme/app.git", "", "srv/git/acme/app"},
      {"/srv/git/./acme//app.git/", "", "srv/git/acme/app"},
      {"/srv/a:b/app.git", "", "srv/a:b/app"},  // a "/" before the ":": a local path
      {"https://host/a%20b/x.git", "host", "a b/x"},
      {"https://host/x\x1b", "", ""},  // does not parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    RemotePlace p = placeOf(c.address);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(SamePlace, SameHostAndPathWhateverTheFormCaseAndGitSuffix) {
  const std::string https = "https://git.example.com/acme/app.git";
  EXPECT_TRUE(samePlace("git@GIT.example.com:ACME/App", https));
  EXPECT_TRUE(samePlace("ssh://git@git.example.com:2222/acme/app.git", https));
  EXPECT_TRUE(samePlace("/srv/acme/app", "file:///srv/acme/app.git"));
  EXPECT_FALSE(samePlace("https://git.example.com/acme/api.git", https));
  EXPECT_FALSE(samePlace("https://mirror.example.com/acme/app.git", https));
  EXPECT_FALSE(samePlace("https://git.example.com/other/acme/app.git", https));
  EXPECT_FALSE(samePlace("/srv/acme/app", https));
  EXPECT_FALSE(samePlace("", "file:///"));
}

}  // namespace
}  // namespace kivo::gitea
