// The stand-in server's write side: each write answers as Gitea does and changes what later
// reads and State() show.
#include <string>
#include <vector>

#include "fixture.hpp"

namespace kivo::fakegitea::testing {
namespace {

// Searches the state's repos by full_name, then that repo's issues by number. The result points
// into the caller's json, so state must outlive it. An unknown repo or number gives null. The
// const operator[] does not add missing keys, so the entries it visits must already have the ones
// read here.
const nlohmann::json* findItem(const nlohmann::json& state, const std::string& repo, long long n) {
  for (auto& r : state["repos"])
    if (r["full_name"] == repo)
      for (auto& is : r["issues"])
        if (is["number"] == n) return &is;
  return nullptr;
}

TEST_F(FakeGiteaTest, CreatedIssueTakesTheNextSharedNumberAndReadsBack) {
  // In these nested braces a two-element list that starts with a string becomes a key and its
  // value, while {"bob"} and {301} become one-element arrays.
  auto r =
      send("POST", "/api/v1/repos/team/app/issues",
           {{"title", "new one"}, {"body", "see #1"}, {"assignees", {"bob"}}, {"labels", {301}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  auto created = body(r);
  EXPECT_EQ(created["number"], 8);  // after pull request 7
  EXPECT_EQ(created["user"]["login"], "alice");
  EXPECT_EQ(created["assignees"][0]["login"], "bob");
  EXPECT_EQ(created["labels"][0]["name"], "bug");
  EXPECT_EQ(created["state"], "open");

  // A separate GET shows that the write was stored and not merely echoed in the reply to the POST.
  auto read = body(get("/api/v1/repos/team/app/issues/8"));
  EXPECT_EQ(read["title"], "new one");
  EXPECT_EQ(read["body"], "see #1");
  EXPECT_EQ(read["created_at"], created["created_at"]);
  // The new issue heads the list, ahead of the older ones, and type=issues keeps pull requests out
  // of it.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues?type=issues"))[0]["number"], 8);

  struct Bad {
    nlohmann::json body;
    int status;
  };
  // Rows that each break one rule of the form: title missing, title empty, title not a string, and
  // an assignee the server does not know.
  const Bad bad[] = {
      {nlohmann::json::object(), 422},
      {{{"title", ""}}, 422},
      {{{"title", 5}}, 422},
      {{{"title", "x"}, {"assignees", {"nobody"}}}, 422},
  };
  for (auto& b : bad)
    EXPECT_EQ(send("POST", "/api/v1/repos/team/app/issues", b.body)->status, b.status) << b.body;
  // This body is not JSON, so it is posted as raw text through client_ instead of being built as a
  // json value for send.
  EXPECT_EQ(client_->Post("/api/v1/repos/team/app/issues", auth(), "{not json", "application/json")
                ->status,
            422);
  // The form is valid here, so the 404 comes from the repository alone.
  EXPECT_EQ(send("POST", "/api/v1/repos/team/ghost/issues", {{"title", "x"}})->status, 404);
}

TEST_F(FakeGiteaTest, CommentsAppendAndBumpTheIssue) {
  std::string before = body(get("/api/v1/repos/team/app/issues/4"))["updated_at"];
  // The last argument picks the calling user. Calls that leave it out act as alice, as the create
  // test shows.
  auto r = send("POST", "/api/v1/repos/team/app/issues/4/comments", {{"body", "on it"}}, "t-bob");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201);
  EXPECT_EQ(body(r)["user"]["login"], "bob");
  EXPECT_EQ(body(r)["body"], "on it");

  auto comments = body(get("/api/v1/repos/team/app/issues/4/comments"));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0]["body"], "on it");
  auto issue = body(get("/api/v1/repos/team/app/issues/4"));
  EXPECT_EQ(issue["comments"], 1);
  // Comparing the two stamps with each other, and not with a clock, keeps the check exact however
  // fast the test runs.
  EXPECT_EQ(issue["updated_at"], comments[0]["created_at"]);
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues/4/timeline"))[0]["type"], "comment");

  // Comments of a pull request live under the issue path; as in Gitea the list is not paged:
  // every page is all of it.
  ASSERT_EQ(send("POST", "/api/v1/repos/team/app/issues/5/comments", {{"body", "a"}})->status, 201);
  ASSERT_EQ(send("POST", "/api/v1/repos/team/app/issues/5/comments", {{"body", "b"}})->status, 201);
  // With paging, limit=1&page=2 would return just "b". Both comments come back instead, the total
  // still says 2, and no Link header offers a further page.
  auto page2 = get("/api/v1/repos/team/app/issues/5/comments?limit=1&page=2");
  ASSERT_EQ(body(page2).size(), 2u);
  EXPECT_EQ(body(page2)[0]["body"], "a");
  EXPECT_EQ(body(page2)[1]["body"], "b");
  EXPECT_EQ(page2->get_header_value("X-Total-Count"), "2");
  EXPECT_FALSE(page2->has_header("Link"));
  // An empty comment is a form error (422), while a comment on an issue number that does not exist
  // is 404.
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/issues/4/comments", {{"body", ""}})->status, 422);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/issues/99/comments", {{"body", "x"}})->status,
            404);
}

