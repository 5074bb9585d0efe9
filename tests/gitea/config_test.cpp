// The login file editor: whole-text results of each edit on small fixtures,
// a generated-file property that untouched lines survive byte for byte, names
// that need escaping, and the file handling (durable save, symbolic links,
// failures that leave the old file, the edit lock).
#include "gitea/config.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

namespace kivo::gitea {
namespace {

// ---- Fixtures ----

// The 13 lines of a new item as tea writes them; name, url, token and user
// are given as they must appear in the file.
std::string block(std::string_view indent, std::string_view name, std::string_view url,
                  std::string_view token, bool isDefault, std::string_view user) {
  // Fields sit two columns deeper than the dash, so "    " for the item gives "      " for url.
  // The name, url, token and user go in verbatim: a caller must pass them already quoted where the
  // editor would quote them, as in "\"my work\"" or "\"\"" for an empty user.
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

// The Default member is left false here. Tests ask for a default through the separate makeDefault
// argument of UpsertLogin, so an entry that comes back with Default true got it from the edit.
LoginEntry login(std::string name, std::string url, std::string token, std::string user = "") {
  return LoginEntry{std::move(name), std::move(url), std::move(token), false, std::move(user)};
}

using Edit = std::function<Result<std::string>(std::string_view)>;

// Upsert and remove return a struct with the new text in its data member, while SetDefaultLogin
// returns the text itself. Reducing the first two to the text lets the three kinds of edit share
// one Edit type and one table.
template <class R>
Result<std::string> textOf(Result<R> r) {
  if (!r) return Fail(r.error());
  return r->data;
}

// The entry is captured by value because the closure is stored in a table and run after the
// arguments of this call are gone.
Edit upsert(LoginEntry e, bool makeDefault) {
  return [e, makeDefault](std::string_view data) -> Result<std::string> {
    return textOf(UpsertLogin(data, e, makeDefault));
  };
}
Edit setDefault(std::string name) {
  return [name](std::string_view data) { return SetDefaultLogin(data, name); };
}
Edit remove(std::string name) {
  return [name](std::string_view data) -> Result<std::string> {
    return textOf(RemoveLogin(data, name));
  };
}

// This entry carries no default request of its own, so the rows that expect "default: true" for it
// show that a login added to a file without items becomes the default.
const LoginEntry kWork = login("work", "https://git.example.com", "0123abcd", "alice");

// ---- Lines ----

TEST(ConfigLines, SplitAndJoin) {
  // The joined column is the text after a split and a join, and it differs from the input in two
  // ways: "a" gains a final newline, and "a\n\n" comes back as "a\n". A file that is a single
  // blank line does survive.
  const struct {
    std::string data;
    std::vector<std::string> lines;
    std::string joined;
  } cases[] = {
      {"", {}, ""},
      {"\n", {""}, "\n"},
      {"a", {"a"}, "a\n"},
      {"a\nb\n", {"a", "b"}, "a\nb\n"},
      {"a\r\nb\r\n", {"a\r", "b\r"}, "a\r\nb\r\n"},
      {"a\n\n", {"a", ""}, "a\n"},  // a final blank line is lost
      {"\n\nx", {"", "", "x"}, "\n\nx\n"},
  };
  // A \r stays at the end of its line through both steps, which is what lets edits keep the
  // endings of CRLF lines they do not rewrite.
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.data));
    EXPECT_EQ(splitLines(c.data), c.lines);
    EXPECT_EQ(joinLines(splitLines(c.data)), c.joined);
  }
}

// A dash or underscore is plain inside a word ("w-1", "b_c") but forces quotes at the start. Text
// outside ASCII is quoted yet kept readable, as for 工作, whereas unprintable characters turn into
// escapes.
TEST(ConfigScalars, YamlScalarQuotesOnlyWhatIsNotPlain) {
  // Escape width follows the character: a control or invalid byte takes two digits (\xff), U+00A0
  // takes four and U+E0001 takes eight. The NUL row passes an explicit length of 5 because a
  // std::string built from a bare pointer would stop at the NUL and test only "nul".
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"work", "work"},
      {"https://git.example.com:3000/sub/path", "https://git.example.com:3000/sub/path"},
      {"0123456789abcdef", "0123456789abcdef"},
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
      {"bad\xff", "\"bad\\xff\""},
      {"nbsp\u00a0x", "\"nbsp\\u00a0x\""},
      {"ideo\u3000x", "\"ideo\\u3000x\""},
      {"工作", "\"工作\""},
      {"\U000E0001", "\"\\U000e0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(yamlScalar(c.in), c.want);
  }
}

TEST(ConfigScalars, EditorUnquoteUndoesOnlyWhatYamlScalarWrites) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"'single \"kept\" \\n'", "single \"kept\" \\n"},
      {"\"a\\\"b\"", "a\"b"},
      {"\"\\\\ \\t \\n \\r \\a \\b \\f \\v\"", "\\ \t \n \r \a \b \f \v"},
      {"\"\\x41\\x7f\\xff\"", "A\x7f\xff"},
      {"\"\\u00a0\\u3000\\U0001f600\"", "\u00a0\u3000\U0001F600"},
      {"\"C:\\path\"", "C:\\path"},        // unknown escape kept
      {"\"\\xZZ \\u12\"", "\\xZZ \\u12"},  // malformed escapes kept
      {"\"end\\\"", "end\\"},
      {"\"", "\""},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(editorUnquote(c.in), c.want);
  }
  // Everything yamlScalar writes comes back unchanged.
  for (std::string s : {"a\"b", "x\\y", "t\tb", "nb\u00a0sp", "bad\xff\xfe", "\x01\x1f", "工作 x",
                        "\U000E0001", "plain"}) {
    // This round trip is what lets a name be looked up by its real value after it was written
    // escaped. The sample with \xff\xfe matters because these bytes are not valid UTF-8 and must
    // still return as the same bytes.
    EXPECT_EQ(editorUnquote(yamlScalar(s)), s) << Quote(s);
  }
}

