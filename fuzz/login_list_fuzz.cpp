// Listing the logins of a file (readLogins, readTeaFile):
//  - one login per item, the items in order and inside the file;
//  - a file that is not read fails with "line N: ..." for a line of the file,
//    and the message quotes nothing of it (a line may hold a token);
//  - the token resolution reads the same login with the same token as the
//    listing for each login's host, and fails exactly where the listing does.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gitea = kivo::gitea;
  const std::string text(kivo::fuzz::asText(data, size));
  auto file = gitea::readTeaFile(text);
  auto listed = gitea::readLogins(text);
  FUZZ_CHECK(file.has_value() == listed.has_value(), text);
  if (!file) {
    const std::string& msg = file.error().message();
    FUZZ_CHECK(msg.starts_with("line ") && msg.find('"') == std::string::npos, msg);
    const size_t n = std::stoul(msg.substr(5));
    FUZZ_CHECK(n >= 1 && n <= static_cast<size_t>(gitea::lineNumberAt(text, text.size())), msg);
  } else {
    FUZZ_CHECK(listed->size() == file->items.size(), std::to_string(listed->size()));
    // Items of a block list start at their dash, one after another; a flow list ("[...]")
    // has no dashes, and its items are only read, never edited.
    const bool block = file->logins != nullptr && file->logins->value.style == 0;
    size_t previousEnd = 0;
    for (const gitea::TeaItem& item : file->items) {
      const gitea::YamlNode& n = *item.node;
      FUZZ_CHECK(n.end <= text.size() && n.begin <= n.end,
                 std::to_string(n.begin) + ".." + std::to_string(n.end));
      if (!block) continue;
      FUZZ_CHECK(n.lead >= previousEnd && n.lead < text.size() && text[n.lead] == '-',
                 std::to_string(n.lead) + ".." + std::to_string(n.end));
      previousEnd = std::max(n.end, n.lead + 1);
    }
  }
  kivo::fuzz::checkResolutionAgrees(text, "listing");
  return 0;
}