TEST_F(FakeGiteaTest, ClosingAnIssueStampsItAndMovesItBetweenLists) {
  // A successful PATCH answers 201 here, not 200.
  auto r = send("PATCH", "/api/v1/repos/team/app/issues/2", {{"state", "closed"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(body(r)["state"], "closed");
  EXPECT_TRUE(body(r)["closed_at"].is_string());
  // With issue 2 closed, the list without a state parameter starts at issue 4.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues?type=issues"))[0]["number"], 4);
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues?state=closed&type=issues")).size(), 2u);
  auto timeline = body(get("/api/v1/repos/team/app/issues/2/timeline"));
  // New timeline entries go to the end, so back() is the close just made, credited to the user who
  // sent the PATCH.
  EXPECT_EQ(timeline.back()["type"], "close");
  EXPECT_EQ(timeline.back()["user"]["login"], "alice");

  // Reopening must clear closed_at back to null, or the issue would look open and closed at once.
  auto reopened = body(send("PATCH", "/api/v1/repos/team/app/issues/2", {{"state", "open"}}));
  EXPECT_TRUE(reopened["closed_at"].is_null());
  // An unknown state word answers 412, unlike the 422 of a bad form, and must leave the issue as
  // it was. The checks on the state below rely on that.
  EXPECT_EQ(send("PATCH", "/api/v1/repos/team/app/issues/2", {{"state", "gone"}})->status, 412);

  // The state is held in a local because findItem returns a pointer into it.
  auto state = server_->state();
  auto* issue = findItem(state, "team/app", 2);
  ASSERT_TRUE(issue);
  EXPECT_EQ((*issue)["state"], "open");
  // One entry for the close and one for the reopening; the refused change to "gone" added none.
  EXPECT_EQ((*issue)["timeline"].size(), 2u);
}

TEST_F(FakeGiteaTest, MergeAnswersEmptyAndOnlyOnce) {
  struct Case {
    std::string target;
    nlohmann::json body;
    int status;
  };
  // The rows share one server and run in order. The refused forms come before the squash, so they
  // also show that a 422 does not merge: pull request 5 still answers 200 afterwards. Number 99
  // appears with a bad and a good "Do" to show the order of checks, 422 before 404.
  const Case cases[] = {
      {"/api/v1/repos/team/app/pulls/5/merge", {{"Do", "octopus"}}, 422},   // not one of Gitea's
      {"/api/v1/repos/team/app/pulls/99/merge", {{"Do", "octopus"}}, 422},  // the form comes first
      {"/api/v1/repos/team/app/pulls/5/merge", nlohmann::json::object(), 422},
      {"/api/v1/repos/team/app/pulls/5/merge", {{"Do", "squash"}}, 200},
      {"/api/v1/repos/team/app/pulls/5/merge", {{"Do", "squash"}}, 405},  // already merged
      {"/api/v1/repos/team/app/pulls/6/merge", {{"Do", "merge"}}, 405},
      {"/api/v1/repos/team/app/pulls/99/merge", {{"Do", "merge"}}, 404},
      {"/api/v1/repos/team/app/pulls/4/merge", {{"Do", "merge"}}, 404},  // an issue
  };
  for (auto& c : cases) {
    // Several rows share a target, so the trace needs the body as well to tell them apart.
    SCOPED_TRACE(c.target + " " + c.body.dump());
    auto r = send("POST", c.target, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // The empty body is the rule for a successful merge; for the refusals just the status is
    // compared.
    if (c.status == 200) {
      EXPECT_EQ(r->body, "");
    }
  }
  // A pull request closed without merging is not there to merge (Gitea's 404), and a merged
  // one keeps its state.
  ASSERT_EQ(send("PATCH", "/api/v1/repos/team/app/pulls/7", {{"state", "closed"}})->status, 201);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/pulls/7/merge", {{"Do", "merge"}})->status, 404);
  // A pull request can be patched through either route, so the rule that a merged one cannot be
  // reopened has to hold on both.
  for (const char* route : {"pulls", "issues"}) {
    auto reopen =
        send("PATCH", std::string("/api/v1/repos/team/app/") + route + "/5", {{"state", "open"}});
    EXPECT_EQ(reopen->status, 412) << route;
  }

  auto pull = body(get("/api/v1/repos/team/app/pulls/5"));
  EXPECT_EQ(pull["merged"], true);
  EXPECT_EQ(pull["state"], "closed");
  EXPECT_TRUE(pull["merged_at"].is_string());
  EXPECT_EQ(body(get("/api/v1/repos/team/app/issues/5"))["pull_request"]["merged"], true);
  // None is left open: 5 was merged and 7 closed above, and 6 was merged from the start.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/pulls?state=open")).size(), 0u);
}

TEST_F(FakeGiteaTest, ReviewsAnswerAPullReview) {
  // Alice, the default caller, is the requested reviewer of pull request 5. The reply is 200,
  // where creating an issue or a comment gives 201.
  auto r = send("POST", "/api/v1/repos/team/app/pulls/5/reviews",
                {{"event", "APPROVED"}, {"body", "lgtm"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto review = body(r);
  EXPECT_EQ(review["state"], "APPROVED");
  EXPECT_EQ(review["body"], "lgtm");
  EXPECT_EQ(review["user"]["login"], "alice");
  EXPECT_TRUE(review["id"].is_number_integer());
  EXPECT_TRUE(review["submitted_at"].is_string());
  EXPECT_FALSE(review.contains("number"));
  // As in Gitea an approver stays in requested_reviewers (their latest counted review is the
  // approval); the reviews listing tells the request and the approval apart.
  auto reviewers = body(get("/api/v1/repos/team/app/pulls/5"))["requested_reviewers"];
  ASSERT_EQ(reviewers.size(), 1u);
  EXPECT_EQ(reviewers[0]["login"], "alice");
  auto listed = get("/api/v1/repos/team/app/pulls/5/reviews");
  ASSERT_EQ(listed->status, 200);
  std::vector<std::string> states;
  for (auto& rv : body(listed)) states.push_back(rv["state"]);
  // The listing runs oldest first: the request from the fixture, then the approval. That order is
  // why index 1 below is the review just posted.
  EXPECT_EQ(states, (std::vector<std::string>{"REQUEST_REVIEW", "APPROVED"}));
  EXPECT_EQ(listed->get_header_value("X-Total-Count"), "2");
  EXPECT_EQ(body(listed)[1]["id"], review["id"]);
  EXPECT_EQ(body(listed)[1]["official"], true);

  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/pulls/5/reviews", {{"event", "APPROVED"}}, "t-bob")
                ->status,
            422);  // the author's own pull request
  EXPECT_EQ(
      send("POST", "/api/v1/repos/team/app/pulls/99/reviews", {{"event", "APPROVED"}})->status,
      404);
  EXPECT_EQ(
      send("POST", "/api/v1/repos/team/nopr/pulls/1/reviews", {{"event", "APPROVED"}})->status,
      404);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/pulls/6/reviews", {{"event", "APPROVED"}})->status,
            422);  // merged, so closed
}

TEST_F(FakeGiteaTest, PullRequestsAreCreatedAndEdited) {
  auto r = send("POST", "/api/v1/repos/team/app/pulls",
                {{"title", "feature"}, {"head", "feat"}, {"base", "main"}, {"body", "b"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  EXPECT_EQ(body(r)["number"], 8);
  EXPECT_EQ(body(r)["head"]["ref"], "feat");
  EXPECT_EQ(body(r)["head"]["repo"]["full_name"], "team/app");
  // The same head and base as the pull request above, which is still open, makes a conflict
  // whatever the title says.
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/pulls",
                 {{"title", "again"}, {"head", "feat"}, {"base", "main"}})
                ->status,
            409);
  // The head branch is missing, which is a form error and not a conflict.
  EXPECT_EQ(
      send("POST", "/api/v1/repos/team/app/pulls", {{"title", "x"}, {"base", "main"}})->status,
      422);

  // One PATCH changes the title and the state together. Closing this way leaves merged false,
  // which sets it apart from a merge.
  auto edited =
      send("PATCH", "/api/v1/repos/team/app/pulls/8", {{"title", "renamed"}, {"state", "closed"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->status, 201);
  EXPECT_EQ(body(edited)["title"], "renamed");
  EXPECT_EQ(body(edited)["state"], "closed");
  EXPECT_EQ(body(edited)["merged"], false);
}

TEST_F(FakeGiteaTest, LabelsAndMilestonesAreAppended) {
  auto label = send("POST", "/api/v1/repos/team/app/labels",
                    {{"name", "docs"}, {"color", "#00aabb"}, {"description", "d"}});
  ASSERT_TRUE(label);
  ASSERT_EQ(label->status, 201);
  // The color is sent with a leading # and comes back without it.
  EXPECT_EQ(body(label)["color"], "00aabb");
  auto labels = body(get("/api/v1/repos/team/app/labels"));
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[2]["name"], "docs");
  // The new label is last in the list and has the highest id, so list order and id order agree
  // here.
  EXPECT_GT(labels[2]["id"].get<long long>(), labels[1]["id"].get<long long>());
  // A color is required, and in the next check a color name such as "red" does not stand in for
  // the hex digits.
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/labels", {{"name", "x"}})->status, 422);
  EXPECT_EQ(
      send("POST", "/api/v1/repos/team/app/labels", {{"name", "x"}, {"color", "red"}})->status,
      422);

  auto ms = send("POST", "/api/v1/repos/team/app/milestones",
                 {{"title", "v3"}, {"due_on", "2024-06-01T00:00:00Z"}});
  ASSERT_TRUE(ms);
  ASSERT_EQ(ms->status, 201);
  EXPECT_EQ(body(ms)["due_on"], "2024-06-01T08:00:00+08:00");  // kept as an instant, shown in zone
  EXPECT_EQ(body(ms)["open_issues"], 0);
  auto plain = body(send("POST", "/api/v1/repos/team/app/milestones", {{"title", "v4"}}));
  EXPECT_TRUE(plain["due_on"].is_null());
  // Two milestones were added, v3 and v4, so the listing began with two. The state below holds
  // five, one more than the listing shows, and the refused v5 is in neither.
  EXPECT_EQ(body(get("/api/v1/repos/team/app/milestones")).size(), 4u);
  EXPECT_EQ(send("POST", "/api/v1/repos/team/app/milestones", {{"title", "v5"}, {"due_on", "soon"}})
                ->status,
            422);

  auto state = server_->state();
  EXPECT_EQ(state["repos"][0]["labels"].size(), 3u);
  EXPECT_EQ(state["repos"][0]["milestones"].size(), 5u);
}

TEST_F(FakeGiteaTest, MilestoneCountsFollowTheIssues) {
  // Fetches the milestones again on each call, so a count taken after a write reflects that write.
  // It reads the first milestone of the list.
  auto count = [&](const std::string& key) {
    return body(get("/api/v1/repos/team/app/milestones"))[0][key].get<long long>();
  };
  EXPECT_EQ(count("open_issues"), 2);  // issue 1 and pull request 5
  EXPECT_EQ(count("closed_issues"), 0);
  // Closing issue 1 moves one unit between the counts, from 2 open and 0 closed to 1 and 1. Pull
  // request 5 stays open and keeps its place in the open count.
  ASSERT_EQ(send("PATCH", "/api/v1/repos/team/app/issues/1", {{"state", "closed"}})->status, 201);
  EXPECT_EQ(count("open_issues"), 1);
  EXPECT_EQ(count("closed_issues"), 1);
}

}  // namespace
}  // namespace kivo::fakegitea::testing
