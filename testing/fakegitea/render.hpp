// JSON shaping of the stand-in server: every record as Gitea 1.25 sends it (key order, extra
// keys, nulls where Gitea sends null). The only place that knows the answers' shapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace kivo::fakegitea {

// Percent-encodes one URL path segment as Go's url.PathEscape does.
std::string EscapeSegment(std::string_view s);

class Render {
 public:
  // `base` is the server's URL without trailing slash (http://127.0.0.1:PORT).
  Render(const Model& m, std::string base) : m_(m), base_(std::move(base)) {}

  // The caller whose permissions the repository records show; none: full permissions.
  void SetViewer(std::string login) { viewer_ = std::move(login); }

  Json User(const std::optional<std::string>& login) const;  // null when absent
  Json Org(const fakegitea::Org& o) const;
  // With its organisation, as /user/teams and requested_reviewers_teams send it; without, as the
  // organisation's list and a review record do (null).
  Json Team(const fakegitea::Team& t, bool withOrg = false) const;
  // asParent: as the `parent` of a fork shows it (with no parent of its own).
  Json Repo(const fakegitea::Repo& r, bool asParent = false) const;
  Json Label(const fakegitea::Repo& r, const fakegitea::Label& l) const;
  Json Milestone(const fakegitea::Repo& r, const fakegitea::Milestone& ms) const;
  Json Release(const fakegitea::Repo& r, const fakegitea::Release& rel) const;
  Json Issue(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  // `inList`: as an element of the pulls list, which shows the requests of teams as the
  // scenario's team_review_requests says.
  Json Pull(const fakegitea::Repo& r, const fakegitea::Issue& pr, bool inList = false) const;
  Json Comment(const fakegitea::Repo& r, const fakegitea::Issue& is,
               const fakegitea::Comment& c) const;
  Json Event(const fakegitea::Repo& r, const fakegitea::Issue& is, const fakegitea::Event& e) const;
  Json Review(const fakegitea::Repo& r, const fakegitea::Issue& pr,
              const fakegitea::Review& rv) const;
  Json Error(std::string_view message) const;

  // The timeline of an item: its comments as "comment" events together with its other events,
  // ordered by time (stamps that do not parse first), then by id.
  std::vector<fakegitea::Event> Timeline(const fakegitea::Issue& is) const;

  // Everything, for tests (layout in README.md).
  Json State() const;

  std::string RepoHTML(const fakegitea::Repo& r) const;
  std::string RepoAPI(const fakegitea::Repo& r) const;
  std::string IssueHTML(const fakegitea::Repo& r, const fakegitea::Issue& is) const;

 private:
  Json Owner(std::string_view login) const;
  Json Branch(const fakegitea::Repo& r, const fakegitea::Branch& b) const;
  Json LabelList(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  Json MilestoneOf(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  Json Assignees(const fakegitea::Issue& is) const;

  const Model& m_;
  std::string base_;
  std::optional<std::string> viewer_;
};

}  // namespace kivo::fakegitea
