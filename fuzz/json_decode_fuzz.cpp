// Server JSON decoded into every record type, alone and as a list
// (kivo::json::Decode / decodeBuffer):
//  - text that decodes is valid JSON by the writer's own validity test, and
//    its re-indented form is valid too;
//  - decoding from a padded buffer (as the client does) and from a bare view
//    agree in outcome and message;
//  - failures are "json: ..." messages;
//  - a record that keeps its raw text gets the document's object, and each
//    element of a list gets its own object's text, which decodes alone to the
//    same raw text;
//  - the records' accessors work on whatever was decoded; a repository name
//    taken from a web address is part of that address.
// The records: the workflow ones and the daily operations ones.
#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "dailyops/ops.hpp"
#include "fuzz_check.hpp"
#include "gitea/records.hpp"

namespace {

namespace json = kivo::json;

std::string_view trimJSONSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string outcome(const kivo::Status& s) { return s ? "ok" : s.error().message(); }

template <class T>
kivo::Status decodeBoth(const std::string& text, T& out) {
  kivo::Status bare = json::decode(std::string_view(text), out);
  std::string buffer;
  buffer.reserve(text.size() + 128);
  buffer = text;
  T other{};
  kivo::Status padded = json::decodeBuffer(buffer, other);
  FUZZ_CHECK(outcome(bare) == outcome(padded),
             "bare: " + outcome(bare) + "\npadded: " + outcome(padded));
  if (!bare) FUZZ_CHECK(bare.error().message().starts_with("json: "), bare.error().message());
  if (bare) {
    FUZZ_CHECK(json::valid(text), "decoded but not valid: " + kivo::quote(text));
  }
  return bare;
}

// The accessors of the records that have them; nothing for the others.
void useRecord(const auto&) {}
void useRecord(const kivo::gitea::Issue& i) {
  (void)i.num();
  (void)i.updatedKey();
  (void)i.author();
  const std::string web = i.webUrl();
  const std::string name = i.fullName();
  if (!i.repository || i.repository->fullName.empty()) {
    FUZZ_CHECK(web.find(name) != std::string::npos, kivo::quote(name) + " " + kivo::quote(web));
  }
  for (const std::string& n : i.assigneeNames()) FUZZ_CHECK(!n.empty(), "empty assignee");
  FUZZ_CHECK(i.labelNames().size() == i.labels.size(), std::to_string(i.labels.size()));
}
void useRecord(const kivo::gitea::PullRequest& p) {
  (void)p.author();
  (void)p.updatedKey();
  (void)p.fullName();
  (void)p.headRef();
  (void)p.baseRef();
  const std::string web = p.webUrl();
  const std::string fromURL = kivo::gitea::repoFullNameFromURL(web);
  FUZZ_CHECK(web.find(fromURL) != std::string::npos, kivo::quote(fromURL) + " " + kivo::quote(web));
  const kivo::dailyops::HeadInfo head = kivo::dailyops::headInfoOf(p, "acme", "api");
  FUZZ_CHECK(head.repo != "acme/api", "own repository reported as another");
}
void useRecord(const kivo::gitea::KeepRaw<kivo::gitea::Issue>& i) {
  useRecord(static_cast<const kivo::gitea::Issue&>(i));
}
void useRecord(const kivo::gitea::KeepRaw<kivo::gitea::PullRequest>& p) {
  useRecord(static_cast<const kivo::gitea::PullRequest&>(p));
}
void useRecord(const kivo::gitea::Comment& c) { (void)c.author(); }
void useRecord(const kivo::gitea::Org& o) { (void)o.account(); }
void useRecord(const kivo::gitea::User& u) { (void)u.name(); }

template <class R>
void checkRecord(const std::string& text) {
  R one{};
  kivo::Status single = decodeBoth(text, one);
  std::vector<R> list;
  kivo::Status many = decodeBoth(text, list);
  if (single) useRecord(one);
  if (many) {
    for (const R& element : list) useRecord(element);
  }
  if constexpr (json::HasRaw<R>) {
    std::string_view trimmed = trimJSONSpace(text);
    if (single && trimmed.starts_with('{')) {
      FUZZ_CHECK(one.raw == trimmed, kivo::quote(one.raw));
    }
    if (!many) return;
    for (const R& element : list) {
      if (!element.raw.starts_with('{')) continue;  // a null element
      FUZZ_CHECK(json::valid(element.raw), kivo::quote(element.raw) + " in " + kivo::quote(text));
      R alone{};
      kivo::Status again = json::decode(element.raw, alone);
      FUZZ_CHECK(again.has_value(), outcome(again) + " for " + kivo::quote(element.raw));
      FUZZ_CHECK(alone.raw == element.raw,
                 kivo::quote(alone.raw) + " vs " + kivo::quote(element.raw));
    }
  }
}

template <class... R>
void checkAll(const std::string& text) {
  (checkRecord<R>(text), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  if (json::valid(text)) {
    std::string indented = json::indent(text);
    FUZZ_CHECK(json::valid(indented), kivo::quote(text) + " indents to " + kivo::quote(indented));
  }
  namespace g = kivo::gitea;
  checkAll<g::User, g::Label, g::Comment, g::RepoRef, g::PRRef, g::Repo, g::Milestone, g::Issue,
           g::Org, g::Team, g::PullRequest, g::Review, g::TimelineEvent, g::Release,
           g::KeepRaw<g::Issue>, g::KeepRaw<g::PullRequest>>(text);
  return 0;
}
