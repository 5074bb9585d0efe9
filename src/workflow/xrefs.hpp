// Cross-references: finding "#N", "repo#N" and "owner/repo#N" in free text,
// resolving them against the issue they stand in and the current user's
// organisations, and listing the distinct references of one issue.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kivo::workflow {

class Source;  // workflow/giteaapi.hpp

// What one reference names; Number is at least 1 for every produced target.
struct XrefTarget {
  std::string owner;
  std::string repo;
  int64_t number = 0;
  friend bool operator==(const XrefTarget&, const XrefTarget&) = default;
  friend auto operator<=>(const XrefTarget&, const XrefTarget&) = default;
};

// One line of the `xrefs` result; Source is "body" or "comment".
struct XrefHit {
  std::string owner;
  std::string repo;
  int64_t number = 0;
  std::string source;
  friend bool operator==(const XrefHit&, const XrefHit&) = default;
};

// The names of the current user's organisations, as the server spells them.
using OrgSet = std::set<std::string, std::less<>>;
// An organisation's repository names, or the error of asking for them.
using RepoLookup = std::function<Result<std::vector<std::string>>(const std::string& org)>;

// Timeline event types that only record a mention elsewhere: "comment_ref",
// "issue_ref". They are not activity.
const std::set<std::string, std::less<>>& xrefTimelineTypes();

// True for "_", Unicode letters and Unicode decimal digits.
bool isWordChar(char32_t r);

// The references written in text, as (prefix, digits) pairs in order: the
// prefix is empty, a repository name, or "owner/repo". A reference counts
// only where it begins a word: at the start, or after a character that is
// not a word character, "/" or "#". Linear in the length of text.
std::vector<std::pair<std::string, std::string>> iterXrefs(std::string_view text);

// The distinct targets of the references in texts (in order of first
// occurrence), relative to repository org/repo. "owner/repo#N" counts only
// for an owner in myOrgs; "repo#N" only for a repository that orgRepos(org)
// lists (asked at most once, and only when such a reference occurs); numbers
// that are 0 or do not fit 64 bits are dropped. Names compare as Gitea
// compares them (gitea::SameName): targets that differ only in letter case are
// one, and a target is spelled as the server spells it where that is known
// without a request (an owner as myOrgs has it, a bare name as orgRepos lists
// it, org/repo as given); another "owner/repo#N" keeps the repository name as
// written. Fails only with an error of orgRepos.
Result<std::vector<XrefTarget>> resolveXrefTargets(const std::string& org, const std::string& repo,
                                                   const std::vector<std::string>& texts,
                                                   const OrgSet& myOrgs,
                                                   const RepoLookup& orgRepos);

// The distinct references of the body and comments of issue (or pull
// request) number of owner/repo, each with the source of its first
// occurrence ("body" before any comment). The texts are resolved relative to
// the repository as the issue's record names it (owner/repo when it names
// none). Bare "repo#N" names are checked
// against the organisation's repositories, asked for at most once per
// organisation. Fails with the first failing request (in that order, also when, with jobs
// above 1, the issue, its comments and the organisations are asked for side by side).
Result<std::vector<XrefHit>> resolveIssueXrefs(Source& src, const std::string& owner,
                                               const std::string& repo, int64_t number,
                                               int jobs = 1);

}  // namespace kivo::workflow
