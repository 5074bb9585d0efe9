// `kivo comment` and the comment handler of `issues comment` and `pulls comment`; the comments
// of `issues view --comments` and `pulls view --comments`.
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// Posts a comment on an issue or pull request, and prints one comment or a whole list through the
// same columns. runComment settles the repository, number, text and --yes before it builds the
// client, so a refused invocation posts nothing. printComments borrows its caller's Ops, which
// lets a view command add the comments to its own output.
const std::vector<gitea::Field>& commentFields() {
  static const std::vector<gitea::Field> f = gitea::fields({"author", "created_at", "body"});
  return f;
}

// Values are matched to commentFields by position, so change the two together.
gitea::Values commentRow(const dailyops::Comment& c) { return {c.author(), c.createdAt, c.body}; }

}  // namespace

Status printComments(Env& env, dailyops::Ops& ops, std::string_view owner, std::string_view repo,
                     int64_t number) {
  auto comments = KIVO_TRY(ops.listComments(owner, repo, number));
  std::vector<gitea::Values> rows;
  for (const auto& c : comments) rows.push_back(commentRow(c));
  return printer(env).printList(commentFields(), rows);
}

Status runComment(Env& env, const Args& args, CommentOn on) {
  const std::string words = on == CommentOn::Pull ? "pulls comment" : "issues comment";
  FlagSet set("kivo " + words, env);
  std::string* repo = set.string("repo", "", kRepoFlagHelp);
  std::string* body = set.string("body", "", "留言內容（可改用位置參數）");
  std::string* bodyFile = set.string("body-file", "", kBodyFileFlagHelp);
  bool* yes = set.boolean("yes", false, kYesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, words));
  if (set.args().empty()) return failUsage(words + " 需要恰好一個編號（可選加留言位置參數）");
  int64_t number = KIVO_TRY(parseNumber(set.args().front()));
  // Must run before textAfterNumber, because it replaces *body with the file's text. Positionals
  // {"12", "fixed", "now"} make the third argument true, so --body-file is refused; without that
  // flag they give "fixed now" and --body is ignored.
  KIVO_CHECK(takeBodyFile(set, *bodyFile, set.args().size() > 1, *body));
  std::string text = textAfterNumber(set.args(), *body);
  // The text is already trimmed, so a comment of blanks alone is refused too.
  if (text.empty()) return failUsage(words + " 需要留言內容（--body 或位置參數）");
  KIVO_CHECK(requireYes(*yes, words));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Comment c = KIVO_TRY(oc->ops.addComment(r.owner, r.repo, number, text));
  return printer(env).printOne(commentFields(), commentRow(c));
}

Status runCommentDirect(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Issue);
}

}  // namespace kivo::cli
