// Server JSON decoded into every record type, alone and as a list
// (kivo::json::Decode / DecodeBuffer):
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

std::string outcome(const kivo::Status& s) { return s ? "ok" : s.error().Message(); }

template <class T>
kivo::Status decodeBoth(const std::string& text, T& out) {
  kivo::Status bare = json::Decode(std::string_view(text), out);
  std::string buffer;
  buffer.reserve(text.size() + 128);
  buffer = text;
  T other{};
  kivo::Status padded = json::DecodeBuffer(buffer, other);
  FUZZ_CHECK(outcome(bare) == outcome(padded),
             "bare: " + outcome(bare) + "\npadded: " + outcome(padded));
  if (!bare) FUZZ_CHECK(bare.error().Message().starts_with("json: "), bare.error().Message());
  if (bare) {
    FUZZ_CHECK(json::Valid(text), "decoded but not valid: " + kivo::Quote(text));
  }
  return bare;
}

// The accessors of the records that have them; nothing for the others.
void useRecord(const auto&) {}
void useRecord(const kivo::gitea::Issue& i) {
  (void)i.Num();
  (void)i.updatedKey();
  (void)i.Author();
  const std::string web = i.WebURL();
  const std::string name = i.FullName();
  if (!i.Repository || i.Repository->FullName.empty()) {
    FUZZ_CHECK(web.find(name) != std::string::npos, kivo::Quote(name) + " " + kivo::Quote(web));
  }
  for (const std::string& n : i.AssigneeNames()) FUZZ_CHECK(!n.empty(), "empty assignee");
  FUZZ_CHECK(i.LabelNames().size() == i.Labels.size(), std::to_string(i.Labels.size()));
}
void useRecord(const kivo::gitea::PullRequest& p) {
  (void)p.Author();
  (void)p.updatedKey();
  (void)p.FullName();
  (void)p.HeadRef();
  (void)p.BaseRef();
  const std::string web = p.WebURL();
  const std::string fromURL = kivo::gitea::repoFullNameFromURL(web);
  FUZZ_CHECK(web.find(fromURL) != std::string::npos, kivo::Quote(fromURL) + " " + kivo::Quote(web));
  const kivo::dailyops::HeadInfo head = kivo::dailyops::headInfoOf(p, "acme", "api");
  FUZZ_CHECK(head.Repo != "acme/api", "own repository reported as another");
}
void useRecord(const kivo::gitea::KeepRaw<kivo::gitea::Issue>& i) {
  useRecord(static_cast<const kivo::gitea::Issue&>(i));
}
void useRecord(const kivo::gitea::KeepRaw<kivo::gitea::PullRequest>& p) {
  useRecord(static_cast<const kivo::gitea::PullRequest&>(p));
}
void useRecord(const kivo::gitea::Comment& c) { (void)c.Author(); }
void useRecord(const kivo::gitea::Org& o) { (void)o.Account(); }
void useRecord(const kivo::gitea::User& u) { (void)u.Name(); }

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
      FUZZ_CHECK(one.Raw == trimmed, kivo::Quote(one.Raw));
    }
    if (!many) return;
    for (const R& element : list) {
      if (!element.Raw.starts_with('{')) continue;  // a null element
      FUZZ_CHECK(json::Valid(element.Raw), kivo::Quote(element.Raw) + " in " + kivo::Quote(text));
      R alone{};
      kivo::Status again = json::Decode(element.Raw, alone);
      FUZZ_CHECK(again.has_value(), outcome(again) + " for " + kivo::Quote(element.Raw));
      FUZZ_CHECK(alone.Raw == element.Raw,
                 kivo::Quote(alone.Raw) + " vs " + kivo::Quote(element.Raw));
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
  if (json::Valid(text)) {
    std::string indented = json::Indent(text);
    FUZZ_CHECK(json::Valid(indented), kivo::Quote(text) + " indents to " + kivo::Quote(indented));
  }
  namespace g = kivo::gitea;
  checkAll<g::User, g::Label, g::Comment, g::RepoRef, g::PRRef, g::Repo, g::Milestone, g::Issue,
           g::Org, g::Team, g::PullRequest, g::Review, g::TimelineEvent, g::Release,
           g::KeepRaw<g::Issue>, g::KeepRaw<g::PullRequest>>(text);
  return 0;
}