// ---- The parsed view ----

TEST(ConfigDoc, SpansFollowTheLineRules) {
  // The numbers beside the lines are zero-based indexes into doc.lines; the spans checked below
  // use them, so inserting a line here shifts every later expectation.
  const std::string text =
      "# tea config\n"           // 0
      "preferences:\n"           // 1
      "  - name: not-a-login\n"  // 2  indented, outside the section
      "logins:\n"                // 3
      "   - name: \"a b\"\n"     // 4  odd indentation
      "     url: https://a\n"    // 5
      "\n"                       // 6  blank and comment between items
      "# about b\n"              // 7  belong to the first
      "   - url: https://b\n"    // 8  name not on the first line
      "     name: b\n"           // 9
      "\n"                       // 10 after the last item's last line
      "  # trailing comment\n"   // 11
      "other: 1\n"               // 12
      "- name: column0\n"        // 13 column 0: top level, not an item
      "logins:\n"                // 14 the section begins again
      "  -\n"                    // 15
      "    name: late\n";        // 16
  configDoc doc = parseConfigDoc(text);
  EXPECT_EQ(doc.lines.size(), 17u);
  EXPECT_EQ(doc.loginsHeader, 3);
  EXPECT_EQ(doc.itemIndent, "   ");
  EXPECT_EQ(doc.fieldIndent(), "     ");
  ASSERT_EQ(doc.items.size(), 3u);
  // Spans are half-open. The first runs from 4 up to 8 because the blank line and comment at 6 and
  // 7 count as its own; the second stops at 10, since trailing blanks and comments after the last
  // item of a section are left out.
  const struct {
    std::string name;
    // The parsed name is filled just from the dash line. The second item has url there and the
    // third a bare dash, so both names are empty here, while the listing further down reads all
    // the fields and finds "b" and "late".
    size_t start, end;
  } want[] = {{"a b", 4, 8}, {"", 8, 10}, {"", 15, 17}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(doc.items[i].name, want[i].name);
    EXPECT_EQ(doc.items[i].start, want[i].start);
    EXPECT_EQ(doc.items[i].end, want[i].end);
  }
  EXPECT_EQ(doc.findItem("a b"), 0);
  // An item named on a later line cannot be found by name. UpsertLogin therefore adds a second
  // "work" in one of the edit rows instead of updating the first.
  EXPECT_EQ(doc.findItem("b"), -1);
  EXPECT_EQ(ListLogins(text), (std::vector<LoginEntry>{
                                  {"a b", "https://a", "", false, ""},
                                  {"b", "https://b", "", false, ""},
                                  {"late", "", "", false, ""},
                              }));
  // With no item to copy from, new items are indented by four spaces, and -1 stands for a file
  // without a logins header.
  EXPECT_EQ(parseConfigDoc("x: 1\n").itemIndent, "    ");
  EXPECT_EQ(parseConfigDoc("x: 1\n").loginsHeader, -1);
}

