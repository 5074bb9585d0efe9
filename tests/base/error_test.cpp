/*
 * Checks the exact texts of errors and that their kind and status survive when context is put in
 * front of them. The cause stays findable under the wrapping message, so the outermost error still
 * answers for the HTTP status or a missing scope. The last test follows a failure through
 * KIVO_TRY.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Error, WrappedCausesStayReachableForTheExitStatus) {
  Error api = Error::apiStatus("GET /api/v1/user", 401);
  Error wrapped = Error::wrap("token rejected by http://x: ", api);
  EXPECT_EQ(wrapped.message(), "token rejected by http://x: gitea: GET /api/v1/user: HTTP 401");
  EXPECT_TRUE(wrapped.isApi());
  EXPECT_FALSE(wrapped.isUsage());
  ASSERT_NE(wrapped.findApi(), nullptr);
  EXPECT_EQ(wrapped.findApi()->statusCode(), 401);

  Error usage = Error::wrap("outer: ", Error::usage("bad"));
  EXPECT_TRUE(usage.isUsage());
  EXPECT_EQ(usage.message(), "outer: bad");
}

TEST(Error, APICauseMessageNamesOperationAndCause) {
  Error e = Error::apiCause("POST /api/v1/x", Error("decode response: boom"));
  EXPECT_EQ(e.message(), "gitea: POST /api/v1/x: decode response: boom");
  // No HTTP status belongs to this error, so the code reads 0.
  EXPECT_EQ(e.statusCode(), 0);
}

TEST(Error, AMissingScopeIsA403NamingTheScopes) {
  using Scopes = std::vector<std::string>;
  const std::string op = "gitea: GET /api/v1/user/orgs: HTTP 403 (token lacks ";
  EXPECT_EQ(Error::apiMissingScope("GET /api/v1/user/orgs", Scopes{"read:user"}).message(),
            op + "scope read:user)");
  EXPECT_EQ(
      Error::apiMissingScope("GET /api/v1/user/orgs", Scopes{"read:user", "read:organization"})
          .message(),
      op + "scopes read:user, read:organization)");
  // An empty scope list still gives a readable message and counts as a missing scope, unlike the
  // plain 403 below.
  Error none = Error::apiMissingScope("GET /api/v1/user/orgs", Scopes{});
  EXPECT_EQ(none.message(), op + "a scope)");
  EXPECT_TRUE(none.missingScope());
  EXPECT_TRUE(none.isApi());
  EXPECT_EQ(none.statusCode(), 403);
  EXPECT_TRUE(Error::wrap("x: ", none).findApi()->missingScope());
  EXPECT_FALSE(Error::apiStatus("GET /api/v1/user/orgs", 403).missingScope());
}

Status failsThenStops(bool fail, int* reached) {
  auto step = [&]() -> Result<int> {
    if (fail) return failUsage("nope");
    return 7;
  };
  // On failure this returns from failsThenStops itself, so the store below is skipped and the
  // caller's 0 stays; on success it yields the 7.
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
