// The login file editor: whole-text results of each edit on small fixtures,
// a generated-file property that untouched lines survive byte for byte, names
// that need escaping, and the file handling (durable save, symbolic links,
// failures that leave the old file, the edit lock).
#include "gitea/login_file.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "gitea/auth.hpp"
#include "login_oracle.hpp"

namespace kivo::gitea {
namespace {

// ---- Fixtures ----

// The 13 lines of a new item as tea writes them; name, url, token and user
// are given as they must appear in the file.
std::string block(std::string_view indent, std::string_view name, std::string_view url,
                  std::string_view token, bool isDefault, std::string_view user) {
  // The field indent is two columns deeper than the dash, so fields line up with the n of "name"
  // after "- ". With an indent of four spaces the dash is at column 4 and url, token and the rest
  // at column 6; with an empty indent, at columns 0 and 2.
  const std::string i(indent);
  const std::string f = i + "  ";
  return i + "- name: " + std::string(name) + "\n" +                //
         f + "url: " + std::string(url) + "\n" +                    //
         f + "token: " + std::string(token) + "\n" +                //
         f + "default: " + (isDefault ? "true" : "false") + "\n" +  //
         f + "ssh_host: \"\"\n" +                                   //
         f + "ssh_key: \"\"\n" +                                    //
         f + "insecure: false\n" +                                  //
         f + "ssh_certificate_principal: \"\"\n" +                  //
         f + "ssh_agent: false\n" +                                 //
         f + "ssh_key_agent_pub: \"\"\n" +                          //
         f + "version_check: false\n" +                             //
         f + "user: " + std::string(user) + "\n" +                  //
         f + "created: 0\n";
}

// The default flag is fixed at false here. Whether a login becomes the default is asked for
// through the separate makeDefault argument, and the stored flag can differ from the one passed
// in.
LoginEntry login(std::string name, std::string url, std::string token, std::string user = "") {
  return LoginEntry{std::move(name), std::move(url), std::move(token), false, std::move(user)};
}

using Edit = std::function<Result<std::string>(std::string_view)>;

// Brings the results of upsertLogin and removeLogin, which carry the new text in a data member
// beside other fields, to the plain text result that setDefaultLogin has. One table can then hold
// edits of each kind. An error is passed on unchanged, so its kind and message can still be
// checked.
template <class R>
Result<std::string> textOf(Result<R> r) {
  if (!r) return fail(r.error());
  return r->data;
}

// The login is captured by value because the edit outlives this call: the case tables build their
// edits first and the loops below them run them later. The same holds for the names captured by
// setDefault and remove.
Edit upsert(LoginEntry e, bool makeDefault) {
  return [e, makeDefault](std::string_view data) -> Result<std::string> {
    return textOf(upsertLogin(data, e, makeDefault));
  };
}
Edit setDefault(std::string name) {
  return [name](std::string_view data) { return setDefaultLogin(data, name); };
}
Edit remove(std::string name) {
  return [name](std::string_view data) -> Result<std::string> {
    return textOf(removeLogin(data, name));
  };
}

// The token is hex digits with a leading zero, and the letters keep it from reading as a number.
// The expected texts therefore hold it without quotes.
const LoginEntry kWork = login("work", "https://git.example.com", "0123abcd", "alice");

// ---- Lines ----

TEST(ConfigScalars, YamlScalarQuotesWhatAReaderWouldNotReadBackAsText) {
  // The inputs are std::string rather than const char* so that one of them can hold a zero byte:
  // "nul\0x" is given with its length of 5, since a plain conversion would stop after "nul". The
  // pairs mark where typing ends: 0x1F reads as a number and is quoted, while 0x1G has a digit
  // that is not hex and stays plain.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"work", "work"},
      {"https://git.example.com:3000/sub/path", "https://git.example.com:3000/sub/path"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"deadbeef", "deadbeef"},
      {"a.b_c~d+e=f@g-h", "a.b_c~d+e=f@g-h"},
      {"", "\"\""},
      {"my work", "\"my work\""},
      {"-dash", "\"-dash\""},
      {"_under", "\"_under\""},
      {"a#b", "\"a#b\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"nl\ncr\r", "\"nl\\ncr\\r\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"del\x7f", "\"del\\x7f\""},
      {"nbsp\u00a0x", "\"nbsp\\u00a0x\""},
      {"ideo\u3000x", "\"ideo\\u3000x\""},
      {"工作", "\"工作\""},
      {"\U000E0001", "\"\\U000e0001\""},
      // Typed by a YAML 1.1 or 1.2 reader: null, booleans, numbers, times.
      {"null", "\"null\""},
      {"NULL", "\"NULL\""},
      {"yes", "\"yes\""},
      {"On", "\"On\""},
      {"n", "\"n\""},
      {"TRUE", "\"TRUE\""},
      {"0x1F", "\"0x1F\""},
      {"0o17", "\"0o17\""},
      {"017", "\"017\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"1:20", "\"1:20\""},
      {"190:20:30.15", "\"190:20:30.15\""},
      {"1.5", "\"1.5\""},
      {"1e3", "\"1e3\""},
      {"1.2.3", "\"1.2.3\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"2024-1-1t1", "\"2024-1-1t1\""},
      {"prod:", "\"prod:\""},
      // Not typed: written plain.
      {"1a", "1a"},
      {"yes2", "yes2"},
      {"0x1G", "0x1G"},
      {"v1.2", "v1.2"},
      {"a:b", "a:b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(yamlScalar(c.in), c.want);
  }
}

// Everything yamlScalar writes reads back as the same text, in kivo's reader
// and in yaml-cpp, as a string of tea's login record.
TEST(ConfigScalars, YamlScalarReadsBackAsWritten) {
  // A copy of the oracle's list, so the values added below stay local to this test.
  std::vector<std::string> values = oracle::kAwkward;
  // Some additions are characters that YAML treats specially when they stand unescaped: \xC2\x85
  // is U+0085 in UTF-8, a line break in YAML 1.1 like U+2028, and \xEF\xBB\xBF is the byte order
  // mark. Written raw, they could split the line or vanish in a reader.
  for (std::string s : {"a\"b", "x\\y", "t\tb", "nb\u00a0sp", "\x01\x1f\x7f", "工作 x",
                        "\U000E0001", "plain", "\xC2\x85", "\u2028", "\xEF\xBB\xBF"}) {
    values.push_back(s);
  }
  for (const std::string& s : values) {
    SCOPED_TRACE(quote(s));
    const std::string text = "logins:\n  - name: " + yamlScalar(s) + "\n";
    auto mine = readLogins(text);
    ASSERT_TRUE(mine.has_value()) << mine.error().message();
    // This must stop the test, not just record a failure, because front() on an empty vector is
    // undefined.
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ(mine->front().name, s);
    // The second reading catches a mistake that the writer and kivo's reader share, which would
    // cancel out in the check above.
    auto doc = oracle::load(text);
    ASSERT_TRUE(doc.has_value()) << text;
    EXPECT_EQ(oracle::text((*doc)["logins"][0]["name"]), s);
  }
}

// ---- Reading ----

TEST(ConfigRead, ListsTheLoginsAsTeaReadsThem) {
  // The fixture mixes layouts that a line-based reader gets wrong: a name in a list under another
  // key, items three columns in, a comment and a blank line between items, url before name, and a
  // dash alone on its line with the fields below it.
  const std::string text =
      "# tea config\n"
      "preferences:\n"
      "  - name: not-a-login\n"
      "logins:\n"
      "   - name: \"a b\"  # odd indentation\n"
      "     url: https://a\n"
      "\n"
      "# about b\n"
      "   - url: https://b\n"
      "     name: b\n"
      "     default: True\n"
      "   -\n"
      "     name: late\n"
      "     user: ~\n"
      "  # trailing comment\n"
      "other: 1\n";
  // Keys that are absent come back as empty strings and a false default. The third login shows
  // that "user: ~", a YAML null, also reads as the empty string and not as "~".
  EXPECT_EQ(listLogins(text), (std::vector<LoginEntry>{
                                  {"a b", "https://a", "", false, ""},
                                  {"b", "https://b", "", true, ""},
                                  {"late", "", "", false, ""},
                              }));
  // An empty text and an empty flow list both give no logins. Items whose dash is at column 0,
  // directly under "logins:", are still items of that list and not new top-level content.
  EXPECT_TRUE(listLogins("").empty());
  EXPECT_TRUE(listLogins("logins: []\n").empty());
  EXPECT_EQ(listLogins("logins:\n- name: col0\n  url: u\n"),
            (std::vector<LoginEntry>{{"col0", "u", "", false, ""}}));
}

// The default flag is read by its YAML 1.1 meaning: True, yes and the quoted "true" count as true,
// the quoted 'no' as false. A second user key fails the reading, though the commented one before
// it does not count as a key, and so does a line without a colon.
TEST(ConfigRead, FieldsAndFailures) {
  const struct {
    std::string item;
    std::optional<LoginEntry> want;  // nullopt: the reading fails
  } cases[] = {
      {"  - name: w\n    url: u\n    token: t\n    user: me\n    default: true\n",
       LoginEntry{"w", "u", "t", true, "me"}},
      {"  - name: w\n    default: \"true\"\n", LoginEntry{"w", "", "", true, ""}},
      {"  - name: w\n    default: True\n", LoginEntry{"w", "", "", true, ""}},
      {"  - name: w\n    default: yes\n", LoginEntry{"w", "", "", true, ""}},
      {"  - name: w\n    default: 'no'\n", LoginEntry{"w", "", "", false, ""}},
      {"  - token: first\n    name: w\n", LoginEntry{"w", "", "first", false, ""}},
      {"  - name: w\n    user: a\n    # user: b\n    user: c\n", std::nullopt},
      {"  - name: w\r\n    url: u\r\n    junk line\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto got = readLogins("logins:\n" + c.item);
    // The two readers report a broken file differently: readLogins gives an error, listLogins an
    // empty list. A caller of listLogins cannot tell a file that does not parse from one without
    // logins.
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      EXPECT_TRUE(listLogins("logins:\n" + c.item).empty());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, std::vector<LoginEntry>{*c.want});
  }
}

// ---- Edits, whole resulting text ----

TEST(ConfigEdit, WholeTextResults) {
  // Items start at column 2 here, so a login added to this text must follow at column 2, not at
  // the four spaces used where no item sets the indent.
  const std::string two =
      "logins:\n"
      "  - name: work\n"
      "    url: https://git.example.com\n"
      "    token: t1\n"
      "    default: true\n"
      "  - name: home\n"
      "    url: https://home.example.com\n"
      "    token: t2\n"
      "    default: false\n";
  // Used for removals. The comment inside b belongs to that item and goes with it, while the blank
  // line after b stays, as does the prefs section. Removing b must also turn the default line of a
  // to true, because b held the default.
  const std::string three =
      "logins:\n"
      "    - name: a\n"
      "      default: false\n"
      "    - name: b\n"
      "      # the one in use\n"
      "      default: true\n"
      "\n"
      "    - name: c\n"
      "      default: false\n"
      "prefs: {}\n";
  // Each case compares the whole text, so a change outside the lines meant to change shows up too.
  // Several cases pass makeDefault as false and still expect "default: true", because the first
  // login of a file becomes the default. Where an update finds token, default and user missing,
  // the expected lines after the item's last one are default, user, token.
  const struct {
    const char* name;
    std::string in;
    Edit edit;
    std::string want;
  } cases[] = {
      {"empty file gets the header and a default block", "", upsert(kWork, false),
       "logins:\n"
       "    - name: work\n"
       "      url: https://git.example.com\n"
       "      token: 0123abcd\n"
       "      default: true\n"
       "      ssh_host: \"\"\n"
       "      ssh_key: \"\"\n"
       "      insecure: false\n"
       "      ssh_certificate_principal: \"\"\n"
       "      ssh_agent: false\n"
       "      ssh_key_agent_pub: \"\"\n"
       "      version_check: false\n"
       "      user: alice\n"
       "      created: 0\n"},
      {"other settings without logins: blank line, header and block at the end",
       "# mine\npreferences:\n  editor: vim\n", upsert(kWork, false),
       "# mine\npreferences:\n  editor: vim\n\nlogins:\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice")},
      {"logins: [] becomes logins: with the block right under it", "logins: []\nprefs:\n  a: 1\n",
       upsert(kWork, false),
       "logins:\n" + block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
           "prefs:\n  a: 1\n"},
      {"a null document becomes the logins", "~ # nothing yet\n", upsert(kWork, false),
       " # nothing yet\n\nlogins:\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice")},
      {"an empty flow mapping becomes the logins", "{}\n", upsert(kWork, false),
       "\n\nlogins:\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice")},
      {"logins: ~ becomes logins: with the block right under it", "logins: ~\nprefs:\n  a: 1\n",
       upsert(kWork, false),
       "logins:\n" + block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
           "prefs:\n  a: 1\n"},
      {"a null list on the line below its key gives way to the block, its comment kept",
       "logins:\n null # none yet\nprefs:\n  a: 1\n", upsert(kWork, false),
       "logins: # none yet\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
           "prefs:\n  a: 1\n"},
      {"logins: [] with a comment loses the brackets and keeps the comment",
       "logins: []  # none yet\nprefs:\n  a: 1\n", upsert(kWork, false),
       "logins: # none yet\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
           "prefs:\n  a: 1\n"},
      {"second login without default leaves the first untouched", two,
       upsert(login("new", "https://n.example.com", "t3", "bob"), false),
       two + block("  ", "new", "https://n.example.com", "t3", false, "bob")},
      {"second login made default clears every other default", two,
       upsert(login("new", "https://n.example.com", "t3", "bob"), true),
       "logins:\n"
       "  - name: work\n"
       "    url: https://git.example.com\n"
       "    token: t1\n"
       "    default: false\n"
       "  - name: home\n"
       "    url: https://home.example.com\n"
       "    token: t2\n"
       "    default: false\n" +
           block("  ", "new", "https://n.example.com", "t3", true, "bob")},
      {"update keeps comments and unknown keys, a default stays default",
       "logins:\n"
       "  # my main login\n"
       "  - name: work\n"
       "    url: https://old.example.com   # old server\n"
       "    token: old\n"
       "    # keep me\n"
       "    ssh_host: host\n"
       "    default: true\n"
       "    custom: [x, y]\n"
       "prefs: {}\n",
       upsert(login("work", "https://new.example.com", "new", "bob"), false),
       "logins:\n"
       "  # my main login\n"
       "  - name: work\n"
       "    url: https://new.example.com   # old server\n"
       "    token: new\n"
       "    # keep me\n"
       "    ssh_host: host\n"
       "    default: true\n"
       "    custom: [x, y]\n"
       "    user: bob\n"
       "prefs: {}\n"},
      {"update inserts missing fields at the item's end in reverse order",
       "logins:\n  - name: a\n    url: u\n  # next\n  - name: b\n",
       upsert(login("a", "u2", "tok", ""), false),
       "logins:\n  - name: a\n    url: u2\n    default: false\n    user: \"\"\n"
       "    token: tok\n  # next\n  - name: b\n"},
      {"update made default rewrites the others' default lines", two,
       upsert(login("home", "https://home.example.com", "t9", "h"), true),
       "logins:\n"
       "  - name: work\n"
       "    url: https://git.example.com\n"
       "    token: t1\n"
       "    default: false\n"
       "  - name: home\n"
       "    url: https://home.example.com\n"
       "    token: t9\n"
       "    default: true\n"
       "    user: h\n"},
      {"two-space items: new items at two, fields at four",
       "logins:\n  - name: x\n    url: u\n    default: true\n",
       upsert(login("z", "https://y", "t", "u"), false),
       "logins:\n  - name: x\n    url: u\n    default: true\n" +
           block("  ", "z", "https://y", "t", false, "u")},
      {"names needing quotes are double-quoted, URL and hex token are not", "",
       upsert(login("my work", "https://git.example.com/sub", "deadbeef", "Zoë Ä"), false),
       "logins:\n" + block("    ", "\"my work\"", "https://git.example.com/sub", "deadbeef", true,
                           "\"Zoë Ä\"")},
      {"set default walks every item and inserts missing default lines",
       "logins:\n  - name: a\n    default: true\n  - name: b\n  - name: c\n    url: u\n",
       setDefault("b"),
       "logins:\n  - name: a\n    default: false\n  - name: b\n    default: true\n"
       "  - name: c\n    url: u\n    default: false\n"},
      {"removing the default of three promotes the first remaining", three, remove("b"),
       "logins:\n"
       "    - name: a\n"
       "      default: true\n"
       "\n"
       "    - name: c\n"
       "      default: false\n"
       "prefs: {}\n"},
      {"removing a non-default login touches nothing else", three, remove("c"),
       "logins:\n"
       "    - name: a\n"
       "      default: false\n"
       "    - name: b\n"
       "      # the one in use\n"
       "      default: true\n"
       "\n"
       "prefs: {}\n"},
      {"removing the last login leaves the header", "logins:\n  - name: a\n    default: true\n",
       remove("a"), "logins:\n"},
      {"CRLF lines keep their \\r, inserted lines have none, a final newline is added",
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: true\r\nother: 1",
       upsert(login("home", "https://b", "t", "u"), false),
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: true\r\n" +
           block("  ", "home", "https://b", "t", false, "u") + "other: 1\n"},
      {"a rewritten CRLF line keeps its \\r and its comment",
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: no # main\r\nother: 1",
       setDefault("work"),
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: true # main\r\nother: 1\n"},
      {"a comment glued to a quoted value gets its space when the value is plain",
       "logins:\n  - name: a\n  - name: b\n    default: \"true\"#in use\n", setDefault("a"),
       "logins:\n  - name: a\n    default: true\n  - name: b\n    default: false #in use\n"},
      {"a default that already reads right is left as it is",
       "logins:\r\n  - name: work\r\n    default: True\r\n", setDefault("work"),
       "logins:\r\n  - name: work\r\n    default: True\r\n"},
      {"a name on a later line of its item is found",
       "logins:\n  - url: https://x\n    name: work\n    default: true\n",
       upsert(login("work", "https://y", "t", ""), false),
       "logins:\n  - url: https://y\n    name: work\n    default: true\n    user: \"\"\n"
       "    token: t\n"},
      {"final blank lines stay", "logins:\n  - name: a\n    default: true\n\n\n",
       upsert(login("b", "https://b", "t", "u"), false),
       "logins:\n  - name: a\n    default: true\n" +
           block("  ", "b", "https://b", "t", false, "u") + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.edit(c.in);
    // A failed edit must end the test here, since the comparison below dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConfigEdit, UpsertReportsTheEntryAsStored) {
  // The stored login is already the default, which the update below must keep although it does not
  // ask for it.
  const std::string text = "logins:\n  - name: w\n    url: u\n    default: true\n    user: old\n";
  auto updated = upsertLogin(text, login("w", "u2", "t2", "new"), false);
  ASSERT_TRUE(updated.has_value());
  // Url, token and user come from the call, while the default flag comes from the file: the call
  // passed false twice, in the entry and as makeDefault, and the reported value is true.
  EXPECT_EQ(updated->entry, (LoginEntry{"w", "u2", "t2", true, "new"}));

  // This starts again from the original text, as the edits return new text and leave their input
  // alone. The new login is reported as not default because w holds that place.
  auto added = upsertLogin(text, login("x", "ux", "tx", "ax"), false);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->entry, (LoginEntry{"x", "ux", "tx", false, "ax"}));
  // With no other login in the file the new one is made the default, even though makeDefault is
  // false.
  auto first = upsertLogin("", login("x", "ux", "tx", "ax"), false);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->entry.isDefault);

