// Removing a login (removeLogin) for each of a file's first items and for a
// name it lacks:
//  - a name without an item fails with "gitea: login %q not found";
//  - afterwards the other logins are listed as before; when the removed one
//    was the default, the first remaining one is, and its name is returned;
//  - only the item's own lines go (and default lines change when one is
//    promoted); every other line survives, the comments and blank lines
//    before the next item too; token resolution reads the same logins as
//    the listing; a file that is not read is not edited.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

namespace {

namespace gitea = kivo::gitea;
using kivo::fuzz::show;

void checkRemove(const std::string& text, const gitea::TeaFile& file, const std::string& name) {
  const std::string what = "remove " + kivo::quote(name);
  ptrdiff_t idx = -1;
  for (size_t i = 0; i < file.items.size() && idx < 0; ++i) {
    if (file.items[i].name == name) idx = static_cast<ptrdiff_t>(i);
  }
  auto out = gitea::removeLogin(text, name);
  if (idx < 0) {
    // (A file no edit may touch is refused before the name is looked for.)
    FUZZ_CHECK(
        !out && (out.error().message() == "gitea: login " + kivo::quote(name) + " not found" ||
                 out.error().message().ends_with("without a line end cannot be edited")),
        what + ": " + (out ? out->data : out.error().message()));
    return;
  }
  if (!out) {
    FUZZ_CHECK((out.error().message().ends_with("written in flow style cannot be edited") ||
                out.error().message().ends_with("without a line end cannot be edited")),
               what + ": " + out.error().message());
    return;
  }
  std::vector<gitea::LoginEntry> want = gitea::listLogins(text);
  const bool wasDefault = want[static_cast<size_t>(idx)].isDefault;
  want.erase(want.begin() + idx);
  std::string promoted;
  const bool promotes = wasDefault && !want.empty();
  if (promotes) {
    for (size_t i = 0; i < want.size(); ++i) want[i].isDefault = i == 0;
    promoted = want.front().name;
  }
  const std::vector<gitea::LoginEntry> after = gitea::listLogins(out->data);
  FUZZ_CHECK(after == want, what + " gives" + show(after) + "\nwanted" + show(want));
  FUZZ_CHECK(out->promoted == promoted, what + " promoted " + kivo::quote(out->promoted));

  kivo::fuzz::Touch touch{.target = idx, .everyDefault = promotes};
  kivo::fuzz::checkUntouchedLinesSurvive(text, file, out->data, touch, what);
  kivo::fuzz::checkResolutionAgrees(out->data, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const auto file = kivo::fuzz::readFile(text);
  if (!file) {
    FUZZ_CHECK(!gitea::removeLogin(text, "x").has_value(), text);
    return 0;
  }
  for (size_t i = 0; i < file->items.size() && i < kivo::fuzz::kItemsTried; ++i) {
    checkRemove(text, *file, file->items[i].name);
  }
  checkRemove(text, *file, "no such login");
  return 0;
}