// The value is unquoted before it is compared, so "true" in quotes counts, but True and yes do
// not. For a repeated key the last line wins: user a followed by user c reads as c, and the
// commented user b between them is ignored.
TEST(ConfigDoc, EntryAtReadsFieldsLaterOnesWinAndDefaultOnlyWhenExactlyTrue) {
  const struct {
    std::string item;
    LoginEntry want;
  } cases[] = {
      {"  - name: w\n    url: u\n    token: t\n    user: me\n    default: true\n",
       {"w", "u", "t", true, "me"}},
      {"  - name: w\n    default: \"true\"\n", {"w", "", "", true, ""}},
      {"  - name: w\n    default: True\n", {"w", "", "", false, ""}},
      {"  - name: w\n    default: yes\n", {"w", "", "", false, ""}},
      {"  - name: w\n    user: a\n    # user: b\n    user: c\n", {"w", "", "", false, "c"}},
      {"  - name: w\r\n    url: u\r\n    junk line\r\n", {"w", "u", "", false, ""}},
      {"  - token: first\n    name: w\n", {"w", "", "first", false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(ListLogins("logins:\n" + c.item), std::vector<LoginEntry>{c.want});
  }
  // Three ways to have no logins: no header at all, an inline empty list, and a dash in column 0,
  // which ends the section instead of starting an item.
  EXPECT_TRUE(ListLogins("").empty());
  EXPECT_TRUE(ListLogins("logins: []\n").empty());
  EXPECT_TRUE(ListLogins("logins:\n- name: col0\n  url: u\n").empty());
}

// ---- Edits, whole resulting text ----

TEST(ConfigEdit, WholeTextResults) {
  // The first item is the default and the indent is two spaces, so rows using this text show both
  // that an added login copies the indentation and that it takes nothing from the current default
  // unless asked.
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
  // The default is in the middle and carries a comment and a trailing blank line. Removing b must
  // take all four of its lines with it, and removing c must leave them in place.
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
  // Comparing the whole text catches side effects that a field check would miss. Two to know: a
  // rewritten line drops its trailing comment ("# old server" goes), and missing fields land as
  // default, user, token, the reverse of token, user, default. In the row with stray indented
  // lines, the new block goes after "token: stray" but before the trailing "# note".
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
      {"logins:[] without a space loses the brackets too", "logins:[]\nprefs:\n  a: 1\n",
       upsert(kWork, false),
       "logins:\n" + block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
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
       "    url: https://new.example.com\n"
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
       "logins:\n  - name: a\n    url: u2\n  # next\n    default: false\n    user: \"\"\n"
       "    token: tok\n  - name: b\n"},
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
       upsert(login("y", "https://y", "t", "u"), false),
       "logins:\n  - name: x\n    url: u\n    default: true\n" +
           block("  ", "y", "https://y", "t", false, "u")},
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
      {"a rewritten CRLF line loses its \\r",
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: true\r\nother: 1",
       setDefault("work"),
       "logins:\r\n  - name: work\r\n    url: https://a\r\n    default: true\nother: 1\n"},
      {"a name only on a later line is not found: a second item is added",
       "logins:\n  - url: https://x\n    name: work\n    default: true\n",
       upsert(login("work", "https://y", "t", ""), false),
       "logins:\n  - url: https://x\n    name: work\n    default: true\n" +
           block("  ", "work", "https://y", "t", false, "\"\"")},
      {"indented lines under logins: that belong to no item stay before the new one",
       "logins:\n  token: stray\n  # note\nprefs: 1\n", upsert(kWork, false),
       "logins:\n  token: stray\n" +
           block("    ", "work", "https://git.example.com", "0123abcd", true, "alice") +
           "  # note\nprefs: 1\n"},
      // The reader takes the last line of a key, so every line of it changes.
      {"a key written twice in an item is rewritten on both lines",
       "logins:\n  - name: work\n    token: old\n    # note\n    token: older\n    url: u\n",
       upsert(login("work", "https://y", "new", "me"), false),
       "logins:\n  - name: work\n    token: new\n    # note\n    token: new\n    url: https://y\n"
       "    default: false\n    user: me\n"},
      {"a second default line does not keep another login the default",
       "logins:\n  - name: a\n    default: true\n    default: true\n  - name: b\n", setDefault("b"),
       "logins:\n  - name: a\n    default: false\n    default: false\n  - name: b\n"
       "    default: true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.edit(c.in);
    // The result is dereferenced next, which needs a value. An ASSERT leaves the whole test, so a
    // failing edit also skips the rows after it; the trace above tells which row it was.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// The caller learns from the returned entry whether the login ended up as default, which can
// differ from what it asked for.
TEST(ConfigEdit, UpsertReportsTheEntryAsStored) {
  const std::string text = "logins:\n  - name: w\n    url: u\n    default: true\n    user: old\n";
  // makeDefault is false, yet the stored item already was the default and stays it, so the entry
  // reports true.
  auto updated = UpsertLogin(text, login("w", "u2", "t2", "new"), false);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->entry, (LoginEntry{"w", "u2", "t2", true, "new"}));

  auto added = UpsertLogin(text, login("x", "ux", "tx", "ax"), false);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->entry, (LoginEntry{"x", "ux", "tx", false, "ax"}));
  // Adding to an empty file makes the login the default without a request, since there is no other
  // login that could be it.
  auto first = UpsertLogin("", login("x", "ux", "tx", "ax"), false);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->entry.Default);

  // A second name line is rewritten too, so the entry reported is the one listed.
  auto renamed =
      UpsertLogin("logins:\n  - name: w\n    name: other\n", login("w", "u", "t"), false);
  // The item starts with the names w and other. Because readers take the last line of a key,
  // leaving the second one alone would list this login as "other" right after it was saved as "w".
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->entry, (LoginEntry{"w", "u", "t", false, ""}));
  EXPECT_EQ(ListLogins(renamed->data), std::vector<LoginEntry>{renamed->entry});
}

// A name in promoted means that the removal moved the default. It stays empty in two cases: the
// removed login was not the default (c), or nobody is left to promote (the single a).
TEST(ConfigEdit, RemoveReportsThePromotedLogin) {
  const std::string text = "logins:\n  - name: a\n  - name: b\n    default: true\n  - name: c\n";
  auto def = RemoveLogin(text, "b");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->promoted, "a");
  auto plain = RemoveLogin(text, "c");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->promoted, "");
  auto last = RemoveLogin("logins:\n  - name: a\n    default: true\n", "a");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->promoted, "");
  // The first remaining item is promoted even when its name is not on its
  // first line, where a lookup by name could not find it.
  auto odd = RemoveLogin("logins:\n  - name: a\n    default: true\n  - url: u\n    name: z\n", "a");
  // The promoted name z is read from the item's fields, not from its dash line, and the item gets
  // a default line it did not have before.
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->promoted, "z");
  EXPECT_EQ(odd->data, "logins:\n  - url: u\n    name: z\n    default: true\n");
}

// The first row breaks all three rules and the second breaks two, so the expected messages fix the
// order of checks: name, then url, then token.
TEST(ConfigEdit, FailuresArePlainAndCheckedInOrder) {
  const struct {
    LoginEntry entry;
    std::string want;
  } cases[] = {
      {login(" \t", "", ""), "gitea: login name must not be empty"},
      {login("w", "  ", ""), "gitea: login url must not be empty"},
      {login("w", "u", ""), "gitea: login token must not be empty"},
  };
  // Name and url are judged after trimming, hence the rows with blanks. The token is only compared
  // with the empty string, as the two-space token accepted below shows.
  for (const auto& c : cases) {
    auto got = UpsertLogin("logins:\n", c.entry, true);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(got.error().Kind(), ErrorKind::Plain);
  }
  EXPECT_TRUE(UpsertLogin("", login("w", "u", "  "), true).has_value());  // spaces are a token

  const std::string text = "logins:\n  - name: work\n";
  // A lookup needs the exact name: "Work" differs in case and "wor" is a prefix, and neither may
  // match "work".
  for (const auto& r : {SetDefaultLogin(text, "Work"), textOf(RemoveLogin(text, "wor"))}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Kind(), ErrorKind::Plain);
  }
  // The name is quoted with escapes in the message, so a"b appears as "a\"b".
  EXPECT_EQ(SetDefaultLogin(text, "a\"b").error().Message(), "gitea: login \"a\\\"b\" not found");
}