  // An item with its name twice is no YAML tea reads: nothing is written.
  auto renamed =
      upsertLogin("logins:\n  - name: w\n    name: other\n", login("w", "u", "t"), false);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().message(),
            "gitea: parse tea config: line 3: key already defined at line 2");
}

TEST(ConfigEdit, RemoveReportsThePromotedLogin) {
  // The default is the middle item, so that the promoted login, a, is the first of those remaining
  // and not simply the neighbour that follows.
  const std::string text = "logins:\n  - name: a\n  - name: b\n    default: true\n  - name: c\n";
  auto def = removeLogin(text, "b");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->promoted, "a");
  auto plain = removeLogin(text, "c");
  ASSERT_TRUE(plain.has_value());
  // An empty name means that nobody was promoted. It occurs both when the removed login was not
  // the default, as here, and when no login is left, as below.
  EXPECT_EQ(plain->promoted, "");
  auto last = removeLogin("logins:\n  - name: a\n    default: true\n", "a");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->promoted, "");
  // The first remaining item is promoted even when its name is not on its
  // first line, where a lookup by name could not find it.
  auto odd = removeLogin("logins:\n  - name: a\n    default: true\n  - url: u\n    name: z\n", "a");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->promoted, "z");
  // The remaining item had no default line, so promoting it adds one at its end, in the column of
  // its other keys.
  EXPECT_EQ(odd->data, "logins:\n  - url: u\n    name: z\n    default: true\n");
}

