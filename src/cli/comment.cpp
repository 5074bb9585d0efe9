// `kivo comment` and the comment handler of `issues comment` and `pulls comment`; the comments
// of `issues view --comments` and `pulls view --comments`.
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

const std::vector<gitea::Field>& commentFields() {
  static const std::vector<gitea::Field> f = gitea::Fields({"author", "created_at", "body"});
  return f;
}

gitea::Values commentRow(const dailyops::Comment& c) { return {c.Author(), c.CreatedAt, c.Body}; }

}  // namespace

Status printComments(Env& env, dailyops::Ops& ops, std::string_view owner, std::string_view repo,
                     int64_t number) {
  auto comments = KIVO_TRY(ops.ListComments(owner, repo, number));
  std::vector<gitea::Values> rows;
  for (const auto& c : comments) rows.push_back(commentRow(c));
  return printer(env).PrintList(commentFields(), rows);
}

Status runComment(Env& env, const Args& args, CommentOn on) {
  const std::string words = on == CommentOn::Pull ? "pulls comment" : "issues comment";
  FlagSet set("kivo " + words, env);
  std::string* repo = set.String("repo", "", repoFlagHelp);
  std::string* body = set.String("body", "", "留言內容（可改用位置參數）");
  std::string* bodyFile = set.String("body-file", "", bodyFileFlagHelp);
  bool* yes = set.Bool("yes", false, yesFlagHelp);
  KIVO_CHECK(parseFlags(set, args));
  RepoRef r = KIVO_TRY(requireRepo(env, *repo, words));
  if (set.Args().empty()) return FailUsage(words + " 需要恰好一個編號（可選加留言位置參數）");
  int64_t number = KIVO_TRY(parseNumber(set.Args().front()));
  KIVO_CHECK(takeBodyFile(set, *bodyFile, set.Args().size() > 1, *body));
  std::string text = textAfterNumber(set.Args(), *body);
  if (text.empty()) return FailUsage(words + " 需要留言內容（--body 或位置參數）");
  KIVO_CHECK(requireYes(*yes, words));

  auto oc = KIVO_TRY(newOpsClient(env));
  dailyops::Comment c = KIVO_TRY(oc->ops.AddComment(r.owner, r.repo, number, text));
  return printer(env).PrintOne(commentFields(), commentRow(c));
}

Status runCommentDirect(Env& env, const Args& args) {
  return runComment(env, args, CommentOn::Issue);
}

}  // namespace kivo::cli
