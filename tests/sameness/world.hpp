// Random small forges for the differential test of the views about the user: organisations
// with teams (some limited to a few repositories or units), repositories hidden from the caller,
// switched-off issue and pull-request units, external trackers, empty and archived repositories,
// review requests of users and teams, reviews that end a request and requests asked again, and
// small page sizes. Each seed gives the same scenario everywhere.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kivo::sameness {

// The caller of every scenario, and the token it calls with.
inline const std::string kCaller = "ada";
inline const std::string kCallerToken = "t-ada";

// A stand-in scenario (testing/fakegitea/README.md). Every time is a whole number of hours
// before the server's start, so that views that show an age say the same on two runs a
// moment apart.
nlohmann::json randomWorld(std::uint64_t seed);

}  // namespace kivo::sameness
