// Removing a login (RemoveLogin) for each of a file's first items and for a
// name it lacks:
//  - a name without an item fails with "gitea: login %q not found";
//  - afterwards the other logins are listed as before; when the removed one
//    was the default, the first remaining one is, and its name is returned;
//  - only the item's own lines go (and default lines change when one is
//    promoted); every other line survives; token resolution reads the same
//    logins as the listing.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

namespace {

namespace gitea = kivo::gitea;
using kivo::fuzz::show;

void checkRemove(const std::string& text, const gitea::configDoc& doc, const std::string& name) {
  const std::string what = "remove " + kivo::Quote(name);
  const ptrdiff_t idx = doc.findItem(name);
  auto out = gitea::RemoveLogin(text, name);
  if (idx < 0) {
    FUZZ_CHECK(!out && out.error().Message() == "gitea: login " + kivo::Quote(name) + " not found",
               what + ": " + (out ? out->data : out.error().Message()));
    return;
  }
  FUZZ_CHECK(out.has_value(), what + ": " + out.error().Message());
  std::vector<gitea::LoginEntry> want = gitea::ListLogins(text);
  const bool wasDefault = want[static_cast<size_t>(idx)].Default;
  want.erase(want.begin() + idx);
  std::string promoted;
  const bool promotes = wasDefault && !want.empty();
  if (promotes) {
    for (size_t i = 0; i < want.size(); ++i) want[i].Default = i == 0;
    promoted = want.front().Name;
  }
  const std::vector<gitea::LoginEntry> after = gitea::ListLogins(out->data);
  FUZZ_CHECK(after == want, what + " gives" + show(after) + "\nwanted" + show(want));
  FUZZ_CHECK(out->promoted == promoted, what + " promoted " + kivo::Quote(out->promoted));

  kivo::fuzz::Touch touch{.target = idx, .removeTarget = true};
  if (promotes) touch.everyItemKeys = {"default"};
  kivo::fuzz::checkUntouchedLinesSurvive(doc, out->data, touch, what);
  kivo::fuzz::checkResolutionAgrees(out->data, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const gitea::configDoc doc = gitea::parseConfigDoc(text);
  for (size_t i = 0; i < doc.items.size() && i < kivo::fuzz::kItemsTried; ++i) {
    checkRemove(text, doc, doc.items[i].name);
  }
  checkRemove(text, doc, "no such login");
  return 0;
}