// Names that yamlScalar must escape are found again by the editor: they can
// be added as default, made default, listed and removed.
TEST(ConfigEdit, EscapedNamesRoundTrip) {
  // The existing default sits in an ordinary item, so every name in the loop has to take the
  // default from it and hand it back on removal.
  const std::string base = "logins:\n  - name: main\n    url: https://m\n    default: true\n";
  for (std::string name :
       {"a\"b", "back\\slash", "tab\there", "nb\u00a0sp", "\"quoted\"", "end\\", "工作"}) {
    SCOPED_TRACE(Quote(name));
    auto added = UpsertLogin(base, login(name, "https://x", "t", "u"), true);
    ASSERT_TRUE(added.has_value()) << added.error().Message();
    // The file must hold the escaped form while the listing returns the raw name. Checking both
    // separates a wrong escape from a wrong decode, which could cancel each other out.
    EXPECT_NE(added->data.find("  - name: " + Quote(name) + "\n"), std::string::npos);
    std::vector<LoginEntry> listed = ListLogins(added->data);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], (LoginEntry{name, "https://x", "t", true, "u"}));
    EXPECT_FALSE(listed[0].Default);

    // If the lookup compared the escaped text with the raw name, it would miss the item and append
    // a second one, giving three logins.
    auto again = UpsertLogin(added->data, login(name, "https://y", "t2", "u"), false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(ListLogins(again->data).size(), 2u);  // updated, not added twice

    // Moving the default to main and back again must give the identical text. Both items have a
    // default line by now, so the two edits just flip values and insert nothing.
    auto back = SetDefaultLogin(added->data, "main");
    ASSERT_TRUE(back.has_value());
    auto there = SetDefaultLogin(*back, name);
    ASSERT_TRUE(there.has_value()) << there.error().Message();
    EXPECT_EQ(*there, added->data);

    // Adding the login turned main's line to false; removing it promotes main and turns the line
    // back to true, so the text equals the starting one byte for byte.
    auto removed = RemoveLogin(added->data, name);
    ASSERT_TRUE(removed.has_value()) << removed.error().Message();
    EXPECT_EQ(removed->promoted, "main");
    EXPECT_EQ(removed->data, base);
  }
}

// ---- Property over generated files ----

struct Span {
  // A half-open range of line indexes, [start, end), the same convention as the parsed items.
  size_t start, end;
};

// Names and spans are recorded while the text is built, without calling the parser, so comparing
// them with parsed results tests the parser as well as the edits.
struct Generated {
  std::string text;
  std::vector<std::string> names;  // item names in file order
  std::vector<Span> spans;         // the lines of each item, as written
};

// Trimming comes first, so a line of spaces, a lone \r and an indented comment all count.
bool blankOrComment(std::string_view line) {
  std::string_view t = TrimSpace(line);
  return t.empty() || t.starts_with('#');
}

class FileGenerator {
 public:
  explicit FileGenerator(unsigned seed) : rng_(seed) {}

  // The text is built as a list of lines so that span indexes can be noted on the way; line
  // endings are added at the very end and do not shift them.
  Generated Make() {
    Generated g;
    std::vector<std::string> lines;
    for (int n = pick(3); n-- > 0;) lines.push_back(topLevelNoise());
    // One file in three gets the bare header, the rest a header with a comment, which must still
    // be recognized.
    lines.push_back(chance(2) ? "logins:" : "logins: # mine");
    // The names are distinct, so a lookup by name has one possible answer. "new login" must stay
    // out of this pool: the test adds a login of that name and expects a new item, not an update.
    std::vector<std::string> pool = {"work", "home", "a\"b", "my login", "tab\tx",
                                     "工作", "w-1",  "x\\y", "ci",       "Prod"};
    std::shuffle(pool.begin(), pool.end(), rng_);
    // One to five items. At least one is needed because the test picks an existing login, and the
    // pool of ten is large enough for the maximum.
    const int items = 1 + pick(4);
    for (int k = 0; k < items; ++k) {
      const std::string name = pool[static_cast<size_t>(k)];
      g.names.push_back(name);
      // Each item draws its own indent of one to five spaces. Zero is excluded because a dash in
      // column 0 is top level and would end the section.
      const std::string indent(static_cast<size_t>(1 + pick(4)), ' ');
      for (int n = pick(2); n-- > 0;) lines.push_back(noise(indent));
      // Blank and comment lines before an item belong to the one before it.
      if (!g.spans.empty()) g.spans.back().end = lines.size();
      // The end is a placeholder until it is known: the next item sets it when it starts, and the
      // last item gets it after the loop.
      g.spans.push_back({lines.size(), 0});
      // The name is put on the dash line in every item, because the edits look items up by that
      // line alone.
      lines.push_back(indent + "- name: " + nameScalar(name));
      appendFields(lines, indent + std::string(static_cast<size_t>(1 + pick(3)), ' '));
    }
    // The last item ends with its last line that is neither blank nor a comment.
    size_t end = lines.size();
    while (blankOrComment(lines[end - 1])) --end;
    // The scan back over blanks and comments stops at the item's dash line at the latest, so the
    // span is never empty.
    g.spans.back().end = end;
    // These lines follow the last item and belong to no span, so each edit has to preserve them,
    // including a removal of the last login.
    for (int n = pick(2); n-- > 0;) lines.push_back(noise("  "));
    if (chance(2)) {
      lines.push_back("preferences:");
      lines.push_back("  - name: not-a-login");
      lines.push_back("  editor: vim");
    }
    // A final blank line is lost when the text is split and joined again. Left in, it would show
    // up as an untouched line that vanished.
    if (lines.back().empty()) lines.back() = "# end";
    for (std::string& l : lines) {
      // About one line in four gets a \r, giving files with mixed endings. The comparison includes
      // the \r, so an edit that normalizes endings would fail it.
      if (chance(3)) l += '\r';
    }
    g.text = Join(lines, "\n");
    // One file in five ends without a newline. Its last line still compares equal, because the
    // comparison works on split lines.
    if (!chance(4)) g.text += '\n';
    return g;
  }

