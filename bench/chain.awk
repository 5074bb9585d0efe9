# The longest chain of dependent requests in a request log taken from a one-job run (the
# stand-in's /_fake/requests: "METHOD /api/v1/path?query", one a line, in the order they were
# made). Prints that chain's length: the least number of round trips one after another that any
# client needs for these requests, however many it runs at once.
#
# A request waits only for the answer that names what it asks about; each depth below is one
# more than the depth of that answer:
#   /user, /user/orgs, /version                      1 (they name nothing)
#   /orgs/O/repos, /orgs/O/teams                     the organisation list + 1
#   /teams/T/members                                 its organisation's teams + 1
#   /repos/O/R/{issues,pulls,milestones} listings    the organisation's repositories + 1
#   issues?milestones=M (one milestone's items)      the repository's milestones + 1
#   an item's comments, timeline, reviews            the listing that named the item + 1
#   a pull request's reviews                         its comments + 1 (they pick the candidates),
#                                                    and after the teams' members (reviewers)
#   page 2 and later of a listing                    its first page + 1 (X-Total-Count tells
#                                                    how many follow, so they go side by side)
# Inside one item (the log of a one-job run keeps an item's requests together), what a comment
# body names comes after those comments: an organisation's repositories looked up to resolve a
# reference, then the referenced item itself, its comments, its timeline; the item's own
# timeline comes after all of them (its moments decide whether the timeline is read). A later
# phase of next starts only once the earlier one came out empty (run with -v phases=1): there
# a second /user/orgs starts a new phase on top of the deepest request so far. Elsewhere a
# repeated listing names nothing new and starts nothing.
#
# With -v levels=1 the line goes on with how many requests lie at each depth, 1 to the chain's
# length: those at depth d or deeper can start only after d - 1 round trips one after another,
# however many places there are.
function page(q,   m) {
  if (match(q, /(^|&)page=[0-9]+/)) { m = substr(q, RSTART, RLENGTH); sub(/.*page=/, "", m); return m + 0 }
  return 1
}
function note(d) { if (d > deepest) deepest = d; ++atDepth[d]; return d }
{
  target = $2
  path = target; query = ""
  if ((i = index(target, "?")) > 0) { path = substr(target, 1, i - 1); query = substr(target, i + 1) }
  sub(/^\/api\/v1/, "", path)
  more = page(query) > 1 ? 1 : 0
  n = split(path, p, "/")

  if (path == "/user" || path == "/version") { note(base + 1); next }
  if (path == "/user/orgs") {
    if (walked && phases) { base = deepest; walked = 0; delete repos; delete listing }
    orgs = note(base + 1 + more); next
  }
  walked = 1
  if (p[2] == "orgs" && (p[4] == "repos" || p[4] == "teams")) {
    if (p[4] == "teams") { lastTeams = note(orgs + 1 + more); next }
    # Inside an item, an organisation listed before is looked up to resolve a reference; one
    # not listed yet is the walk going on to the next organisation (mine takes each to its end).
    if (inItem && (p[3] in repos)) { lookup = note(comments + 1 + more); next }
    d = note(orgs + 1 + more); if (d > repos[p[3]]) repos[p[3]] = d; next
  }
  if (p[2] == "teams" && p[4] == "members") {  # the members a reviewer must be among
    d = note(lastTeams + 1 + more); if (d > members) members = d; next
  }
  if (p[2] == "repos" && n == 5) {  # a listing of one repository
    repo = p[3] "/" p[4]; d = repos[p[3]] > 0 ? repos[p[3]] : orgs + 1
    if (p[5] == "issues" && query ~ /(^|&)milestones=/) d = milestoneList[repo]
    d = note(d + 1 + more)
    if (p[5] == "milestones") milestoneList[repo] = d
    if (d > listing[repo]) listing[repo] = d
    inItem = 0; next
  }
  if (p[2] == "repos" && p[5] == "issues" && n == 6) {  # one item, named by a comment
    child = p[3] "/" p[4] "#" p[6]
    childGet = note((lookup > comments ? lookup : comments) + 1)
    if (childGet > childDeepest) childDeepest = childGet; next
  }
  if (p[2] == "repos" && (p[5] == "issues" || p[5] == "pulls") && n == 7) {
    item = p[3] "/" p[4] "#" p[6]; repo = p[3] "/" p[4]
    if (p[7] == "comments") {
      if (item == child) {
        childComments = note(childGet + 1 + more)
        if (childComments > childDeepest) childDeepest = childComments; next
      }
      comments = note(listing[repo] + 1 + more); current = item; inItem = 1
      lookup = 0; child = ""; childDeepest = 0
      commentsOf[item] = comments; next
    }
    if (p[7] == "timeline") {
      if (item == child) { d = note(childComments + 1 + more); if (d > childDeepest) childDeepest = d; next }
      d = comments > childDeepest ? comments : childDeepest
      if (item != current) d = listing[repo]
      note(d + 1 + more); next
    }
    if (p[7] == "reviews") {
      d = (item in commentsOf) ? commentsOf[item] : listing[repo] + 1
      if (members > d) d = members
      note(d + 1 + more); next
    }
  }
  note(base + 1)  # anything else: nothing it waits for is known, so it counts as free
}
END {
  line = deepest + 0
  if (levels) for (d = 1; d <= deepest; ++d) line = line " " (atDepth[d] + 0)
  print line
}
