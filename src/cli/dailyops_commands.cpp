// What the daily commands share (the Ops factory and the argument rules), and
// the direct API call `api`.
#include "cli/dailyops_commands.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/common.hpp"
#include "cli/flags.hpp"

namespace kivo::cli {

namespace {
const RegisterCommand apiCommand("api", "任意 API 呼叫（--method/--data；寫入動詞需 --yes）",
                                 runAPIDirect);
}  // namespace

Result<std::unique_ptr<OpsClient>> newOpsClient(Env& env) {
  std::unique_ptr<gitea::Client> client = KIVO_TRY(newClient(env));
  gitea::Client& ref = *client;
  return std::unique_ptr<OpsClient>(new OpsClient{std::move(client), dailyops::Ops{ref}});
}

Result<RepoRef> requireRepo(std::string_view flagValue, std::string_view words) {
  RepoRef ref = KIVO_TRY(splitRepoFlag(flagValue));
  if (ref.owner.empty()) return FailUsage(std::string(words) + " 需要 --repo owner/repo");
  return ref;
}

Result<int64_t> exactlyOneNumber(const std::vector<std::string>& positional,
                                 std::string_view words) {
  if (positional.size() != 1) return FailUsage(std::string(words) + " 需要恰好一個編號");
  return parseNumber(positional.front());
}

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> out;
  if (TrimSpace(text).empty()) return out;
  for (const std::string& piece : Split(text, ",")) {
    std::string_view t = TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string textAfterNumber(const std::vector<std::string>& positional, std::string_view flag) {
  if (positional.size() < 2) return std::string(TrimSpace(flag));
  std::vector<std::string> rest(positional.begin() + 1, positional.end());
  return std::string(TrimSpace(Join(rest, " ")));
}

Status runAPIDirect(Env& env, const Args& args) {
  FlagSet set("kivo api", env.Err);
  std::string* method = set.String("method", "GET", "HTTP 動詞（GET 預設；非 GET 需 --yes）");
  std::string* data = set.String("data", "", "請求 body（JSON 字串，可選）");
  bool* yes = set.Bool("yes", false, "確認寫入");
  KIVO_CHECK(parseFlags(set, args));
  if (set.Args().size() != 1) return FailUsage("api 需要恰好一個 path（相對 api/v1，以 / 開頭）");

  const std::string& arg = set.Args().front();
  size_t q = arg.find('?');
  std::string path = arg.substr(0, q);
  std::string rawQuery = q == std::string::npos ? "" : arg.substr(q + 1);
  if (path.empty() || path.front() != '/')
    return FailUsage("api path 必須以 / 開頭（相對 api/v1）");

  std::string m = ToUpper(TrimSpace(*method));
  if (m.empty()) m = "GET";
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") KIVO_CHECK(requireYes(*yes, "api " + m));

  bool hasBody = !TrimSpace(*data).empty();
  if (hasBody && !json::Valid(*data)) return FailUsage("--data 必須是合法 JSON");

  auto oc = KIVO_TRY(newOpsClient(env));
  std::string body = KIVO_TRY(oc->ops.CallAPIDirect(m, path, rawQuery, hasBody ? data : nullptr));
  if (body.empty()) return {};
  if (body.back() != '\n') body += '\n';
  return env.Out.Write(body);
}

}  // namespace kivo::cli