  // Both bounds are included, so pick(3) has four outcomes and an array of eight entries is
  // indexed with pick(7).
  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }
  // True once in n + 1 draws: chance(1) is one half and chance(2) is one third.
  bool chance(int n) { return pick(n) == 0; }
  std::string word() {
    // Values that are awkward for an editor of lines: quotes of both kinds, a # inside the value,
    // a flow list and nothing at all. When the list changes, the bound in the return below must
    // follow it.
    static const char* const words[] = {"abc", "https://h.example.com:3000", "0f0f",   "\"q x\"",
                                        "'s'", "x # not a comment",          "[a, b]", ""};
    return words[pick(7)];
  }

 private:
  // These lines come before the logins header, so the indented one must not be taken for a field
  // of a login.
  std::string topLevelNoise() {
    static const char* const lines[] = {
        "version: 1", "# top comment", "", "   ", "\tweird: tab", "prefs:", "  indented: outside"};
    return lines[pick(6)];
  }
  // Every outcome is blank or a comment. The generator relies on this when it computes spans; any
  // other content here would end or alter an item. The column-zero comment checks that a comment
  // does not close the section.
  std::string noise(const std::string& indent) {
    switch (pick(3)) {
      case 0:
        return "";
      case 1:
        return indent + "# note: " + word();
      case 2:
        return "# column zero";
      default:
        return "   ";
    }
  }
  std::string nameScalar(const std::string& name) {
    std::string q = yamlScalar(name);
    // Some plain names are written with quotes they do not need, so "work" with and without quotes
    // must both be found as work. Names that need escaping keep the form yamlScalar gave them.
    if (q == name && chance(2)) return "\"" + name + "\"";
    return q;
  }
  // Each known key at most once, in random order, among unknown keys and noise.
  void appendFields(std::vector<std::string>& lines, const std::string& f) {
    std::vector<std::string> fields;
    // Each key is left out one time in four, so updates meet both lines to rewrite and fields to
    // insert.
    for (const char* key : {"url", "token", "user"}) {
      if (!chance(3)) fields.push_back(f + key + ": " + word());
    }
    // Of these only true and "true" make a default. As every item draws separately, a file may
    // have no default or several, and the edits must cope with both.
    static const char* const defaults[] = {"true", "false", "True", "\"true\"", "yes"};
    if (!chance(2)) fields.push_back(f + "default: " + defaults[pick(4)]);
    for (int n = pick(3); n-- > 0;) {
      // Unknown keys may repeat, and one entry has no colon at all. None of them may be changed or
      // dropped while the item stays.
      static const char* const unknown[] = {"ssh_host: h", "created: 0",  "custom: [x]",
                                            "nested:",     "noColonHere", "insecure: true"};
      fields.push_back(f + unknown[pick(5)]);
    }
    for (int n = pick(2); n-- > 0;) fields.push_back(noise(f));
    // The shuffle mixes noise with fields, so an item may end in a comment or blank line, which
    // still belongs to it if another item follows.
    std::shuffle(fields.begin(), fields.end(), rng_);
    lines.insert(lines.end(), fields.begin(), fields.end());
  }

  // Make and the test draw from this one stream, so adding or removing a draw changes all that
  // follows for every seed. The standard fixes the engine's output but not that of the
  // distribution or shuffle, so a seed may give another file with another standard library.
  std::mt19937 rng_;
};

// The lines outside the touched item and, when asked, outside every item's
// default lines.
std::vector<std::string> untouchedLines(const std::vector<std::string>& lines,
                                        const std::vector<Span>& spans, ptrdiff_t touched,
                                        bool dropDefaults) {
  // Lines are marked first and copied afterwards, so the indexes in the spans stay valid
  // throughout.
  std::vector<bool> drop(lines.size(), false);
  for (size_t k = 0; k < spans.size(); ++k) {
    for (size_t i = spans[k].start; i < spans[k].end; ++i) {
      std::string_view t = TrimSpace(lines[i]);
      // The key is the text before the first colon, or the entire line if there is none. A
      // commented "# default: x" has the key "# default" and is therefore kept.
      bool isDefault = TrimSpace(t.substr(0, t.find(':'))) == "default";
      // A touched value of -1 matches no item. Dropping default lines on both sides also evens out
      // the ones an edit inserts into items that had none, so the two lists stay comparable.
      if (static_cast<ptrdiff_t>(k) == touched || (dropDefaults && isDefault)) drop[i] = true;
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) out.push_back(lines[i]);
  }
  return out;
}

std::vector<std::string> untouchedLines(std::string_view text, ptrdiff_t touched,
                                        bool dropDefaults) {
  // This overload trusts the parser for the spans and is used on the edited text, where the
  // generator's record no longer applies.
  configDoc doc = parseConfigDoc(text);
  std::vector<Span> spans;
  for (const loginItemSpan& it : doc.items) spans.push_back({it.start, it.end});
  return untouchedLines(doc.lines, spans, touched, dropDefaults);
}