// Each entry is also wrong in the fields after the one reported, as far as there are any, which
// fixes the order of the checks: name, then url, then token. In the first case all three are
// unusable and only the name is named. Names and urls of blanks alone count as empty.
TEST(ConfigEdit, FailuresArePlainAndCheckedInOrder) {
  const struct {
    LoginEntry entry;
    std::string want;
  } cases[] = {
      {login(" \t", "", ""), "gitea: login name must not be empty"},
      {login("w", "  ", ""), "gitea: login url must not be empty"},
      {login("w", "u", ""), "gitea: login token must not be empty"},
  };
  for (const auto& c : cases) {
    auto got = upsertLogin("logins:\n", c.entry, true);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().kind(), ErrorKind::Plain);
  }
  EXPECT_TRUE(upsertLogin("", login("w", "u", "  "), true).has_value());  // spaces are a token

  const std::string text = "logins:\n  - name: work\n";
  // Names match exactly: "Work" differs from "work" in case only and "wor" is just its beginning,
  // and neither may be found. textOf gives the removal the same type as the other result so that
  // both fit in one list.
  for (const auto& r : {setDefaultLogin(text, "Work"), textOf(removeLogin(text, "wor"))}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Plain);
  }
  // The name in the message is quoted and escaped, so a name with a quote in it still shows where
  // it begins and ends.
  EXPECT_EQ(setDefaultLogin(text, "a\"b").error().message(), "gitea: login \"a\\\"b\" not found");
}

