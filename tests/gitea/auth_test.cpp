// Token resolution order, the config path rule, and the reading of tea's
// login file, all through stand-in environment, home and files.
#include "gitea/auth.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "gitea/login_file.hpp"

namespace kivo::gitea {
namespace {

// A stand-in environment and file system that record which files were read.
struct FakeWorld {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> unreadable;  // path -> the read error
  // Paths in the order they were asked for, including those that turned out missing or unreadable.
  std::vector<std::string> reads;

  // The two callbacks capture this, so the FakeWorld must stay in place for as long as the options
  // are used. They look things up when called, so changes to env or files made after options()
  // still take effect.
  AuthOptions options(std::string siteURL = "https://gitea.example.com") {
    AuthOptions o;
    o.siteUrl = std::move(siteURL);
    o.home = "/home/u";
    // An unset variable gives nullopt and one set to "" gives an empty string, so tests can tell
    // the two apart.
    o.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.readFile = [this](const std::string& path) -> Result<std::optional<std::string>> {
      // Recorded before any lookup, so a failed or empty read still counts as an attempt.
      reads.push_back(path);
      // There are three outcomes: an entry in unreadable is an error and wins over files, a path
      // in neither map is a success holding no value, and otherwise the text is returned.
      if (auto bad = unreadable.find(path); bad != unreadable.end()) return failPlain(bad->second);
      auto it = files.find(path);
      if (it == files.end()) return std::optional<std::string>();
      return it->second;
    };
    return o;
  }
};

// The path expected for home /home/u when neither a flag nor a variable points elsewhere.
constexpr const char* kHomeConfig = "/home/u/.config/tea/config.yml";

// Url and token are pasted in without quoting, so callers must pass values that YAML reads
// unchanged as plain text.
std::string oneLogin(std::string_view url, std::string_view token) {
  return "logins:\n  - name: main\n    url: " + std::string(url) +
         "\n    token: " + std::string(token) + "\n";
}

TEST(ResolveToken, FlagThenEnvThenConfigFile) {
  // envToken is optional because an unset KIVO_TOKEN and an empty one are separate rows, though
  // both fall through to the file. The expected values also fix the trimming: "  abc  " gives
  // "abc", and " envtok " gives "envtok".
  const struct {
    const char* name;
    std::string flag;
    std::optional<std::string> envToken;
    bool haveFile;
    std::string wantToken;
    TokenSource wantSource;
  } cases[] = {
      {"flag trimmed wins over all", "  abc  ", "envtok", true, "abc", SourceFlag},
      {"blank flag counts as absent", "   ", " envtok ", true, "envtok", SourceEnv},
      {"empty KIVO_TOKEN is skipped", "", "", true, "filetok", SourceTeaConfig},
      {"blank KIVO_TOKEN is skipped", "", " \t ", true, "filetok", SourceTeaConfig},
      {"unset KIVO_TOKEN falls to the file", "", std::nullopt, true, "filetok", SourceTeaConfig},
      {"no file: no token and no error", "", std::nullopt, false, "", SourceNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.envToken) w.env["KIVO_TOKEN"] = *c.envToken;
    if (c.haveFile) w.files[kHomeConfig] = oneLogin("https://gitea.example.com", "filetok");
    AuthOptions o = w.options();
    o.flagToken = c.flag;
    auto got = resolveToken(o);
    // Finding no token is not an error. In the last row the result has a value, with an empty
    // token and SourceNone.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->token, c.wantToken);
    EXPECT_EQ(got->source, c.wantSource);
  }
}

TEST(ResolveToken, ConfigPathRule) {
  // Some rows worked through: "~/t.yml" with home "/home/u/" gives /home/u/t.yml with a single
  // slash, and "/x//y/.." cleans to /x before tea/config.yml is added. " /x/cfg" starts with a
  // space, so it is not an absolute path and the home default applies.
  const struct {
    const char* name;
    std::string configFlag;
    std::optional<std::string> teaConfig;
    std::string home;
    std::string wantRead;
    // Placed last with a default so that the rows that do not concern XDG_CONFIG_HOME can leave it
    // out, which means unset. The row with "" sets it to an empty string.
    std::optional<std::string> xdgConfigHome = std::nullopt;
  } cases[] = {
      // The login commands' rule: trimmed, a leading "~" expanded.
      {"--config beats TEA_CONFIG", " ~/c.yml", "/t/config.yml", "/home/u", "/home/u/c.yml"},
      {"--config of ~ alone", "~", std::nullopt, "/home/u", "/home/u"},
      {"~user is not expanded", "~bob/c.yml", std::nullopt, "/home/u", "~bob/c.yml"},
      {"TEA_CONFIG trimmed", "", "  /t/config.yml\n", "/home/u", "/t/config.yml"},
      {"TEA_CONFIG with ~", "", " ~/t.yml", "/home/u/", "/home/u/t.yml"},
      {"blank TEA_CONFIG ignored", "", "  ", "/home/u", kHomeConfig},
      {"home with trailing slash", "", std::nullopt, "/home/u/", kHomeConfig},
      // tea's own place: XDG_CONFIG_HOME when it is an absolute path, as it stands.
      {"XDG_CONFIG_HOME", "", std::nullopt, "/home/u", "/x/cfg/tea/config.yml", "/x/cfg/"},
      {"XDG_CONFIG_HOME cleaned", "", std::nullopt, "/home/u", "/x/tea/config.yml", "/x//y/.."},
      {"relative XDG_CONFIG_HOME ignored", "", std::nullopt, "/home/u", kHomeConfig, "x/cfg"},
      {"XDG_CONFIG_HOME with ~ ignored", "", std::nullopt, "/home/u", kHomeConfig, "~/cfg"},
      {"XDG_CONFIG_HOME is not trimmed", "", std::nullopt, "/home/u", kHomeConfig, " /x/cfg"},
      {"empty XDG_CONFIG_HOME ignored", "", std::nullopt, "/home/u", kHomeConfig, ""},
      {"TEA_CONFIG beats XDG_CONFIG_HOME", "", "/t.yml", "/home/u", "/t.yml", "/x/cfg"},
      {"--config beats XDG_CONFIG_HOME", "/c.yml", std::nullopt, "/home/u", "/c.yml", "/x/cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.teaConfig) w.env["TEA_CONFIG"] = *c.teaConfig;
    if (c.xdgConfigHome) w.env["XDG_CONFIG_HOME"] = *c.xdgConfigHome;
    // The file exists at the expected path and nowhere else, so a wrong path would yield no token.
    // The url has no scheme, yet it matches the https site because hosts are compared, not whole
    // URLs.
    w.files[c.wantRead] = oneLogin("gitea.example.com", "tok");
    AuthOptions o = w.options();
    o.configPath = c.configFlag;
    o.home = c.home;
    auto got = resolveToken(o);
    ASSERT_TRUE(got.has_value());
    // Exactly one read is allowed: the resolver settles on a path first and does not try others in
    // turn.
    EXPECT_EQ(w.reads, std::vector<std::string>{c.wantRead});
    EXPECT_EQ(got->token, "tok");
    EXPECT_EQ(got->source, SourceTeaConfig);
  }
}

TEST(ResolveToken, MalformedFileFailsWithPathAndLine) {
  FakeWorld w;
  w.files["/c.yml"] = "logins:\n    url: https://x\n";
  AuthOptions o = w.options();
  o.configPath = "/c.yml";
  auto got = resolveToken(o);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "gitea: parse tea config /c.yml: line 2: expected list item under logins:");
  EXPECT_EQ(got.error().kind(), ErrorKind::Plain);
  EXPECT_FALSE(got.error().isUsage());
  EXPECT_FALSE(got.error().isApi());
  ASSERT_NE(got.error().cause(), nullptr);

  // The file is read only after the flag and KIVO_TOKEN.
  w.env["KIVO_TOKEN"] = "envtok";
  // The same options are used again. Their env callback sees the variable just added to w, so the
  // token is found before the malformed file matters.
  got = resolveToken(o);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->source, SourceEnv);
}

// The default flag sits on b, so that choosing a for its own host shows the host deciding before
// the flag does.
const char* const kTwoHosts =
    "logins:\n"
    "  - name: a\n"
    "    url: https://a.example.com\n"
    "    token: tokA\n"
    "    default: false\n"
    "  - name: b\n"
    "    url: https://b.example.com\n"
    "    token: tokB\n"
    "    default: true\n";

TEST(LoginForHost, PicksTheLoginForTheServersHost) {
  // The host filters first, and default: true then decides between logins of the same host;
  // without it the first match wins. For c.example.com neither login matches, so b is not used
  // even though it is the default. A port is part of the host: gitea.example.com does not match
  // gitea.example.com:3000.
  const struct {
    const char* name;
    std::string file;
    std::string site;
    std::string wantName;  // empty: no login chosen
  } cases[] = {
      {"host A, not default", kTwoHosts, "https://a.example.com", "a"},
      {"host B", kTwoHosts, "https://b.example.com/", "b"},
      {"another host borrows nothing", kTwoHosts, "https://c.example.com", ""},
      {"empty site URL matches nothing", kTwoHosts, "", ""},
      {"default match beats an earlier plain match",
       "logins:\n  - name: one\n    url: h\n  - name: two\n    url: h\n    default: true\n", "h",
       "two"},
      {"first of several plain matches",
       "logins:\n  - name: one\n    url: h\n  - name: two\n    url: h\n", "h", "one"},
      {"scheme, case, port, trailing slash vs bare host:port",
       "logins:\n  - name: x\n    url: HTTPS://Gitea.Example.COM:3000/\n", "gitea.example.com:3000",
       "x"},
      {"bare host without the port does not match",
       "logins:\n  - name: x\n    url: HTTPS://Gitea.Example.COM:3000/\n", "gitea.example.com", ""},
      {"items at column 0 are read", "logins:\n- name: x\n  url: h\n  token: t\n", "h", "x"},
      {"no logins section", "other:\n  - name: x\n", "h", ""},
      {"empty file", "", "h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = loginForHost(c.file, c.site);
    // Finding no match is a success that returns an entry with an empty name, which is how the
    // rows with an empty wantName pass.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->name, c.wantName);
  }
}

TEST(LoginForHost, ChosenLoginWithoutTokenGivesNoToken) {
  FakeWorld w;
  // Both logins are for the same host and the default one is chosen, though it has no token. The
  // choice is final: the token "other" belongs to a different login and must not be borrowed.
  w.files[kHomeConfig] =
      "logins:\n"
      "  - name: first\n"
      "    url: https://gitea.example.com\n"
      "    default: true\n"
      "  - name: second\n"
      "    url: https://gitea.example.com\n"
      "    token: other\n";
  auto got = resolveToken(w.options("https://gitea.example.com"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->token, "");
  EXPECT_EQ(got->source, SourceNone);
}

// The file is read as tea's YAML reader reads it into tea's login records.
TEST(LoginForHost, ReadsTheFileAsYAML) {
  // Line breaks are the subtle part. In a quoted value a single break folds to a space ("two
  // words"), while a blank line leaves one line end ("one\ntwo"). A block scalar after | or >
  // keeps its final line end, so that token is "lit\n", while >- drops it. The name with a zero
  // byte is joined from std::string pieces because a C string literal would be cut off at that
  // byte.
  const struct {
    const char* name;
    std::string file;
    // The rows fill the first four fields, and the loop compares those four one by one.
    LoginEntry want;  // the login chosen for https://gitea.example.com
  } cases[] = {
      {"trailing comments are not part of a value",
       "logins:  # all of them\n  - name: work # main server\n    url: https://gitea.example.com "
       "# here\n    token: tok # rotated in May\n    default: true # the main one\n",
       {"work", "https://gitea.example.com", "tok", true}},
      {"items at column 0 under logins:",
       "logins:\n- name: work\n  url: https://gitea.example.com\n  token: t0\nprefs: 1\n",
       {"work", "https://gitea.example.com", "t0", false}},
      {"a nested list and mapping under keys kivo does not read",
       "logins:\n  - name: a\n    scopes:\n      - read\n      - write\n    extra:\n      k: v\n"
       "    more:\n    - x\n    url: https://gitea.example.com\n    token: t1\n",
       {"a", "https://gitea.example.com", "t1", false}},
      {"flow collections under other keys",
       "prefs: {a: [1, 2], b: 'x'}\nlogins:\n  - name: a\n"
       "    tags: [x, {y: z}]\n    url: https://gitea.example.com\n    token: t2\n",
       {"a", "https://gitea.example.com", "t2", false}},
      {"name not on the item's first line, keys in any order",
       "logins:\n  - token: t3\n    default: yes\n    url: https://gitea.example.com\n    name: "
       "n\n",
       {"n", "https://gitea.example.com", "t3", true}},
      {"plain null and ~ read as empty text",
       "logins:\n  - name: null\n    url: https://gitea.example.com\n    token: ~\n",
       {"", "https://gitea.example.com", "", false}},
      {"single quotes with a doubled quote",
       "logins:\n  - name: 'bob''s laptop'\n    url: 'https://gitea.example.com'\n    token: "
       "'a\\\"b'\n",
       {"bob's laptop", "https://gitea.example.com", "a\\\"b", false}},
      {"double-quoted escapes are YAML's",
       "logins:\n  - name: \"\\xFCn\\u00e9\\U0001F600\\0\\e\\N\\_\\L\\P\\/\\t\"\n"
       "    url: \"https://gitea.example.com\"\n    token: \"a\\\"b\\\\c\"\n",
       {"\xC3\xBCn\xC3\xA9\xF0\x9F\x98\x80" + std::string(1, '\0') +
            "\x1b\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9/\t",
        "https://gitea.example.com", "a\"b\\c", false}},
      {"quoted values folded over lines",
       "logins:\n  - name: \"two\n      words\"\n    url: https://gitea.example.com\n"
       "    token: 'one\n\n      two'\n",
       {"two words", "https://gitea.example.com", "one\ntwo", false}},
      {"block scalars for a token",
       "logins:\n  - name: a\n    url: https://gitea.example.com\n    token: >-\n      abc\n"
       "      def\n  - name: b\n    url: https://gitea.example.com\n    token: |\n      lit\n"
       "    default: true\n",
       {"b", "https://gitea.example.com", "lit\n", true}},
      {"a folded block keeps more-indented lines and gaps as line ends",
       "logins:\n  - name: a\n    url: https://gitea.example.com\n    token: >\n      folded\n"
       "        more\n      back\n\n      gap\n",
       {"a", "https://gitea.example.com", "folded\n  more\nback\ngap\n", false}},
      {"a plain value continued on the next line",
       "logins:\n  - name: a\n    url: https://gitea.example.com\n    token: abc\n      def\n",
       {"a", "https://gitea.example.com", "abc def", false}},
      {"a document-start line and a document end",
       "%YAML 1.1\n---\nlogins:\n  - name: a\n    url: https://gitea.example.com\n    token: t\n"
       "...\nlogins: not read\n",
       {"a", "https://gitea.example.com", "t", false}},
      {"a flow list of logins",
       "logins: [{name: a, url: 'https://gitea.example.com', token: t4, default: on}]\n",
       {"a", "https://gitea.example.com", "t4", true}},
      {"a lone carriage return ends a line, as in YAML",
       "logins:\r  - name: a\r    url: https://gitea.example.com\r    token: t6\rX: y\n",
       {"a", "https://gitea.example.com", "t6", false}},
      {"CRLF line ends",
       "logins:\r\n  - name: a\r\n    url: https://gitea.example.com\r\n"
       "    token: t5 # c\r\n",
       {"a", "https://gitea.example.com", "t5", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = loginForHost(c.file, "https://gitea.example.com");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->name, c.want.name);
    EXPECT_EQ(got->url, c.want.url);
    EXPECT_EQ(got->token, c.want.token);
    EXPECT_EQ(got->isDefault, c.want.isDefault);
  }
}

// default is a Go bool as tea's reader fills it: YAML 1.2's true and the
// YAML 1.1 words y, yes and on, quoted or not.
TEST(LoginForHost, DefaultAsTeaReadsABool) {
  // Quoting makes a difference for some words: plain True is true but 'True' is not, while quoted
  // yes, on and true still count. Anything else, such as 1, tRUE or an empty value, reads as false
  // without an error.
  const std::pair<std::string, bool> cases[] = {
      {"true", true},  {"True", true},    {"TRUE", true},    {"yes", true},      {"Yes", true},
      {"YES", true},   {"y", true},       {"Y", true},       {"on", true},       {"On", true},
      {"ON", true},    {"'yes'", true},   {"\"on\"", true},  {"\"true\"", true}, {"false", false},
      {"no", false},   {"off", false},    {"", false},       {"~", false},       {"1", false},
      {"tRUE", false}, {"'True'", false}, {"yes # c", true},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    // The value is spliced in as raw YAML, so a row can carry its own quotes or a trailing
    // comment. The empty row leaves the key with no value at all.
    auto got = loginForHost("logins:\n  - url: h\n    default: " + value + "\n", "h");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->isDefault, want);
  }
}

// The editor writes values that are not plain inside double quotes with
// escapes; the resolution must read them back as given, or a token with a
// backslash or a quote would reach the server altered.
TEST(LoginForHost, ReadsDoubleQuotedValuesAsTheEditorWritesThem) {
  // Many of these would change if written plain: "null" would read as empty text, "tok # x" would
  // lose everything from the # on, and "end:" would look like a key. "plain0123" covers a token
  // that needs no quoting.
  for (std::string token : {"a\\b", "say \"hi\"", "tab\there", "nb\u00a0sp", "\x01\x7f",
                            "ends with \\", "plain0123", "null", "0x1F", "tok # x", "end:"}) {
    SCOPED_TRACE(quote(token));
    // Starts from an empty file, so the text read back below was produced entirely by the editor.
    // A change to the quoting on either side that the other does not follow shows up here as a
    // different token.
    auto stored = upsertLogin("", {"main", "https://gitea.example.com", token, false, ""}, false);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    FakeWorld w;
    w.files[kHomeConfig] = stored->data;
    auto got = resolveToken(w.options());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->token, token);
    EXPECT_EQ(got->source, SourceTeaConfig);
  }
}

// A line of the file may hold a token (a value on the line after "token: >-"
// or "token:"), so a message names the line and never quotes it.
TEST(LoginForHost, MalformedFilesNameTheLineOnly) {
  const struct {
    const char* name;
    std::string file;
    std::string wantError;
  } cases[] = {
      {"field before any item", "logins:\n\n  # c\n  url: h\n",
       "line 4: expected list item under logins:"},
      {"a next-line token followed by a stray line",
       "logins:\n  - name: a\n    token: >-\n      s3cr3t-t0ken\n    s3cr3t-too\n",
       "line 5: expected key: value"},
      {"a line without colon", "logins:\n  - name: a\n    say \"hi\"\t\\x\n",
       "line 3: expected key: value"},
      {"a field kivo reads holding a list", "logins:\n  - name: a\n    token:\n      - t\n",
       "line 4: expected key: value"},
      {"an item that is not a mapping", "logins:\n  - just-a-token-value\n",
       "line 2: expected key: value"},
      {"a key given twice", "logins:\n  - name: a\n    token: t1\n    token: t2\n",
       "line 4: key already defined at line 3"},
      {"logins given twice", "logins:\nother: 1\nlogins:\n  - name: a\n",
       "line 3: key already defined at line 1"},
      {"an unknown escape", "logins:\n  - name: a\n    token: \"C:\\path\"\n",
       "line 3: invalid escape in a double-quoted value"},
      {"an unterminated quote", "logins:\n  - name: a\n    token: 'abc\n",
       "line 3: unterminated quoted value"},
      {"a tab in the indentation", "logins:\n\t- name: a\n", "line 2: tab in indentation"},
      {"an alias", "logins:\n  - name: *a\n",
       "line 2: anchors, aliases and tags are not supported"},
      {"a top level that is a list", "- a\n- b\n", "line 1: expected key: value"},
      {"a control character", "logins:\n  - name: a\x01\n", "line 2: invalid character"},
      {"bytes that are not UTF-8", "logins:\n  - name: \xff\n", "line 2: invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host plays no part, because the whole text has to parse before a login can be chosen.
    auto got = loginForHost(c.file, "h");
    ASSERT_FALSE(got.has_value());
    // The whole message is compared, so any file text added to it, such as s3cr3t-too, fails the
    // test. The path is absent because resolveToken is what adds it.
    EXPECT_EQ(got.error().message(), c.wantError);
  }
}

// Files that kivo's hand-written reader read otherwise than libyaml, the library tea's reader
// is a port of (found by running both over generated and mutated login files): each now reads
// as libyaml reads it, refused with libyaml's problem where no message of kivo's names the case.
TEST(LoginForHost, ReadsAsLibyamlDoes) {
  const struct {
    const char* name;
    std::string file;
    std::string wantError;  // empty: the file is read, its logins are want
    // Has a default so that the rows expecting an error can stop after wantError.
    std::vector<LoginEntry> want = {};
  } cases[] = {
      {"a tab before a comment at the start of a line", "logins:\n\t# c\n  - name: a\n",
       "line 2: tab in indentation"},
      {"a tab after an item's dash", "logins:\n  -\tname: a\n", "line 2: tab in indentation"},
      {"a line holding only a tab", "logins:\n  - name: a\n\t\n", "line 3: tab in indentation"},
      {"a flow mapping entry without a key", "logins:\n  - name: a\n    tags: {: x}\n",
       "line 3: did not find expected node content"},
      {"a flow key with ':' before a flow collection", "prefs: {a:[1]}\nlogins:\n  - name: a\n",
       "line 1: found unexpected ':'"},
      {"a flow key with ':' before the end", "logins:\n  - name: a\n    tags: [y:]\n",
       "line 3: found unexpected ':'"},
      {"a line starting with % is a directive", "% settings\nlogins:\n  - name: a\n",
       "line 1: could not find expected directive name"},
      {"a flow collection after the document", "{logins: [{name: a}]}\nx: 1\n",
       "line 2: did not find expected <document start>"},
      {"a lone dash in a flow list is text",
       "logins:\n  - name: a\n    tags: [x, -]\n    token: t\n",
       "",
       {{"a", "", "t", false, ""}}},
      {"a comment right after a block scalar's indicator",
       "logins:\n  - name: a\n    token: >-# folded\n      t0\n",
       "",
       {{"a", "", "t0", false, ""}}},
      {"an explicit key in a flow list",
       "logins:\n  - name: a\n    tags: [?{x: y}]\n    token: t\n",
       "",
       {{"a", "", "t", false, ""}}},
      {"an explicit key",
       "logins:\n  - ? name\n    : a\n    token: t\n",
       "",
       {{"a", "", "t", false, ""}}},
      {"NEL ends a line, as in YAML 1.1",
       "logins:\n  - name: a # c\u0085    token: t\n",
       "",
       {{"a", "", "t", false, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses readLogins, which returns the whole list, so these rows need no url to be found by and
    // several have none.
    auto got = readLogins(c.file);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.wantError);
      // A failed result holds no logins, so the comparison below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Compares complete entries, so a field filled by mistake fails the row as well.
    EXPECT_EQ(*got, c.want);
  }
}

TEST(LoginForHost, CRLFReadsLikeLF) {
  const std::string lf =
      "logins:\n  - name: a\n    url: https://gitea.example.com\n    token: t1\n    default: "
      "true\n";
  std::string crlf;
  // The CRLF text is derived from the LF one, so the two can differ in nothing but their line
  // ends.
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  auto a = loginForHost(lf, "https://gitea.example.com");
  auto b = loginForHost(crlf, "https://gitea.example.com");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Checked against the literal first: two equally wrong tokens would pass the comparison that
  // follows. A carriage return left on the value would show here as "t1\r".
  EXPECT_EQ(b->token, "t1");
  EXPECT_EQ(a->token, b->token);
  EXPECT_EQ(a->url, b->url);
  EXPECT_EQ(a->isDefault, b->isDefault);
}

TEST(HostOf, LowerCasesAndKeepsThePort) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"https://Gitea.Example.COM:3000/", "gitea.example.com:3000"},
      {"gitea.example.com:3000", "gitea.example.com:3000"},
      {" Gitea.Example.com ", "gitea.example.com"},
      {"http://user:pw@H.example/x?y#z", "h.example"},
      {"ssh://[::1]:2222", "[::1]:2222"},
      {"http://h:port", ""},  // does not parse
      {"http://a b", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(hostOf(in), want) << in;
  }
}

// Without a readFile of its own the resolution reads the real file: a file there gives its
// token, a missing one none, a directory its read error.
TEST(ResolveToken, ReadsTheRealFileByDefault) {
  std::string dir = ::testing::TempDir();
  // The process id keeps test runs that share the temp directory from using each other's file.
  std::string path = dir + "/kivo_auth_test_" + std::to_string(::getpid()) + ".yml";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(oneLogin("https://gitea.example.com", "filetok").c_str(), f);
  std::fclose(f);
  FakeWorld w;
  AuthOptions o = w.options();
  // An empty callback selects the built-in reader; the fake one would not see the file on disk.
  o.readFile = nullptr;
  o.configPath = path;
  auto got = resolveToken(o);
  // Removed before the assertions, so a failing one leaves no file behind. The removal also sets
  // up the missing-file case below, which reuses the same options.
  std::remove(path.c_str());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->token, "filetok");
  EXPECT_EQ(got->source, SourceTeaConfig);
  auto missing = resolveToken(o);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->source, SourceNone);
  // A directory exists but cannot be read as a file, so it must give an error and not count as
  // missing.
  o.configPath = dir;
  auto unreadable = resolveToken(o);
  ASSERT_FALSE(unreadable.has_value());
  // Just the start is compared, because the reason that follows comes from the system and its
  // wording may vary.
  EXPECT_TRUE(unreadable.error().message().starts_with("read tea config " + dir + ": read "))
      << unreadable.error().message();
}

// A file that is there but cannot be read is reported, where it used to
// leave the requests without a token and nothing said why.
TEST(ResolveToken, UnreadableFileFailsNamingIt) {
  FakeWorld w;
  // The reader's error already names the path, as the real reader's does.
  w.unreadable[kHomeConfig] = std::string("read ") + kHomeConfig + ": Is a directory";
  auto got = resolveToken(w.options());
  ASSERT_FALSE(got.has_value());
  // The path appears twice: once from the resolver's prefix and once from the read error it wraps.
  // Unlike a parse failure, this message has no leading "gitea: ".
  EXPECT_EQ(got.error().message(), std::string("read tea config ") + kHomeConfig + ": read " +
                                       kHomeConfig + ": Is a directory");
  EXPECT_EQ(got.error().kind(), ErrorKind::Plain);
  EXPECT_FALSE(got.error().isUsage() || got.error().isApi());

  // Read only after the flag and KIVO_TOKEN, like a malformed file.
  w.env["KIVO_TOKEN"] = "envtok";
  // The file is still unreadable, so success here shows that KIVO_TOKEN is used without the file's
  // error getting in the way.
  got = resolveToken(w.options());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->source, SourceEnv);
}

}  // namespace
}  // namespace kivo::gitea
