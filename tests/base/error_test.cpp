#include "base/error.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Error, WrappedCausesStayReachableForTheExitStatus) {
  Error api = Error::APIStatus("GET /api/v1/user", 401);
  Error wrapped = Error::Wrap("token rejected by http://x: ", api);
  EXPECT_EQ(wrapped.Message(), "token rejected by http://x: gitea: GET /api/v1/user: HTTP 401");
  EXPECT_TRUE(wrapped.IsAPI());
  EXPECT_FALSE(wrapped.IsUsage());
  ASSERT_NE(wrapped.FindAPI(), nullptr);
  EXPECT_EQ(wrapped.FindAPI()->StatusCode(), 401);

  Error usage = Error::Wrap("outer: ", Error::Usage("bad"));
  EXPECT_TRUE(usage.IsUsage());
  EXPECT_EQ(usage.Message(), "outer: bad");
}

TEST(Error, APICauseMessageNamesOperationAndCause) {
  Error e = Error::APICause("POST /api/v1/x", Error("decode response: boom"));
  EXPECT_EQ(e.Message(), "gitea: POST /api/v1/x: decode response: boom");
  EXPECT_EQ(e.StatusCode(), 0);
}

TEST(Error, AMissingScopeIsA403NamingTheScopes) {
  using Scopes = std::vector<std::string>;
  const std::string op = "gitea: GET /api/v1/user/orgs: HTTP 403 (token lacks ";
  EXPECT_EQ(Error::APIMissingScope("GET /api/v1/user/orgs", Scopes{"read:user"}).Message(),
            op + "scope read:user)");
  EXPECT_EQ(
      Error::APIMissingScope("GET /api/v1/user/orgs", Scopes{"read:user", "read:organization"})
          .Message(),
      op + "scopes read:user, read:organization)");
  Error none = Error::APIMissingScope("GET /api/v1/user/orgs", Scopes{});
  EXPECT_EQ(none.Message(), op + "a scope)");
  EXPECT_TRUE(none.MissingScope());
  EXPECT_TRUE(none.IsAPI());
  EXPECT_EQ(none.StatusCode(), 403);
  EXPECT_TRUE(Error::Wrap("x: ", none).FindAPI()->MissingScope());
  EXPECT_FALSE(Error::APIStatus("GET /api/v1/user/orgs", 403).MissingScope());
}

Status failsThenStops(bool fail, int* reached) {
  auto step = [&]() -> Result<int> {
    if (fail) return FailUsage("nope");
    return 7;
  };
  int v = KIVO_TRY(step());
  *reached = v;
  return {};
}

TEST(Error, TryReturnsTheFirstFailure) {
  int reached = 0;
  EXPECT_FALSE(failsThenStops(true, &reached).has_value());
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(failsThenStops(false, &reached).has_value());
  EXPECT_EQ(reached, 7);
}

}  // namespace
}  // namespace kivo
