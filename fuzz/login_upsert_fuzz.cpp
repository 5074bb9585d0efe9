// Adding or updating a login (UpsertLogin) for each of a file's first items
// and for new names, with and without making it the default, with values
// that are plain, need quotes or need escapes:
//  - the stored login is listed with the values given (a new one last), the
//    default where it must be, and every other login as before;
//  - only the lines of the fields it writes change, only default lines of
//    other items, and a new item's lines are added; every other line survives;
//  - the same edit again changes nothing (but for a final blank line);
//  - token resolution for the login's host reads the token that was stored.
#include <string>
#include <vector>

#include "login_fuzz.hpp"

namespace {

namespace gitea = kivo::gitea;
using kivo::fuzz::show;

void checkUpsert(const std::string& text, const gitea::configDoc& doc,
                 const gitea::LoginEntry& entry, bool makeDefault) {
  const std::string what =
      std::string("upsert ") + show(entry) + (makeDefault ? " as default" : "");
  const ptrdiff_t idx = doc.findItem(entry.Name);
  auto out = gitea::UpsertLogin(text, entry, makeDefault);
  FUZZ_CHECK(out.has_value(), what + ": " + out.error().Message());

  std::vector<gitea::LoginEntry> want = gitea::ListLogins(text);
  const bool wantDefault =
      makeDefault || (idx < 0 ? want.empty() : want[static_cast<size_t>(idx)].Default);
  gitea::LoginEntry stored = entry;
  stored.Default = wantDefault;
  if (idx < 0) {
    want.push_back(stored);
  } else {
    want[static_cast<size_t>(idx)] = stored;
  }
  if (wantDefault) {
    const size_t at = idx < 0 ? want.size() - 1 : static_cast<size_t>(idx);
    for (size_t i = 0; i < want.size(); ++i) want[i].Default = i == at;
  }
  const std::vector<gitea::LoginEntry> after = gitea::ListLogins(out->data);
  FUZZ_CHECK(after == want, what + " gives" + show(after) + "\nwanted" + show(want));
  FUZZ_CHECK(out->entry == stored, what + " reports " + show(out->entry));

  kivo::fuzz::Touch touch{.target = idx};
  if (idx >= 0) touch.targetKeys = {"name", "url", "token", "user", "default"};
  if (wantDefault) touch.everyItemKeys = {"default"};
  if (idx < 0) {
    touch.added = gitea::newLoginBlock(doc.itemIndent, entry.Name, entry.URL, entry.Token,
                                       wantDefault, entry.User);
    touch.added.insert(touch.added.end(), {"", "logins:"});
  }
  // "logins: []" becomes "logins:" when the first item goes under it.
  gitea::configDoc before = doc;
  if (idx < 0 && doc.items.empty() && doc.loginsHeader >= 0) {
    std::string& header = before.lines[static_cast<size_t>(doc.loginsHeader)];
    if (kivo::TrimSpace(header) == "logins: []") header = "logins:";
  }
  kivo::fuzz::checkUntouchedLinesSurvive(before, out->data, touch, what);

  auto twice = gitea::UpsertLogin(out->data, entry, makeDefault);
  FUZZ_CHECK(twice && kivo::fuzz::sameAgain(out->data, twice->data),
             what + " again: " + kivo::Quote(twice ? twice->data : twice.error().Message()));

  // The token that was stored is the one sent to the login's host, when the
  // reader accepts the file and no earlier default login for that host wins.
  auto read = gitea::parseTeaConfig(out->data, entry.URL);
  const gitea::LoginEntry* chosen = kivo::fuzz::pick(after, entry.URL);
  if (read && chosen != nullptr && chosen->Name == stored.Name && wantDefault) {
    FUZZ_CHECK(read->Token == entry.Token,
               what + ": the reader takes token " + kivo::Quote(read->Token));
  }
  kivo::fuzz::checkResolutionAgrees(out->data, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  const gitea::configDoc doc = gitea::parseConfigDoc(text);
  size_t v = 0;
  auto next = [&](const std::string& name) {
    const kivo::fuzz::Values& val = kivo::fuzz::kValues[v++ % std::size(kivo::fuzz::kValues)];
    return gitea::LoginEntry{name, val.url, val.token, false, val.user};
  };
  for (size_t i = 0; i < doc.items.size() && i < kivo::fuzz::kItemsTried; ++i) {
    // An item whose name the lookup cannot see would be added instead.
    if (kivo::TrimSpace(doc.items[i].name).empty()) continue;
    checkUpsert(text, doc, next(doc.items[i].name), i % 2 == 1);
  }
  bool makeDefault = false;
  for (const char* name : kivo::fuzz::kNewNames) {
    checkUpsert(text, doc, next(name), makeDefault);
    makeDefault = !makeDefault;
  }
  return 0;
}