// Each seed makes one file and applies one random edit. Two checks then work together: the lines
// outside the edit must be identical, and the listing must match a model kept in want. The second
// covers the default lines that the first leaves out.
TEST(ConfigEdit, GeneratedFilesKeepEveryUntouchedLine) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FileGenerator gen(seed);
    Generated g = gen.Make();
    const std::vector<LoginEntry> before = ListLogins(g.text);
    // The rest indexes before with positions from the generator, so the parser must have found the
    // same number of items.
    ASSERT_EQ(before.size(), g.names.size()) << g.text;
    const size_t idx = static_cast<size_t>(gen.pick(static_cast<int>(g.names.size()) - 1));
    const std::string name = g.names[idx];
    std::vector<LoginEntry> want = before;
    std::string after;
    // The touched item may exist on one side only: an added login has no index in the old text and
    // a removed one none in the new. Each side therefore has its own index, with -1 for none.
    ptrdiff_t touchedBefore = -1;
    ptrdiff_t touchedAfter = -1;
    bool defaultsChange = false;
    // Sets the model to exactly one default and records that default lines may differ. An edit
    // that should leave the defaults alone must not call it, or a stray change to such a line
    // would slip past the line comparison.
    auto makeOnlyDefault = [&](size_t at) {
      for (size_t i = 0; i < want.size(); ++i) want[i].Default = i == at;
      defaultsChange = true;
    };

    switch (gen.pick(3)) {
      case 0: {  // update an existing login
        const bool makeDefault = gen.chance(1);
        // The appended "t" keeps the token from being empty, since word() may return "" and
        // UpsertLogin rejects that. The user may be empty.
        LoginEntry e =
            login(name, "https://u" + std::to_string(seed), gen.word() + "t", gen.word());
        auto r = UpsertLogin(g.text, e, makeDefault);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        after = r->data;
        touchedBefore = static_cast<ptrdiff_t>(idx);
        touchedAfter = parseConfigDoc(after).findItem(name);
        // An update never takes the default away. If the item was already one of several defaults,
        // the model expects the others to be cleared even without makeDefault.
        const bool wantDefault = before[idx].Default || makeDefault;
        want[idx] = LoginEntry{before[idx].Name, e.URL, e.Token, wantDefault, e.User};
        if (wantDefault) makeOnlyDefault(idx);
        break;
      }
      case 1: {  // add a new login
        const bool makeDefault = gen.chance(1);
        LoginEntry e = login("new login", "https://n", "tok", "someone");
        auto r = UpsertLogin(g.text, e, makeDefault);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        after = r->data;
        // A new login goes after all existing items, so its index is the old count.
        touchedAfter = static_cast<ptrdiff_t>(before.size());
        // The file has at least one item already, so the rule that a first login becomes the
        // default does not apply and the request decides.
        e.Default = makeDefault;
        want.push_back(e);
        if (makeDefault) makeOnlyDefault(want.size() - 1);
        break;
      }
      case 2: {
        auto r = SetDefaultLogin(g.text, name);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        after = *r;
        makeOnlyDefault(idx);
        break;
      }
      default: {
        auto r = RemoveLogin(g.text, name);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        after = r->data;
        touchedBefore = static_cast<ptrdiff_t>(idx);
        // The entry is erased before the default moves, so that index 0 means the first remaining
        // login even when the first one was removed.
        want.erase(want.begin() + static_cast<ptrdiff_t>(idx));
        // Only the removal of a default changes the others. It then leaves a single default, also
        // when the file had several.
        if (before[idx].Default && !want.empty()) {
          makeOnlyDefault(0);
          EXPECT_EQ(r->promoted, want[0].Name);
        } else {
          EXPECT_EQ(r->promoted, "");
        }
      }
    }
    // The items of the input as the generator wrote them, those of the result as parsed.
    EXPECT_EQ(untouchedLines(after, touchedAfter, defaultsChange),
              untouchedLines(splitLines(g.text), g.spans, touchedBefore, defaultsChange))
        << "before:\n"
        << g.text << "\nafter:\n"
        << after;
    EXPECT_EQ(ListLogins(after), want) << "after:\n" << after;
  }
}

// ---- Files ----

class TempDir {
 public:
  // mkdtemp replaces the X characters inside the string it is given and returns a pointer to that
  // buffer, so it needs a writable string, and the result is copied into path_ before the pattern
  // goes away.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so an expected empty result would not
// prove that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view data, mode_t mode = 0644) {
  // The stream is a temporary that is closed at the end of this statement, so the data is written
  // before the mode changes. Setting the mode by chmod makes it exact, whatever the umask is.
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

// The mask keeps the set-id and sticky bits along with the permissions, so an unexpected one of
// those fails the comparison as well.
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
    if (n.find(".tmp-") != std::string::npos) out.push_back(n);
  }
  return out;
}