// Names that yamlScalar must escape are found again by the editor: they can
// be added as default, made default, listed and removed.
TEST(ConfigEdit, EscapedNamesRoundTrip) {
  // The only login is the default, so that adding another as default has to change a line here and
  // removing it again has to change that line back.
  const std::string base = "logins:\n  - name: main\n    url: https://m\n    default: true\n";
  // Each name would break or change if written carelessly. The one that ends in a backslash is the
  // sharpest: between plain quotes the backslash would escape the closing quote, so it must be
  // written as "end\\" with both backslashes in the file.
  for (std::string name :
       {"a\"b", "back\\slash", "tab\there", "nb\u00a0sp", "\"quoted\"", "end\\", "工作"}) {
    SCOPED_TRACE(quote(name));
    auto added = upsertLogin(base, login(name, "https://x", "t", "u"), true);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    // The search covers the line from its indent to its end, so a name written only in part, or
    // with something after it, is not accepted.
    EXPECT_NE(added->data.find("  - name: " + quote(name) + "\n"), std::string::npos);
    std::vector<LoginEntry> listed = listLogins(added->data);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], (LoginEntry{name, "https://x", "t", true, "u"}));
    EXPECT_FALSE(listed[0].isDefault);

    // The update has to find the escaped name by its meaning. A comparison with the raw text of
    // the line would miss it and append a third item.
    auto again = upsertLogin(added->data, login(name, "https://y", "t2", "u"), false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(listLogins(again->data).size(), 2u);  // updated, not added twice

    // Moves the default to main and back. Both items have a default line by now, so only the two
    // values change, and the text must return to exactly what it was after the add.
    auto back = setDefaultLogin(added->data, "main");
    ASSERT_TRUE(back.has_value());
    auto there = setDefaultLogin(*back, name);
    ASSERT_TRUE(there.has_value()) << there.error().message();
    EXPECT_EQ(*there, added->data);

    auto removed = removeLogin(added->data, name);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(removed->promoted, "main");
    // Removing the added default promotes main, which turns its line from false back to true, so
    // the add and the removal together leave no trace in the file.
    EXPECT_EQ(removed->data, base);
  }
}

// ---- Hand-written YAML, as people write it ----

