// The workflow's records: the Gitea records it reads (gitea/records.hpp, named here as the
// workflow has always named them) and the records the scanner builds (Work, PullItem, RepoPulls,
// orgIssue). Pure values: no requests, no output.
//
// Every member has a default initializer so that designated initializers may name only some of
// them without warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gitea/records.hpp"

namespace kivo::workflow {

using gitea::Comment;
using gitea::Issue;
using gitea::Milestone;
using gitea::Org;
using gitea::PRRef;
using gitea::PullRequest;
using gitea::Repo;
using gitea::Review;
using gitea::Team;
using gitea::TimelineEvent;
using gitea::User;

// The single next thing to do. Type is "pull" or "issue"; Role is "author",
// "reviewer" or empty (issues); Repo is "owner/name".
struct Work {
  std::string type{};
  std::string role{};
  std::string repo{};
  int64_t number = 0;
  std::string title{};
  std::string url{};
};

// One open pull request with the organisation and repository under which a
// scan found it.
struct PullItem {
  std::string owner{};
  std::string repo{};
  PullRequest pull{};
};

// All open pull requests of one repository.
struct RepoPulls {
  std::string owner{};
  std::string repo{};
  std::vector<PullRequest> pulls{};
};

// One issue with the organisation and repository under which it was found.
struct OrgIssue {
  std::string owner{};
  std::string repo{};
  gitea::Issue issue{};
};

}  // namespace kivo::workflow
