// `kivo api`: one request to any path of the API, its answer on standard output as it comes.
#include <string>

#include "base/io.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"

namespace kivo::cli {

namespace {

// The answer of `api` on its way to standard output. It goes out as it arrives, so that an
// answer of any size takes no more memory than a small one; only its first stretch is held
// back, so that an answer that fails before its end (a cut connection, a time-out) prints
// nothing unless it was that long.
class APIOutput {
 public:
  explicit APIOutput(Writer& w) : w_(w) {}

  Status add(std::string_view piece) {
    if (piece.empty()) return {};
    last_ = piece.back();
    if (!flowing_) {
      held_.append(piece);
      if (held_.size() < kHeld) return {};
      flowing_ = true;
      Status s = w_.write(held_);
      std::string().swap(held_);
      return s;
    }
    return w_.write(piece);
  }

  // A body that does not end in a line end gets one; an empty body prints nothing.
  Status finish() {
    if (!flowing_) {
      if (held_.empty()) return {};
      if (last_ != '\n') held_ += '\n';
      return w_.write(held_);
    }
    return last_ == '\n' ? Status{} : w_.write("\n");
  }

 private:
  static constexpr size_t kHeld = size_t{1} << 20;
  Writer& w_;
  std::string held_;
  bool flowing_ = false;
  char last_ = 0;
};

}  // namespace

Status runAPIDirect(Env& env, const Args& args) {
  FlagSet set("kivo api", env);
  std::string* method = set.string("method", "GET", "HTTP 動詞（GET 預設；非 GET 需 --yes）");
  std::string* data = set.string("data", "", "請求 body（JSON 字串，可選；POST／PUT 未給時送 {}）");
  bool* yes = set.boolean("yes", false, "確認寫入");
  KIVO_CHECK(parseFlags(set, args));
  if (set.args().size() != 1) return failUsage("api 需要恰好一個 path（相對 api/v1，以 / 開頭）");

  const std::string& arg = set.args().front();
  size_t q = arg.find('?');
  std::string path = arg.substr(0, q);
  std::string rawQuery = q == std::string::npos ? "" : arg.substr(q + 1);
  if (path.empty() || path.front() != '/')
    return failUsage("api path 必須以 / 開頭（相對 api/v1）");

  std::string m = toUpper(trimSpace(*method));
  if (m.empty()) m = "GET";
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") KIVO_CHECK(requireYes(*yes, "api " + m));

  bool hasBody = !trimSpace(*data).empty();
  if (hasBody && !json::valid(*data)) return failUsage("--data 必須是合法 JSON");
  // Gitea binds a form on its POST and PUT routes and refuses a request without Content-Type
  // there ("Empty Content-Type"), even when every field is optional (a fork, a lock). Without
  // --data those carry an empty JSON object, which leaves every field unset, as no body would.
  // A PATCH without Content-Type is bound from the query, and DELETE routes read no body.
  std::string empty = "{}";
  const std::string* body = hasBody ? data : nullptr;
  if (!hasBody && (m == "POST" || m == "PUT")) body = &empty;

  auto oc = KIVO_TRY(newOpsClient(env));
  APIOutput out(env.out);
  KIVO_CHECK(oc->ops.streamApiDirect(m, path, rawQuery, body,
                                     [&out](std::string_view piece) { return out.add(piece); }));
  return out.finish();
}

}  // namespace kivo::cli