// Each case: the file, one edit, the file after it, the logins listed after
// it and the token then sent to $U.
TEST(ConfigEdit, HandWrittenYAMLIsEditedAsItReads) {
  const std::string u = "https://git.example.com";
  // Several values differ between the file and what it means. In a double-quoted value \xFC names
  // the character U+00FC, which is C3 BC in UTF-8, so the token "\xFCn" reads as three bytes. In
  // single quotes two quotes stand for one. A token folded over several lines with ">-" is
  // replaced together with its continuation lines.
  const struct {
    const char* name;
    std::string before;
    Edit edit;
    std::string after;
    std::vector<LoginEntry> listed;
    // Empty where the login for this host has no token. The lookup still succeeds then and gives
    // an empty token, not an error.
    std::string token;  // for $U after the edit
  } cases[] = {
      {"a trailing comment stays and is no part of the value",
       "logins:\n  - name: work # main server\n    url: " + u +
           "\n    token: tok # rotated in May\n    default: true # the main one\n  - name: b\n"
           "    url: https://b\n",
       setDefault("b"),
       "logins:\n  - name: work # main server\n    url: " + u +
           "\n    token: tok # rotated in May\n    default: false # the main one\n  - name: b\n"
           "    url: https://b\n    default: true\n",
       {{"work", u, "tok", false, ""}, {"b", "https://b", "", true, ""}},
       "tok"},
      {"adding a login that is there by name updates it",
       "logins:\n  - name: work # main server\n    url: " + u + "\n    token: old\n",
       upsert(login("work", u, "new", "me"), false),
       "logins:\n  - name: work # main server\n    url: " + u +
           "\n    token: new\n    default: false\n    user: me\n",
       {{"work", u, "new", false, "me"}},
       "new"},
      {"items at column 0: a new one at column 0 after them",
       "logins:\n- name: work\n  url: " + u + "\n  token: t\nprefs: 1\n",
       upsert(login("home", "https://h", "t2", "u"), false),
       "logins:\n- name: work\n  url: " + u + "\n  token: t\n" +
           block("", "home", "https://h", "t2", false, "u") + "prefs: 1\n",
       {{"work", u, "t", false, ""}, {"home", "https://h", "t2", false, "u"}},
       "t"},
      {"a nested list: new keys go after it, at the item's key column",
       "logins:\n  - name: work\n    url: " + u +
           "\n    token: t\n    scopes:\n    - read\n"
           "    - write\n  - name: b\n",
       setDefault("work"),
       "logins:\n  - name: work\n    url: " + u +
           "\n    token: t\n    scopes:\n    - read\n"
           "    - write\n    default: true\n  - name: b\n    default: false\n",
       {{"work", u, "t", true, ""}, {"b", "", "", false, ""}},
       "t"},
      {"typed values are quoted",
       "",
       upsert(login("null", u, "yes", "prod:"), false),
       "logins:\n" + block("    ", "\"null\"", u, "\"yes\"", true, "\"prod:\""),
       {{"null", u, "yes", true, "prod:"}},
       "yes"},
      {"default: True and yes are read as true and kept",
       "logins:\n  - name: a\n    url: " + u +
           "\n    token: ta\n    default: True\n"
           "  - name: b\n    url: https://b\n    default: yes\n",
       upsert(login("a", u, "ta2", ""), false),
       "logins:\n  - name: a\n    url: " + u +
           "\n    token: ta2\n    default: True\n"
           "    user: \"\"\n  - name: b\n    url: https://b\n    default: false\n",
       {{"a", u, "ta2", true, ""}, {"b", "https://b", "", false, ""}},
       "ta2"},
      {"quoting and escapes read as YAML does",
       "logins:\n  - url: \"" + u + "\"\n    name: 'bob''s laptop'\n    token: \"\\xFCn\"\n",
       setDefault("bob's laptop"),
       "logins:\n  - url: \"" + u +
           "\"\n    name: 'bob''s laptop'\n    token: \"\\xFCn\"\n"
           "    default: true\n",
       {{"bob's laptop", u, "\xC3\xBCn", true, ""}},
       "\xC3\xBCn"},
      {"a token on the next line is replaced with its lines",
       "logins:\n  - name: a\n    url: " + u +
           "\n    token: >-\n      old\n      tok\n    user: x\n",
       upsert(login("a", u, "new", "x"), false),
       "logins:\n  - name: a\n    url: " + u +
           "\n    token: new\n    user: x\n    default: false\n",
       {{"a", u, "new", false, "x"}},
       "new"},
      {"a comment indented into a removed item goes with it, or a block scalar would take it",
       "logins:\n- name: a\n  url: " + u +
           "\n  token: |-\n    tok\n- name: b\n  user: x\n"
           "\n  # b's note\n# next\n",
       remove("b"),
       "logins:\n- name: a\n  url: " + u + "\n  token: |-\n    tok\n# next\n",
       {{"a", u, "tok", false, ""}},
       "tok"},
      {"a byte order mark and characters of several bytes before the value edited",
       "\xEF\xBB\xBFlogins:\n  - name: 工作\n    url: " + u + "\n    default: false # 默认\n",
       setDefault("工作"),
       "\xEF\xBB\xBFlogins:\n  - name: 工作\n    url: " + u + "\n    default: true # 默认\n",
       {{"工作", u, "", true, ""}},
       ""},
      {"an explicit key without a value gets its ':' on a line of its own",
       "logins:\n  - name: a\n    url: " + u + "\n    ? default # c\n",
       setDefault("a"),
       "logins:\n  - name: a\n    url: " + u + "\n    ? default\n    : true # c\n",
       {{"a", u, "", true, ""}},
       ""},
      {"a key without ':' in a flow item gets one",
       "logins:\n  - {name: a, url: " + u + ", default}\n",
       setDefault("a"),
       "logins:\n  - {name: a, url: " + u + ", default: true}\n",
       {{"a", u, "", true, ""}},
       ""},
      {"logins as an explicit key without a value",
       "x: 1\n? logins\n",
       upsert(login("b", u, "t", "u"), false),
       "x: 1\n? logins\n:\n" + block("      ", "b", u, "t", true, "u"),
       {{"b", u, "t", true, "u"}},
       "t"},
      {"removing an item leaves the comments and blank lines before the next",
       "logins:\n  - name: a\n    url: https://a\n\n  # the server at work\n  - name: work\n"
       "    url: " +
           u + "\n    token: t\n\n",
       remove("a"),
       "logins:\n\n  # the server at work\n  - name: work\n    url: " + u + "\n    token: t\n\n",
       {{"work", u, "t", false, ""}},
       "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.edit(c.before);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.after);
    EXPECT_EQ(listLogins(*got), c.listed);
    // Goes one step past the text: the login is looked up by host, so an edit that leaves a
    // well-formed file with the wrong token for that host fails here.
    auto chosen = loginForHost(*got, u);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
    EXPECT_EQ(chosen->token, c.token);
    EXPECT_TRUE(oracle::load(*got).has_value()) << *got;
  }
}

// A file that ends inside a folded or literal value without a line end is not edited: the line
// end an edit must bring would join the value, here the token. A value that keeps no line end
// (">-") ends such a file harmlessly.
TEST(ConfigEdit, AFileEndingInsideABlockScalarWithoutALineEndIsNotEdited) {
  // The ">" style keeps one line end at the end of the value if the file has one. This file stops
  // right after "tok", so the token is "tok"; adding a line below would first end that line and
  // turn it into "tok\n".
  const std::string clip =
      "logins:\n  - name: work\n    url: https://git.example.com\n"
      "    token: >\n      tok";
  const std::string want =
      "gitea: line 5: a block scalar that ends the file without a line end cannot be edited";
  auto def = setDefaultLogin(clip, "work");
  ASSERT_FALSE(def.has_value());
  EXPECT_EQ(def.error().message(), want);
  // Adding another login is refused with the same error, even though it would not touch the item
  // named work: the new block has to start on a line of its own. The members left out of the entry
  // take their default values.
  auto up = upsertLogin(clip, {.name = "b", .url = "https://b", .token = "t"}, false);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().message(), want);
  // Cuts the text just before ">" and puts ">-" in its place. That style drops the final line end,
  // so the token reads as "tok" with or without one and the edit can go ahead.
  auto strip = setDefaultLogin(clip.substr(0, clip.find(">")) + ">-\n      tok", "work");
  ASSERT_TRUE(strip.has_value()) << strip.error().message();
  auto logins = readLogins(*strip);
  ASSERT_TRUE(logins.has_value());
  ASSERT_EQ(logins->size(), 1u);
  EXPECT_EQ(logins->front().token, "tok");
  EXPECT_TRUE(logins->front().isDefault);
}

