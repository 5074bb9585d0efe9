// The repository operations layer: one operation per thing a user does to
// a single repository, each one request (or one paged listing) through the
// API client. Errors of the client come back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gitea/client.hpp"

namespace kivo::dailyops {

struct Ops {
  gitea::Client& Client;

  // Sends method and path (relative to api/v1, must begin with "/") with the
  // raw query and optional body unchanged; returns the answer's body.
  Result<std::string> CallAPIDirect(std::string_view method, std::string_view path,
                                    std::string_view rawQuery, const std::string* data);
};

}  // namespace kivo::dailyops