// The result has two layers: an error for a read that failed, and inside a success an empty
// optional for a file that does not exist. A caller can thus start a new file without mistaking an
// unreadable one for an absent one.
TEST(ConfigFile, ListOfAMissingFileIsAbsentOtherFailuresAreErrors) {
  TempDir d;
  auto missing = ListLoginsFile(d / "none.yml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto dir = ListLoginsFile(d.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().Message().starts_with("read " + d.path() + ": "))
      << dir.error().Message();

  writeFile(d / "c.yml", "logins:\n  - name: a\n");
  auto one = ListLoginsFile(d / "c.yml");
  ASSERT_TRUE(one.has_value() && one->has_value());
  EXPECT_EQ(**one, (std::vector<LoginEntry>{{"a", "", "", false, ""}}));
}

TEST(ConfigFile, SaveCreatesPrivateDirsAndAlwaysMode0600) {
  TempDir d;
  const std::string path = d / "a/b/config.yml";
  // Neither a nor a/b exists yet, so the save has to create the chain, and both levels are checked
  // for mode 0700.
  ASSERT_TRUE(SaveTeaConfigFile(path, "first\n"));
  EXPECT_EQ(readFile(path), "first\n");
  EXPECT_EQ(modeOf(d / "a"), 0700u);
  EXPECT_EQ(modeOf(d / "a/b"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  // The file was just opened up to 0644. The save does not carry that mode over but returns it to
  // 0600, as the file holds tokens.
  ASSERT_TRUE(SaveTeaConfigFile(path, "second\n"));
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
  // A relative target counts from the directory of the link itself. home/config.yml leads to
  // dotfiles/link.yml, and tea/config.yml from there is dotfiles/tea/config.yml; resolving against
  // the working directory or the first link would miss it.
  ASSERT_EQ(::symlink("tea/config.yml", (d / "dotfiles/link.yml").c_str()), 0);
  ASSERT_EQ(::symlink("../dotfiles/link.yml", (d / "home/config.yml").c_str()), 0);

  // The first path is a link in its last part, the second passes through a linked directory. Both
  // must end at the same real file.
  for (const std::string& path : {d / "home/config.yml", d / "home/.config/tea/config.yml"}) {
    SCOPED_TRACE(path);
    const std::string text = "new via " + path + "\n";
    ASSERT_TRUE(SaveTeaConfigFile(path, text));
    EXPECT_EQ(readFile(d / "dotfiles/tea/config.yml"), text);
    EXPECT_EQ(modeOf(d / "dotfiles/tea/config.yml"), 0600u);
  }
  // Renaming a new file onto the link itself would replace the link with a regular file and leave
  // the target old. These checks tell the two outcomes apart.
  EXPECT_TRUE(std::filesystem::is_symlink(d / "home/config.yml"));
  EXPECT_EQ(std::filesystem::read_symlink(d / "home/config.yml"), "../dotfiles/link.yml");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "dotfiles/link.yml"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "home/.config/tea"));
  EXPECT_TRUE(tempFiles(d / "dotfiles/tea").empty());
  EXPECT_TRUE(tempFiles(d / "home").empty());

  // A link whose target does not exist yet: the target is created.
  ASSERT_EQ(::symlink("dotfiles/fresh.yml", (d / "fresh.yml").c_str()), 0);
  ASSERT_TRUE(SaveTeaConfigFile(d / "fresh.yml", "fresh\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "fresh.yml"));
  EXPECT_EQ(readFile(d / "dotfiles/fresh.yml"), "fresh\n");

  // A link to itself has no end, so the save must report an error instead of following it forever.
  ASSERT_EQ(::symlink("loop.yml", (d / "loop.yml").c_str()), 0);
  auto loop = SaveTeaConfigFile(d / "loop.yml", "x");
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().Message().starts_with("gitea: resolve config: "));
}

TEST(ConfigFile, FailedRenameLeavesTheOldEntryAndNoTempFile) {
  TempDir d;
  // A directory cannot be replaced by a file: the rename fails after the
  // temporary file was written and flushed.
  std::filesystem::create_directories(d / "config.yml/keep");
  auto got = SaveTeaConfigFile(d / "config.yml", "new\n");
  ASSERT_FALSE(got.has_value());
  // The message names the temporary file, which shows that it was made beside the target. A rename
  // is atomic only within one file system.
  EXPECT_TRUE(got.error().Message().starts_with("gitea: rename config: rename " + d.path() +
                                                "/config.yml.tmp-"))
      << got.error().Message();
  EXPECT_TRUE(std::filesystem::is_directory(d / "config.yml/keep"));
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

TEST(ConfigFile, FailedWriteLeavesTheOldFileAndNoTempFile) {
  TempDir d;
  const std::string path = d / "config.yml";
  // The old file is written before the fork, so the size limit set in the child does not affect
  // it.
  writeFile(path, "old contents\n", 0600);
  // In a child whose file size limit is below the new text, the write of the
  // temporary file fails half way, like on a full disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default the signal for exceeding the limit kills the process. Ignored, the write returns
    // an error instead, and the save gets the chance to clean up.
    std::signal(SIGXFSZ, SIG_IGN);
    // 16 bytes against a text of 4096, so the write cannot complete. The limit holds for the child
    // process alone.
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto got = SaveTeaConfigFile(path, std::string(4096, 'x'));
    // A failed expectation in the child would not reach the parent's test result, so the verdict
    // travels as the exit status. _exit also keeps the child from running the TempDir destructor,
    // which would delete the directory the parent still inspects.
    bool ok = !got && got.error().Message().starts_with("gitea: write temp file: write ");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with a write error";
  EXPECT_EQ(readFile(path), "old contents\n");
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

// Sets the umask for one scope.
class Umask {
 public:
  // The umask belongs to the whole process, so a scope that forgot to restore it would affect
  // files made by later tests.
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
      {"save", [](const std::string& p) { return SaveTeaConfigFile(p, "x\n").has_value(); }},
      {"lock", [](const std::string& p) { return LockTeaConfigFile(p).has_value(); }},
  };
  for (const auto& op : ops) {
    // The two extremes: 0 removes no permission bits, so too wide a mode would show, and 0777
    // removes them all, so a mode that is only requested at creation would come out as 0.
    for (mode_t mask : {mode_t{0}, mode_t{0777}}) {
      SCOPED_TRACE(std::string(op.name) + " under umask " + std::to_string(mask));
      // The directory is made before the umask changes, because under 0777 mkdtemp itself would
      // create one without any permissions.
      TempDir d;
      {
        // The inner scope puts the old umask back before the modes are read, and before the
        // directory is removed.
        Umask m(mask);
        ASSERT_TRUE(op.run(d / "a/b/config.yml"));
      }
      EXPECT_EQ(modeOf(d / "a"), 0700u);
      EXPECT_EQ(modeOf(d / "a/b"), 0700u);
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
  // Two different numbers for owner and group, so swapping them would be noticed. A save puts a
  // new file in place of the old one, which would belong to root unless the ids are copied.
  ASSERT_EQ(::chown((d / "real/config.yml").c_str(), 4242, 4343), 0);
  ASSERT_EQ(::symlink("real/config.yml", (d / "config.yml").c_str()), 0);
  ASSERT_TRUE(SaveTeaConfigFile(d / "config.yml", "new\n"));
  struct stat st;
  ASSERT_EQ(::stat((d / "real/config.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(d / "real/config.yml"), "new\n");
}

// Opening the lock through a link could create or change a file somewhere else. One target exists
// and one does not, so both effects are covered by the checks at the end.
TEST(ConfigLock, ALockFileThatIsASymbolicLinkIsRefused) {
  TempDir d;
  writeFile(d / "config.yml", "logins:\n");
  writeFile(d / "victim", "keep\n", 0644);
  for (const std::string& target : {d / "victim", d / "created"}) {
    SCOPED_TRACE(target);
    // This removes the link and not its target. In the first round there is nothing to remove,
    // which is not an error for this call.
    std::filesystem::remove(d / "config.yml.lock");
    ASSERT_EQ(::symlink(target.c_str(), (d / "config.yml.lock").c_str()), 0);
    auto lock = LockTeaConfigFile(d / "config.yml");
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().Message(), "gitea: open config lock: open " + (d / "config.yml.lock") +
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
    // An ignored signal is inherited across fork, so the default action is set explicitly;
    // otherwise the write would just fail and the save would clean up after itself.
    std::signal(SIGXFSZ, SIG_DFL);
    // The signal's default action can dump core, and a core file would only be clutter here.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)SaveTeaConfigFile(d / "config.yml", std::string(4096, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed";
  // Guards the rest of the test: without a leftover there would be nothing for the lock to clear.
  // It lies beside the real file, not beside the link.
  ASSERT_EQ(tempFiles(d / "real").size(), 1u);

  // Fresh files of the user's beside it, some looking alike.
  const std::vector<std::string> mine = {"config.yml.bak", "config.yml.tmp-12-abc",
                                         "notes.tmp-1-abcdef", "old-config.yml.tmp-1-abcdef"};
  for (const std::string& n : mine) writeFile(d / ("real/" + n), "mine\n");

  auto lock = LockTeaConfigFile(d / "config.yml");
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(d / "real")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = mine;
  // Besides the user's files, the config stays and the lock file appears, created by taking the
  // lock.
  want.insert(want.end(), {"config.yml", "config.yml.lock"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(readFile(d / "real/config.yml"), "old\n");
}

TEST(ConfigLock, IsExclusiveBesideTheLinkedFileUntilReleased) {
  TempDir d;
  std::filesystem::create_directories(d / "real");
  ASSERT_EQ(::symlink("real/config.yml", (d / "config.yml").c_str()), 0);
  // flock ties a lock to the open file description, so a second open conflicts even within the
  // same process. LOCK_NB makes it report that at once; a blocking call would wait forever for the
  // lock held by this very thread.
  auto tryLock = [&] {
    // Without O_CREAT the open succeeds only if the lock file exists next to the real config. The
    // call after the release relies on that too, so releasing must leave the file in place.
    int fd = ::open((d / "real/config.yml.lock").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
  };
  {
    // The inner scope ends the lock's life; leaving it is the release that the next check looks
    // for.
    auto lock = LockTeaConfigFile(d / "config.yml");
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    EXPECT_EQ(modeOf(d / "real/config.yml.lock"), 0600u);
    EXPECT_FALSE(tryLock());
  }
  EXPECT_TRUE(tryLock());
  EXPECT_TRUE(LockTeaConfigFile(d / "new/dir/config.yml").has_value());
  EXPECT_EQ(modeOf(d / "new/dir"), 0700u);
}

TEST(ConfigLock, ConcurrentEditorsLoseNoLogin) {
  TempDir d;
  const std::string path = d / "config.yml";
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  // Read, edit and save form one unit under the lock, which is held to the end of each round.
  // Without it two threads could read the same text, and the later save would drop the other's
  // login.
  auto editor = [&](int t) {
    for (int i = 0; i < kEach; ++i) {
      auto lock = LockTeaConfigFile(path);
      // An ASSERT inside the lambda ends this thread's work only. The others go on, and the final
      // count then comes out short as well.
      ASSERT_TRUE(lock.has_value());
      auto data = ReadTeaConfigFile(path);
      ASSERT_TRUE(data.has_value());
      std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      // Before the first save the file does not exist, and value_or turns that into an empty text.
      // Every other round claims the default, so the threads also rewrite each other's items.
      auto r = UpsertLogin(data->value_or(""), login(name, "https://x", "tok", ""), i % 2 == 0);
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(SaveTeaConfigFile(path, r->data));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(editor, t);
  for (auto& th : threads) th.join();

  // Names like t2-7 are unique to a thread and round, so the set must hold 4 * 15 = 60. A login
  // lost to an overwritten save makes it smaller.
  std::set<std::string> names;
  for (const LoginEntry& e : ListLogins(readFile(path))) names.insert(e.Name);
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(tempFiles(d.path()).empty());
}

}  // namespace
}  // namespace kivo::gitea
