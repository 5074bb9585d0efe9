// Listing the logins of a file (ListLogins, parseConfigDoc, splitLines,
// joinLines):
//  - one login per item, the spans in order and inside the file;
//  - splitting into lines and joining again gives the text back, except that
//    a missing final line break is added and a final blank line is dropped;
//  - the token resolution, where it accepts the file, reads the same login
//    with the same token as the listing for each login's host.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gitea = kivo::gitea;
  const std::string text(kivo::fuzz::asText(data, size));
  const gitea::configDoc doc = gitea::parseConfigDoc(text);
  const std::vector<gitea::LoginEntry> listed = gitea::ListLogins(text);
  FUZZ_CHECK(listed.size() == doc.items.size(), std::to_string(listed.size()));
  size_t previousEnd = 0;
  for (const gitea::loginItemSpan& span : doc.items) {
    FUZZ_CHECK(span.start >= previousEnd && span.start < span.end && span.end <= doc.lines.size(),
               std::to_string(span.start) + ".." + std::to_string(span.end));
    previousEnd = span.end;
  }
  FUZZ_CHECK(doc.loginsHeader < 0 || static_cast<size_t>(doc.loginsHeader) < doc.lines.size(),
             std::to_string(doc.loginsHeader));

  std::string want = text;
  if (want.ends_with("\n\n")) {
    want.pop_back();
  } else if (!want.empty() && !want.ends_with('\n')) {
    want.push_back('\n');
  }
  const std::string again = gitea::joinLines(gitea::splitLines(text));
  FUZZ_CHECK(again == want, kivo::Quote(text) + " comes back as " + kivo::Quote(again));

  kivo::fuzz::checkResolutionAgrees(text, "listing");
  return 0;
}
