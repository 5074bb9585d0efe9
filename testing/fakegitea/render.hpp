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
std::string escapeSegment(std::string_view s);

class Render {
 public:
  // `base` is the server's URL without trailing slash (http://127.0.0.1:PORT).
  Render(const Model& m, std::string base) : m_(m), base_(std::move(base)) {}

  // The caller whose permissions the repository records show; none: full permissions.
  void setViewer(std::string login) { viewer_ = std::move(login); }

  Json user(const std::optional<std::string>& login) const;  // null when absent
  Json org(const fakegitea::Org& o) const;
  // With its organisation, as /user/teams and requested_reviewers_teams send it; without, as the
  // organisation's list and a review record do (null).
  Json team(const fakegitea::Team& t, bool withOrg = false) const;
  // asParent: as the `parent` of a fork shows it (with no parent of its own).
  Json repo(const fakegitea::Repo& r, bool asParent = false) const;
  Json label(const fakegitea::Repo& r, const fakegitea::Label& l) const;
  Json milestone(const fakegitea::Repo& r, const fakegitea::Milestone& ms) const;
  Json release(const fakegitea::Repo& r, const fakegitea::Release& rel) const;
  Json issue(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  // `inList`: as an element of the pulls list, which shows the requests of teams as the
  // scenario's team_review_requests says.
  Json pull(const fakegitea::Repo& r, const fakegitea::Issue& pr, bool inList = false) const;
  Json comment(const fakegitea::Repo& r, const fakegitea::Issue& is,
               const fakegitea::Comment& c) const;
  Json event(const fakegitea::Repo& r, const fakegitea::Issue& is, const fakegitea::Event& e) const;
  Json review(const fakegitea::Repo& r, const fakegitea::Issue& pr,
              const fakegitea::Review& rv) const;
  Json error(std::string_view message) const;

  // The timeline of an item: its comments as "comment" events together with its other events,
  // ordered by time (stamps that do not parse first), then by id.
  std::vector<fakegitea::Event> timeline(const fakegitea::Issue& is) const;

  // Everything, for tests (layout in README.md).
  Json state() const;

  std::string repoHtml(const fakegitea::Repo& r) const;
  std::string repoApi(const fakegitea::Repo& r) const;
  std::string issueHtml(const fakegitea::Repo& r, const fakegitea::Issue& is) const;

 private:
  Json owner(std::string_view login) const;
  Json branch(const fakegitea::Repo& r, const fakegitea::Branch& b) const;
  Json labelList(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  Json milestoneOf(const fakegitea::Repo& r, const fakegitea::Issue& is) const;
  Json assignees(const fakegitea::Issue& is) const;

  const Model& m_;
  std::string base_;
  std::optional<std::string> viewer_;
};

}  // namespace kivo::fakegitea