TEST(ConfigEdit, FilesThatAreNotLoginFilesAreNotEdited) {
  // The refusals are of two sorts. Texts that do not parse include "logins:[]", which without a
  // space after the colon is a plain word and not a key. Others are readable YAML in forms the
  // editor does not take on, such as a flow-style login list or lines that end in a lone carriage
  // return or in U+2028.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"logins:\n  token: stray\n",
       "gitea: parse tea config: line 2: expected list item under logins:"},
      {"logins:[]\nprefs:\n  a: 1\n", "gitea: parse tea config: line 2: expected key: value"},
      {"logins:\n  - name: work\n    token: old\n    token: older\n",
       "gitea: parse tea config: line 4: key already defined at line 3"},
      {"logins:\n  - name: work\n    token: >-\n      s3cr3t\n    s3cr3t2\n",
       "gitea: parse tea config: line 5: expected key: value"},
      {"logins:\r  - name: work\n",
       "gitea: line 1: a line that ends in a lone carriage return cannot be edited"},
      {"logins:\n  - name: work # c\u2028    url: u\u0085\n",
       "gitea: line 2: a line that ends in U+2028 cannot be edited"},
      {"logins: [{name: work, url: u}]\n",
       "gitea: line 1: a login list written in flow style cannot be edited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto up = upsertLogin(c.text, login("work", "https://y", "new", "me"), false);
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().message(), c.want);
    // In the fourth case the line reported as wrong is itself a piece of a token. Messages may
    // reach a terminal or a log, so they give the line number and not the content.
    EXPECT_EQ(up.error().message().find("s3cr3t"), std::string::npos);
  }
  // The byte FF cannot occur in UTF-8. The error names the field that holds it and does not repeat
  // the value.
  auto bad = upsertLogin("", login("w", "https://y", "bad\xff"), false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "gitea: login token is not valid UTF-8");
}

// ---- Against a second YAML reader, over generated files ----

TEST(ConfigEdit, GeneratedFilesKeepEveryUntouchedLine) {
  // Counts the seeds that passed, so that the test also fails if the loop ends early. A failure at
  // seed 10 leaves it at 9.
  int compared = 0;
  for (uint64_t seed = 1; seed <= 1500; ++seed) {
    // An empty string means that the seed passed; otherwise it describes the failure. The loop
    // stops at the first one, and the seed printed with it is what is needed to run that case
    // again.
    std::string failure = oracle::checkGenerated(seed);
    EXPECT_EQ(failure, "") << "seed " << seed;
    if (!failure.empty()) break;
    ++compared;
  }
  EXPECT_EQ(compared, 1500);
}

// ---- Files ----

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-config-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why the pattern is a
    // string of its own and is passed through its writable data().
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links that tests
  // make in here do not lead the cleanup elsewhere.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Gives a std::string and not a path, so results can be joined into expected messages and passed
  // to system calls with c_str(). Such a temporary lives until the end of the full expression,
  // long enough for the call.
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps each byte as it is. A file that cannot be opened reads as empty text, the same
// as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that is closed at the end of its statement, so the data is written
// before the mode changes. Setting the mode by chmod makes it exact whatever the umask; the
// default 0644 is wider than the 0600 a save must leave.
void writeFile(const std::string& path, std::string_view data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

// stat follows symbolic links, so this is the mode of the file at the end of a chain. The mask
// drops the file type bits, which would otherwise keep the value from ever equalling 0600.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names in a directory that look like the save's temporary files.
std::vector<std::string> tempFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // Matches ".tmp-" anywhere in the name, not the exact form of a save's file, so leftovers are
    // noticed even if the rest of the name changes. Lock files and the config itself do not match.
    if (n.find(".tmp-") != std::string::npos) out.push_back(n);
  }
  return out;
}

