// Reference extraction and resolution. The pattern is compiled once; the
// word-start rule is checked on the decoded character before each match.
#include "workflow/xrefs.hpp"

#include <re2/re2.h>

#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "base/parallel.hpp"
#include "base/text.hpp"
#include "gitea/names.hpp"
#include "workflow/giteaapi.hpp"

namespace kivo::workflow {

namespace {

const re2::RE2& xrefPattern() {
  static const re2::RE2 pattern(R"(([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)?)?#(\d+))");
  return pattern;
}

// True when a reference may begin at text[pos]: at the start, or after a
// character that is neither a word character nor "/" nor "#".
bool beginsWord(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  char32_t r = decodeLastRune(text, pos).rune;
  return !(isWordChar(r) || r == '/' || r == '#');
}

// A decimal number of any length (leading zeros allowed), or 0 when it is
// 0 or does not fit a signed 64-bit integer.
int64_t referenceNumber(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    if (v > (kMax - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// What makes two targets one: owner and repository as Gitea compares them (gitea::SameName,
// whose rule is the equality of toLower), and the number.
using TargetKey = std::tuple<std::string, std::string, int64_t>;
TargetKey keyOf(const XrefTarget& t) { return {toLower(t.owner), toLower(t.repo), t.number}; }

// Names by their lower-cased form, each kept in the first spelling given.
using Spellings = std::map<std::string, std::string, std::less<>>;
template <class Names>
Spellings spellingsOf(const Names& names) {
  Spellings out;
  for (const std::string& n : names) out.emplace(toLower(n), n);
  return out;
}

// The owner and name of the repository an issue is in as the server names it: the record's full
// name when it has one of that form (a name asked for in other letter case, or under the former
// name of a renamed repository, is that repository), else the names asked for.
std::pair<std::string, std::string> repositoryOf(const Issue& issue, const std::string& owner,
                                                 const std::string& repo) {
  std::string full = issue.repository ? issue.repository->fullName : "";
  size_t slash = full.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == full.size() ||
      full.find('/', slash + 1) != std::string::npos) {
    return {owner, repo};
  }
  return {full.substr(0, slash), full.substr(slash + 1)};
}

}  // namespace

const std::set<std::string, std::less<>>& xrefTimelineTypes() {
  static const std::set<std::string, std::less<>> types{"comment_ref", "issue_ref"};
  return types;
}

bool isWordChar(char32_t r) { return r == '_' || isLetter(r) || isDigit(r); }

// A rejected match is not searched again from one byte further on: every
// later start inside it up to its "#" (a "/" excepted) begins a match with
// the same end, so those starts are tried here directly. Asking the engine
// again for each would make a long run of prefix characters after a letter
// cost quadratic time. After the "#" the search resumes with the engine,
// since the digits may begin a longer reference of their own.
std::vector<std::pair<std::string, std::string>> iterXrefs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  const re2::RE2& re = xrefPattern();
  size_t p = 0;
  while (p <= text.size()) {
    re2::StringPiece m;
    if (!re.Match(re2::StringPiece(text.data(), text.size()), p, text.size(), re2::RE2::UNANCHORED,
                  &m, 1)) {
      break;
    }
    size_t s = static_cast<size_t>(m.data() - text.data());
    size_t e = s + m.size();
    size_t hash = text.find('#', s);
    p = hash + 1;
    for (size_t c = s; c <= hash; ++c) {
      if (text[c] == '/' || !beginsWord(text, c)) continue;
      out.emplace_back(std::string(text.substr(c, hash - c)),
                       std::string(text.substr(hash + 1, e - hash - 1)));
      p = e;
      break;
    }
  }
  return out;
}

Result<std::vector<XrefTarget>> resolveXrefTargets(const std::string& org, const std::string& repo,
                                                   const std::vector<std::string>& texts,
                                                   const OrgSet& myOrgs,
                                                   const RepoLookup& orgRepos) {
  const Spellings orgs = spellingsOf(myOrgs);
  std::set<TargetKey> seen;
  std::vector<XrefTarget> result;
  std::optional<Spellings> repos;  // loaded on the first "repo#N"
  for (const std::string& text : texts) {
    for (const auto& [prefix, digits] : iterXrefs(text)) {
      int64_t number = referenceNumber(digits);
      if (number == 0) continue;
      XrefTarget target;
      if (size_t slash = prefix.find('/'); slash != std::string::npos) {
        std::string name = prefix.substr(slash + 1);
        auto owner = orgs.find(toLower(std::string_view(prefix).substr(0, slash)));
        if (slash == 0 || name.empty() || owner == orgs.end()) continue;
        // Another repository than this one keeps the spelling written: references are not
        // looked up.
        if (gitea::sameName(owner->second, org) && gitea::sameName(name, repo)) name = repo;
        target = {owner->second, std::move(name), number};
      } else if (!prefix.empty()) {
        if (!repos) repos = spellingsOf(KIVO_TRY(orgRepos(org)));
        auto name = repos->find(toLower(prefix));
        if (name == repos->end()) continue;
        target = {org, name->second, number};
      } else {
        target = {org, repo, number};
      }
      if (seen.insert(keyOf(target)).second) result.push_back(std::move(target));
    }
  }
  return result;
}

Result<std::vector<XrefHit>> resolveIssueXrefs(Source& src, const std::string& owner,
                                               const std::string& repo, int64_t number, int jobs) {
  // The issue, its comments and the organisations do not depend on each other.
  Issue issue;
  std::vector<Comment> comments;
  std::vector<std::string> orgNames;
  KIVO_CHECK(runInOrder(jobs, 3, [&](size_t i) -> Status {
    if (i == 0) issue = KIVO_TRY(src.getIssue(owner, repo, number));
    if (i == 1) comments = KIVO_TRY(src.listComments(owner, repo, number));
    if (i == 2) orgNames = KIVO_TRY(src.listOrgs());
    return {};
  }));
  const OrgSet myOrgs(orgNames.begin(), orgNames.end());
  const auto [here, hereRepo] = repositoryOf(issue, owner, repo);

  std::map<std::string, std::vector<std::string>, std::less<>> known;
  RepoLookup lookup = [&](const std::string& org) -> Result<std::vector<std::string>> {
    if (auto it = known.find(org); it != known.end()) return it->second;
    std::vector<Repo> repos = KIVO_TRY(src.listOrgRepos(org));
    std::vector<std::string> names;
    for (const Repo& r : repos) {
      if (!r.name.empty()) names.push_back(r.name);
    }
    return known.emplace(org, std::move(names)).first->second;
  };

  struct SourceText {
    const std::string& text;
    const char* source;
  };
  std::vector<SourceText> texts{{issue.body, "body"}};
  for (const Comment& c : comments) texts.push_back({c.body, "comment"});

  std::set<TargetKey> seen;
  std::vector<XrefHit> hits;
  for (const SourceText& t : texts) {
    std::vector<XrefTarget> targets =
        KIVO_TRY(resolveXrefTargets(here, hereRepo, {t.text}, myOrgs, lookup));
    for (XrefTarget& target : targets) {
      if (!seen.insert(keyOf(target)).second) continue;
      hits.push_back({std::move(target.owner), std::move(target.repo), target.number, t.source});
    }
  }
  return hits;
}

}  // namespace kivo::workflow
