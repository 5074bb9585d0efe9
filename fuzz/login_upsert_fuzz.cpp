// Adding or updating a login (upsertLogin) for each of a file's first items
// and for new names, with and without making it the default, with values
// that are plain, need quotes or need escapes:
//  - the stored login is listed with the values given (a new one last), the
//    default where it must be, and every other login as before;
//  - only the lines of the fields it writes change, only default lines of
//    other items, and a new item's lines are added; every other line survives;
//  - the same edit again changes nothing; a file that is not read is not edited;
//  - token resolution for the login's host reads the token that was stored.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

namespace {

namespace gitea = kivo::gitea;
using kivo::fuzz::show;

void checkUpsert(const std::string& text, const gitea::TeaFile& file,
                 const gitea::LoginEntry& entry, bool makeDefault) {
  const std::string what =
      std::string("upsert ") + show(entry) + (makeDefault ? " as default" : "");
  ptrdiff_t idx = -1;
  for (size_t i = 0; i < file.items.size() && idx < 0; ++i) {
    if (file.items[i].name == entry.name) idx = static_cast<ptrdiff_t>(i);
  }
  auto out = gitea::upsertLogin(text, entry, makeDefault);
  if (!out) {
    FUZZ_CHECK((out.error().message().ends_with("written in flow style cannot be edited") ||
                out.error().message().ends_with("without a line end cannot be edited")) ||
                   (!kivo::validUtF8(entry.name) &&
                    out.error().message() == "gitea: login name is not valid UTF-8"),
               what + ": " + out.error().message());
    return;
  }

  std::vector<gitea::LoginEntry> want = gitea::listLogins(text);
  const bool wantDefault =
      makeDefault || (idx < 0 ? want.empty() : want[static_cast<size_t>(idx)].isDefault);
  gitea::LoginEntry stored = entry;
  stored.isDefault = wantDefault;
  if (idx < 0) {
    want.push_back(stored);
  } else {
    want[static_cast<size_t>(idx)] = stored;
  }
  if (wantDefault) {
    const size_t at = idx < 0 ? want.size() - 1 : static_cast<size_t>(idx);
    for (size_t i = 0; i < want.size(); ++i) want[i].isDefault = i == at;
  }
  const std::vector<gitea::LoginEntry> after = gitea::listLogins(out->data);
  FUZZ_CHECK(after == want, what + " gives" + show(after) + "\nwanted" + show(want));
  FUZZ_CHECK(out->entry == stored, what + " reports " + show(out->entry));

  kivo::fuzz::Touch touch{.target = idx, .everyDefault = wantDefault, .loginsKey = idx < 0};
  kivo::fuzz::checkUntouchedLinesSurvive(text, file, out->data, touch, what);
  auto twice = gitea::upsertLogin(out->data, entry, makeDefault);
  FUZZ_CHECK(twice && kivo::fuzz::sameAgain(out->data, twice->data),
             what + " again: " + kivo::quote(twice ? twice->data : twice.error().message()));

  // The token that was stored is the one sent to the login's host, when the
  // reader accepts the file and no earlier default login for that host wins.
  auto read = gitea::loginForHost(out->data, entry.url);
  const gitea::LoginEntry* chosen = kivo::fuzz::pick(after, entry.url);
  if (read && chosen != nullptr && chosen->name == stored.name && wantDefault) {
    FUZZ_CHECK(read->token == entry.token,
               what + ": the reader takes token " + kivo::quote(read->token));
  }
  kivo::fuzz::checkResolutionAgrees(out->data, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const auto file = kivo::fuzz::readFile(text);
  if (!file) {
    FUZZ_CHECK(!gitea::upsertLogin(text, {"n", "https://u", "t", false, ""}, false).has_value(),
               text);
    return 0;
  }
  size_t v = 0;
  auto next = [&](const std::string& name) {
    const kivo::fuzz::Values& val = kivo::fuzz::kValues[v++ % std::size(kivo::fuzz::kValues)];
    return gitea::LoginEntry{name, val.url, val.token, false, val.user};
  };
  for (size_t i = 0; i < file->items.size() && i < kivo::fuzz::kItemsTried; ++i) {
    // A blank name cannot be given.
    if (kivo::trimSpace(file->items[i].name).empty()) continue;
    checkUpsert(text, *file, next(file->items[i].name), i % 2 == 1);
  }
  bool makeDefault = false;
  for (const char* name : kivo::fuzz::kNewNames) {
    checkUpsert(text, *file, next(name), makeDefault);
    makeDefault = !makeDefault;
  }
  return 0;
}