TEST(ConfigFile, ListOfAMissingFileIsAbsentOtherFailuresAreErrors) {
  TempDir d;
  // The result has two layers: the outer one tells whether reading failed, the inner one whether
  // there was a file at all. A missing file is a success with nothing inside, which differs from a
  // file that holds an empty list.
  auto missing = listLoginsFile(d / "none.yml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto dir = listLoginsFile(d.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().message().starts_with("read " + d.path() + ": "))
      << dir.error().message();

  writeFile(d / "c.yml", "logins:\n  - name: a\n");
  auto one = listLoginsFile(d / "c.yml");
  ASSERT_TRUE(one.has_value() && one->has_value());
  EXPECT_EQ(**one, (std::vector<LoginEntry>{{"a", "", "", false, ""}}));
}

TEST(ConfigFile, SaveCreatesPrivateDirsAndAlwaysMode0600) {
  TempDir d;
  // Two directory levels are missing, so the checks below can show that the upper one is made as
  // private as the one that holds the file.
  const std::string path = d / "a/b/config.yml";
  ASSERT_TRUE(saveTeaConfigFile(path, "first\n"));
  EXPECT_EQ(readFile(path), "first\n");
  EXPECT_EQ(modeOf(d / "a"), 0700u);
  EXPECT_EQ(modeOf(d / "a/b"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  // The mode was widened to 0644 just before. The save must set 0600 again and not carry over the
  // mode of the file it replaces.
  ASSERT_TRUE(saveTeaConfigFile(path, "second\n"));
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_TRUE(tempFiles(d / "a/b").empty());
}

TEST(ConfigFile, SymlinkedConfigStaysALinkAndItsTargetIsReplaced) {
  TempDir d;
  std::filesystem::create_directories(d / "dotfiles/tea");
  writeFile(d / "dotfiles/tea/config.yml", "old\n");
  std::filesystem::create_directories(d / "home/.config");
  // A relative link to a relative link: the end of the chain is replaced.
  ASSERT_EQ(::symlink("../../dotfiles/tea", (d / "home/.config/tea").c_str()), 0);
  // A relative link is resolved from the directory that holds it, not from the working directory.
  // So home/config.yml leads to dotfiles/link.yml, and that one to dotfiles/tea/config.yml.
  // Resolving the second link from home would look for home/tea/config.yml instead.
  ASSERT_EQ(::symlink("tea/config.yml", (d / "dotfiles/link.yml").c_str()), 0);
  ASSERT_EQ(::symlink("../dotfiles/link.yml", (d / "home/config.yml").c_str()), 0);

  // The first path ends in a link to a file; the second is a plain file name under a linked
  // directory. Both reach the same file, and the text differs for each path so the second pass
  // cannot succeed on what the first one left.
  for (const std::string& path : {d / "home/config.yml", d / "home/.config/tea/config.yml"}) {
    SCOPED_TRACE(path);
    const std::string text = "new via " + path + "\n";
    ASSERT_TRUE(saveTeaConfigFile(path, text));
    EXPECT_EQ(readFile(d / "dotfiles/tea/config.yml"), text);
    EXPECT_EQ(modeOf(d / "dotfiles/tea/config.yml"), 0600u);
  }
  // Renaming a new file onto the given path would have replaced the link with a regular file. The
  // links must still be links, with their target text unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(d / "home/config.yml"));
  EXPECT_EQ(std::filesystem::read_symlink(d / "home/config.yml"), "../dotfiles/link.yml");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "dotfiles/link.yml"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "home/.config/tea"));
  EXPECT_TRUE(tempFiles(d / "dotfiles/tea").empty());
  EXPECT_TRUE(tempFiles(d / "home").empty());

  // A link whose target does not exist yet: the target is created.
  ASSERT_EQ(::symlink("dotfiles/fresh.yml", (d / "fresh.yml").c_str()), 0);
  ASSERT_TRUE(saveTeaConfigFile(d / "fresh.yml", "fresh\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "fresh.yml"));
  EXPECT_EQ(readFile(d / "dotfiles/fresh.yml"), "fresh\n");

  // A link that points to itself has no end. Resolving it must stop with an error and not go round
  // for ever.
  ASSERT_EQ(::symlink("loop.yml", (d / "loop.yml").c_str()), 0);
  auto loop = saveTeaConfigFile(d / "loop.yml", "x");
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().message().starts_with("gitea: resolve config: "));
}

// A save or a lock never replaces a FIFO or a device node, nor makes its lock file beside it,
// whether the path names the node or links to it.
TEST(ConfigFile, ANodeThatIsNotARegularFileIsNeverReplaced) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // The FIFO is the case that can be made without privileges. The device node joins the list only
  // if creating it succeeds, so the test still checks something for an ordinary user.
  std::vector<std::string> nodes = {d / "fifo"};
  if (::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    nodes.push_back(d / "null");  // root only
  }
  for (const std::string& node : nodes) {
    ASSERT_EQ(::symlink(node.c_str(), (node + "-link").c_str()), 0);
    for (const std::string& path : {node, node + "-link"}) {
      SCOPED_TRACE(path);
      // The message names the node itself for both paths, so someone who passed the link learns
      // which file at its end is the obstacle.
      const std::string want = "gitea: config " + node + " is not a regular file";
      auto saved = saveTeaConfigFile(path, "logins: []\n");
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().message(), want);
      auto lock = lockTeaConfigFile(path);
      ASSERT_FALSE(lock.has_value());
      EXPECT_EQ(lock.error().message(), want);
    }
    EXPECT_FALSE(std::filesystem::is_regular_file(node));
    // The check has to come before the lock file is created; otherwise a refused lock would still
    // leave a file beside the node.
    EXPECT_FALSE(std::filesystem::exists(node + ".lock"));
  }
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

TEST(ConfigFile, FailedRenameLeavesTheOldEntryAndNoTempFile) {
  TempDir d;
  // A directory cannot be replaced by a file: the rename fails after the
  // temporary file was written and flushed.
  std::filesystem::create_directories(d / "config.yml/keep");
  auto got = saveTeaConfigFile(d / "config.yml", "new\n");
  ASSERT_FALSE(got.has_value());
  // Only the start of the message is compared, since the rest of the temporary name and the
  // system's error text vary. That the rename step is named shows that the save got past writing.
  EXPECT_TRUE(got.error().message().starts_with("gitea: rename config: rename " + d.path() +
                                                "/config.yml.tmp-"))
      << got.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(d / "config.yml/keep"));
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

TEST(ConfigFile, FailedWriteLeavesTheOldFileAndNoTempFile) {
  TempDir d;
  const std::string path = d / "config.yml";
  writeFile(path, "old contents\n", 0600);
  // In a child whose file size limit is below the new text, the write of the
  // temporary file fails half way, like on a full disk.
  pid_t pid = ::fork();
  // The size limit is set in a child because it applies to a whole process and would also cut off
  // files that the test program itself writes later.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exceeding the limit raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, write returns an error instead, and the save gets the chance to clean up.
    std::signal(SIGXFSZ, SIG_IGN);
    // With 16 bytes allowed and 4096 to write, the file can begin but not be completed.
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto got = saveTeaConfigFile(path, std::string(4096, 'x'));
    // The verdict goes back as the exit status, because a check recorded in the child would not
    // reach the parent's test result. Leaving by _exit avoids running exit handlers and flushing
    // output buffers copied from the parent.
    bool ok = !got && got.error().message().starts_with("gitea: write temp file: write ");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only if the child ended by itself, so this is checked before it
  // is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with a write error";
  EXPECT_EQ(readFile(path), "old contents\n");
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

// Sets the umask for one scope.
class Umask {
 public:
  // umask returns the previous mask while setting the new one, so one call does both. The mask
  // belongs to the whole process and affects other threads as well while an object of this class
  // lives.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ConfigFile, SaveAndLockCreateDirs0700WhateverTheUmask) {
  const struct {
    const char* name;
    std::function<bool(const std::string&)> run;
  } ops[] = {
      {"save", [](const std::string& p) { return saveTeaConfigFile(p, "x\n").has_value(); }},
      {"lock", [](const std::string& p) { return lockTeaConfigFile(p).has_value(); }},
  };
  for (const auto& op : ops) {
    // The two extremes. Under 0 nothing is taken away from the modes asked for, so a directory
    // made with a wide mode would stay wide. Under 0777 each permission bit is removed, so a mode
    // given only at creation ends up as 0 and has to be set afterwards.
    for (mode_t mask : {mode_t{0}, mode_t{0777}}) {
      // The mask is printed in decimal, so 0777 appears as 511.
      SCOPED_TRACE(std::string(op.name) + " under umask " + std::to_string(mask));
      TempDir d;
      {
        // The mask covers only the operation. The temporary directory is made before it, and the
        // mask is restored before the checks and the cleanup.
        Umask m(mask);
        ASSERT_TRUE(op.run(d / "a/b/config.yml"));
      }
      EXPECT_EQ(modeOf(d / "a"), 0700u);
      EXPECT_EQ(modeOf(d / "a/b"), 0700u);
      // A lock creates only the lock file and no config, so each operation is checked on the file
      // it makes. The name is compared through a std::string because comparing it with a literal
      // directly would compare two pointers.
      EXPECT_EQ(
          modeOf(d / (op.name == std::string("save") ? "a/b/config.yml" : "a/b/config.yml.lock")),
          0600u);
    }
  }
}

TEST(ConfigFile, SaveByRootKeepsTheFilesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir d;
  std::filesystem::create_directories(d / "real");
  writeFile(d / "real/config.yml", "old\n", 0644);
  // The ids differ from root's and need not belong to an existing account. A save replaces the
  // file with a newly created one, which would belong to root unless the owner and group were
  // carried over.
  ASSERT_EQ(::chown((d / "real/config.yml").c_str(), 4242, 4343), 0);
  ASSERT_EQ(::symlink("real/config.yml", (d / "config.yml").c_str()), 0);
  ASSERT_TRUE(saveTeaConfigFile(d / "config.yml", "new\n"));
  struct stat st;
  ASSERT_EQ(::stat((d / "real/config.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(d / "real/config.yml"), "new\n");
}

TEST(ConfigLock, ALockFileThatIsASymbolicLinkIsRefused) {
  TempDir d;
  writeFile(d / "config.yml", "logins:\n");
  writeFile(d / "victim", "keep\n", 0644);
  // The two targets catch different harm from following the link: an existing file could have its
  // content or mode changed, and a missing one could be created.
  for (const std::string& target : {d / "victim", d / "created"}) {
    SCOPED_TRACE(target);
    // Nothing is there on the first pass, which remove accepts without an error. On the second
    // pass it deletes the link and leaves the link's target alone.
    std::filesystem::remove(d / "config.yml.lock");
    ASSERT_EQ(::symlink(target.c_str(), (d / "config.yml.lock").c_str()), 0);
    auto lock = lockTeaConfigFile(d / "config.yml");
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().message(), "gitea: open config lock: open " + (d / "config.yml.lock") +
                                          ": a symbolic link, refusing to follow it");
  }
  EXPECT_EQ(readFile(d / "victim"), "keep\n");
  EXPECT_EQ(modeOf(d / "victim"), 0644u);
  EXPECT_FALSE(std::filesystem::exists(d / "created"));
}

TEST(ConfigLock, TakingItClearsTheTempFileOfAKilledSaveAndNothingElse) {
  TempDir d;
  std::filesystem::create_directories(d / "real");
  ASSERT_EQ(::symlink("real/config.yml", (d / "config.yml").c_str()), 0);
  writeFile(d / "real/config.yml", "old\n", 0600);
  // A save killed half way through writing its temporary file: a child whose
  // file size limit is below the text dies of SIGXFSZ.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored signal stays ignored across fork, so the default action is restored explicitly.
    // Without it the save could fail in the ordinary way and clean up after itself, and no
    // leftover would exist to test with.
    std::signal(SIGXFSZ, SIG_DFL);
    // The default action of SIGXFSZ also writes a core file, which this limit of 0 prevents.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)saveTeaConfigFile(d / "config.yml", std::string(4096, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // If the save returned instead, the child would leave through _exit(0) and this check would stop
  // the test before it relied on a leftover file.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed";
  // The leftover is in real, beside the file the link leads to, which is where taking the lock has
  // to look for it.
  ASSERT_EQ(tempFiles(d / "real").size(), 1u);

  // Fresh files of the user's beside it, some looking alike.
  const std::vector<std::string> mine = {"config.yml.bak", "config.yml.tmp-12-abc",
                                         "notes.tmp-1-abcdef", "old-config.yml.tmp-1-abcdef"};
  // A cleanup that went by ".tmp-" alone would delete three of these four, and one of them even
  // begins with the config's own name. They are made after the killed save so that the count above
  // sees just its file.
  for (const std::string& n : mine) writeFile(d / ("real/" + n), "mine\n");

  auto lock = lockTeaConfigFile(d / "config.yml");
  ASSERT_TRUE(lock.has_value()) << lock.error().message();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(d / "real")) {
    left.push_back(e.path().filename().string());
  }
  // Directory entries come in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = mine;
  // Comparing the complete listing shows both that the leftover is gone and that nothing else is.
  // The lock file is expected too, since taking the lock creates it.
  want.insert(want.end(), {"config.yml", "config.yml.lock"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(readFile(d / "real/config.yml"), "old\n");
}

TEST(ConfigLock, IsExclusiveBesideTheLinkedFileUntilReleased) {
  TempDir d;
  std::filesystem::create_directories(d / "real");
  ASSERT_EQ(::symlink("real/config.yml", (d / "config.yml").c_str()), 0);
  // Opens the lock file anew each time, because a flock belongs to the open file and not to the
  // process. A second open in the same process therefore conflicts with the held lock just as
  // another program's would. Without O_CREAT it also requires that the file is already there.
  auto tryLock = [&] {
    int fd = ::open((d / "real/config.yml.lock").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes a held lock fail at once. Waiting would hang the test, as the holder is this
    // same thread. Closing the descriptor gives up a lock that was obtained.
    bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
  };
  {
    // The lock lasts as long as this object, so the inner block decides when it is released.
    auto lock = lockTeaConfigFile(d / "config.yml");
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_EQ(modeOf(d / "real/config.yml.lock"), 0600u);
    EXPECT_FALSE(tryLock());
  }
  EXPECT_TRUE(tryLock());
  // The directories are created by taking the lock, before a config exists there. The returned
  // lock is a temporary and is released at the end of the statement.
  EXPECT_TRUE(lockTeaConfigFile(d / "new/dir/config.yml").has_value());
  EXPECT_EQ(modeOf(d / "new/dir"), 0700u);
}

TEST(ConfigLock, ConcurrentEditorsLoseNoLogin) {
  TempDir d;
  const std::string path = d / "config.yml";
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  auto editor = [&](int t) {
    for (int i = 0; i < kEach; ++i) {
      // Taken before the read and held until the end of the pass, after the save. If only the save
      // were locked, two threads could read the same text, each add its own login, and the later
      // save would drop the earlier one's.
      auto lock = lockTeaConfigFile(path);
      ASSERT_TRUE(lock.has_value());
      auto data = readTeaConfigFile(path);
      ASSERT_TRUE(data.has_value());
      std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      // The file does not exist for the first thread that gets here, and value_or turns that into
      // an empty text. On even passes the new login also takes the default, so the edits change
      // lines of other threads' logins and do not only append.
      auto r = upsertLogin(data->value_or(""), login(name, "https://x", "tok", ""), i % 2 == 0);
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(saveTeaConfigFile(path, r->data));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(editor, t);
  for (auto& th : threads) th.join();

  std::set<std::string> names;
  for (const LoginEntry& e : listLogins(readFile(path))) names.insert(e.name);
  // The names run from t0-0 to t3-14 and are distinct, so 4 threads with 15 logins each must leave
  // 60. A set is used so that a login written twice cannot make up for one that was lost.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

}  // namespace
}  // namespace kivo::gitea
