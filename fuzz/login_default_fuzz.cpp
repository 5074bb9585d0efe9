// Making a login the default (setDefaultLogin) on each of a file's first
// items and on a name it lacks:
//  - a name without an item fails with "gitea: login %q not found";
//  - afterwards exactly that item is listed as default and every login keeps
//    its other fields;
//  - only default lines change or are added; every other line survives;
//  - doing it again changes nothing; token resolution reads the same logins;
//  - a file that is not read is not edited.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

namespace {

namespace gitea = kivo::gitea;
using kivo::fuzz::show;

void checkDefault(const std::string& text, const gitea::TeaFile& file, const std::string& name) {
  const std::string what = "default " + kivo::quote(name);
  ptrdiff_t idx = -1;
  for (size_t i = 0; i < file.items.size() && idx < 0; ++i) {
    if (file.items[i].name == name) idx = static_cast<ptrdiff_t>(i);
  }
  auto out = gitea::setDefaultLogin(text, name);
  if (idx < 0) {
    // (A file no edit may touch is refused before the name is looked for.)
    FUZZ_CHECK(
        !out && (out.error().message() == "gitea: login " + kivo::quote(name) + " not found" ||
                 out.error().message().ends_with("without a line end cannot be edited")),
        what + ": " + (out ? *out : out.error().message()));
    return;
  }
  if (!out) {
    // Only a login list written in flow style is refused.
    FUZZ_CHECK((out.error().message().ends_with("written in flow style cannot be edited") ||
                out.error().message().ends_with("without a line end cannot be edited")),
               what + ": " + out.error().message());
    return;
  }
  const std::vector<gitea::LoginEntry> before = gitea::listLogins(text);
  const std::vector<gitea::LoginEntry> after = gitea::listLogins(*out);
  std::vector<gitea::LoginEntry> want = before;
  for (size_t i = 0; i < want.size(); ++i) want[i].isDefault = i == static_cast<size_t>(idx);
  FUZZ_CHECK(after == want, what + " gives" + show(after) + "\nwanted" + show(want));

  kivo::fuzz::checkUntouchedLinesSurvive(text, file, *out, {.everyDefault = true}, what);
  auto twice = gitea::setDefaultLogin(*out, name);
  FUZZ_CHECK(twice && kivo::fuzz::sameAgain(*out, *twice),
             what + " again: " + kivo::quote(twice ? *twice : ""));
  kivo::fuzz::checkResolutionAgrees(*out, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const auto file = kivo::fuzz::readFile(text);
  if (!file) {
    FUZZ_CHECK(!gitea::setDefaultLogin(text, "x").has_value(), text);
    return 0;
  }
  for (size_t i = 0; i < file->items.size() && i < kivo::fuzz::kItemsTried; ++i) {
    checkDefault(text, *file, file->items[i].name);
  }
  checkDefault(text, *file, "no such login");
  return 0;
}
