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
#include "gitea/config.hpp"

namespace kivo::gitea {
namespace {

// A stand-in environment and file system that record which files were read.
struct FakeWorld {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> unreadable;  // path -> the read error
  std::vector<std::string> reads;

  AuthOptions Options(std::string siteURL = "https://gitea.example.com") {
    AuthOptions o;
    o.SiteURL = std::move(siteURL);
    o.Home = "/home/u";
    o.Env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.ReadFile = [this](const std::string& path) -> Result<std::optional<std::string>> {
      reads.push_back(path);
      if (auto bad = unreadable.find(path); bad != unreadable.end()) return FailPlain(bad->second);
      auto it = files.find(path);
      if (it == files.end()) return std::optional<std::string>();
      return it->second;
    };
    return o;
  }
};

constexpr const char* kHomeConfig = "/home/u/.config/tea/config.yml";

std::string oneLogin(std::string_view url, std::string_view token) {
  return "logins:\n  - name: main\n    url: " + std::string(url) +
         "\n    token: " + std::string(token) + "\n";
}

TEST(ResolveToken, FlagThenEnvThenConfigFile) {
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
    AuthOptions o = w.Options();
    o.FlagToken = c.flag;
    auto got = ResolveToken(o);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->token, c.wantToken);
    EXPECT_EQ(got->source, c.wantSource);
  }
}

TEST(ResolveToken, ConfigPathRule) {
  const struct {
    const char* name;
    std::string configFlag;
    std::optional<std::string> teaConfig;
    std::string home;
    std::string wantRead;
  } cases[] = {
      // --config is used exactly as written: not trimmed, "~" not expanded.
      {"--config beats TEA_CONFIG", " ~/c.yml", "/t/config.yml", "/home/u", " ~/c.yml"},
      {"TEA_CONFIG trimmed", "", "  /t/config.yml\n", "/home/u", "/t/config.yml"},
      {"blank TEA_CONFIG ignored", "", "  ", "/home/u", kHomeConfig},
      {"home with trailing slash", "", std::nullopt, "/home/u/", kHomeConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.teaConfig) w.env["TEA_CONFIG"] = *c.teaConfig;
    w.files[c.wantRead] = oneLogin("gitea.example.com", "tok");
    AuthOptions o = w.Options();
    o.ConfigPath = c.configFlag;
    o.Home = c.home;
    auto got = ResolveToken(o);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(w.reads, std::vector<std::string>{c.wantRead});
    EXPECT_EQ(got->token, "tok");
    EXPECT_EQ(got->source, SourceTeaConfig);
  }
}

TEST(ResolveToken, MalformedFileFailsWithPathAndLine) {
  FakeWorld w;
  w.files["/c.yml"] = "logins:\n    url: https://x\n";
  AuthOptions o = w.Options();
  o.ConfigPath = "/c.yml";
  auto got = ResolveToken(o);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "gitea: parse tea config /c.yml: line 2: expected list item under logins:");
  EXPECT_EQ(got.error().Kind(), ErrorKind::Plain);
  EXPECT_FALSE(got.error().IsUsage());
  EXPECT_FALSE(got.error().IsAPI());
  ASSERT_NE(got.error().Cause(), nullptr);

  // The file is read only after the flag and KIVO_TOKEN.
  w.env["KIVO_TOKEN"] = "envtok";
  got = ResolveToken(o);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->source, SourceEnv);
}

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

TEST(ParseTeaConfig, PicksTheLoginForTheServersHost) {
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
      {"items at column 0 are not read", "logins:\n- name: x\n  url: h\n  token: t\n", "h", ""},
      {"no logins section", "other:\n  - name: x\n", "h", ""},
      {"empty file", "", "h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseTeaConfig(c.file, c.site);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Name, c.wantName);
  }
}

TEST(ParseTeaConfig, ChosenLoginWithoutTokenGivesNoToken) {
  FakeWorld w;
  w.files[kHomeConfig] =
      "logins:\n"
      "  - name: first\n"
      "    url: https://gitea.example.com\n"
      "    default: true\n"
      "  - name: second\n"
      "    url: https://gitea.example.com\n"
      "    token: other\n";
  auto got = ResolveToken(w.Options("https://gitea.example.com"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->token, "");
  EXPECT_EQ(got->source, SourceNone);
}

TEST(ParseTeaConfig, ReadsFieldsByTheLineRules) {
  const std::string file =
      "# tea config\r\n"
      "preferences:\r\n"
      "  editor: false\r\n"
      "logins: []\r\n"
      "\r\n"
      "    # a comment does not end the section\r\n"
      "    -   name:   main  \r\n"
      "      url: 'https://gitea.example.com'\r\n"
      "      token: 'ab\"cd'\r\n"
      "      user: ignored\r\n"
      "      default: \"true\"\r\n"
      "other: x\r\n"
      "  - name: outside\r\n"
      "    token: nope\r\n";
  auto got = parseTeaConfig(file, "https://gitea.example.com");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Name, "main");
  EXPECT_EQ(got->URL, "https://gitea.example.com");
  EXPECT_EQ(got->Token, "ab\"cd");
  EXPECT_TRUE(got->Default);
}

// The editor writes values that are not plain inside double quotes with
// escapes; the resolution must read them back as given, or a token with a
// backslash or a quote would reach the server altered.
TEST(ParseTeaConfig, ReadsDoubleQuotedValuesAsTheEditorWritesThem) {
  for (std::string token :
       {"a\\b", "say \"hi\"", "tab\there", "nb\u00a0sp", "\x01\x7f", "ends with \\", "plain0123"}) {
    SCOPED_TRACE(Quote(token));
    auto stored = UpsertLogin("", {"main", "https://gitea.example.com", token, false, ""}, false);
    ASSERT_TRUE(stored.has_value()) << stored.error().Message();
    FakeWorld w;
    w.files[kHomeConfig] = stored->data;
    auto got = ResolveToken(w.Options());
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->token, token);
    EXPECT_EQ(got->source, SourceTeaConfig);
  }
  // Single quotes and unknown escapes keep their backslashes.
  auto got = parseTeaConfig(oneLogin("https://gitea.example.com", "'a\\\"b'"),
                            "https://gitea.example.com");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Token, "a\\\"b");
  got = parseTeaConfig(oneLogin("https://gitea.example.com", "\"C:\\path\\\"x\\\\\""),
                       "https://gitea.example.com");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Token, "C:\\path\"x\\");
}

TEST(ParseTeaConfig, LoginsSectionBeginsAgainAtALaterLoginsLine) {
  auto got = parseTeaConfig(
      "logins:\nversion: 1\n  - name: stray\nlogins:\n  -\n    name: later\n    url: h\n", "h");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Name, "later");
}

TEST(ParseTeaConfig, MalformedLinesNameTheirLineNumber) {
  const struct {
    const char* name;
    std::string file;
    std::string wantError;  // empty: parses
  } cases[] = {
      {"field before any item", "logins:\n\n  # c\n  url: h\n",
       "line 4: expected list item under logins:"},
      {"field after a top-level line ends the item",
       "logins:\n  - name: a\nx: 1\nlogins:\n  url: h\n",
       "line 5: expected list item under logins:"},
      {"nested list element", "logins:\n  - name: a\n    scopes:\n      - all\n",
       "line 4: expected key: value, got \"all\""},
      {"line without colon, quoted as Go does", "logins:\n  - name: a\n    say \"hi\"\t\\x\n",
       "line 3: expected key: value, got \"say \\\"hi\\\"\\t\\\\x\""},
      {"same lines outside the section are ignored",
       "prefs:\n  url: h\n  - all\n  say hi\nlogins:\n  - name: a\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseTeaConfig(c.file, "h");
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.wantError);
  }
}

TEST(ParseTeaConfig, CRLFReadsLikeLF) {
  const std::string lf =
      "logins:\n  - name: a\n    url: https://gitea.example.com\n    token: t1\n    default: "
      "true\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  auto a = parseTeaConfig(lf, "https://gitea.example.com");
  auto b = parseTeaConfig(crlf, "https://gitea.example.com");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Token, "t1");
  EXPECT_EQ(a->Token, b->Token);
  EXPECT_EQ(a->URL, b->URL);
  EXPECT_EQ(a->Default, b->Default);
}

TEST(ApplyLoginField, DefaultOnlyForExactlyTrue) {
  const std::pair<std::string, bool> cases[] = {
      {"default: true", true},    {"default: \"true\"", true}, {"default:'true'", true},
      {"default: True", false},   {"default: yes", false},     {"default: TRUE", false},
      {"default: \"true", false},
  };
  for (const auto& [kv, want] : cases) {
    teaLogin l;
    l.Default = !want;
    ASSERT_TRUE(applyLoginField(l, kv, 1).has_value());
    EXPECT_EQ(l.Default, want) << kv;
  }
}

TEST(ApplyLoginField, SplitsAtTheFirstColonAndIgnoresOtherKeys) {
  teaLogin l;
  ASSERT_TRUE(applyLoginField(l, "url: http://h:3000/x", 1).has_value());
  ASSERT_TRUE(applyLoginField(l, "token:  a:b ", 2).has_value());
  ASSERT_TRUE(applyLoginField(l, "Name: upper", 3).has_value());
  ASSERT_TRUE(applyLoginField(l, "ssh_host: h", 4).has_value());
  EXPECT_EQ(l.URL, "http://h:3000/x");
  EXPECT_EQ(l.Token, "a:b");
  EXPECT_EQ(l.Name, "");
}

TEST(UnquoteYAML, RemovesOneMatchingPairOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"abc\"", "abc"},
      {"'abc'", "abc"},
      {"''", ""},
      {"\"", "\""},
      {"'abc\"", "'abc\""},
      {"'x\"y'", "x\"y"},
      {"\"a\\\"b\"", "a\\\"b"},
      {"\"'a'\"", "'a'"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(unquoteYAML(in), want) << in;
  }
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
    EXPECT_EQ(HostOf(in), want) << in;
  }
}

TEST(OsReadFile, ReadsFilesMissingOnesAreAbsentDirectoriesFail) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/kivo_auth_test_" + std::to_string(::getpid()) + ".yml";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("logins:\n", f);
  std::fclose(f);
  auto got = osReadFile(path);
  std::remove(path.c_str());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "logins:\n");
  auto missing = osReadFile(path);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(osReadFile(dir).has_value());
}

// A file that is there but cannot be read is reported, where it used to
// leave the requests without a token and nothing said why.
TEST(ResolveToken, UnreadableFileFailsNamingIt) {
  FakeWorld w;
  w.unreadable[kHomeConfig] = std::string("read ") + kHomeConfig + ": Is a directory";
  auto got = ResolveToken(w.Options());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), std::string("read tea config ") + kHomeConfig + ": read " +
                                       kHomeConfig + ": Is a directory");
  EXPECT_EQ(got.error().Kind(), ErrorKind::Plain);
  EXPECT_FALSE(got.error().IsUsage() || got.error().IsAPI());

  // Read only after the flag and KIVO_TOKEN, like a malformed file.
  w.env["KIVO_TOKEN"] = "envtok";
  got = ResolveToken(w.Options());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->source, SourceEnv);
}

}  // namespace
}  // namespace kivo::gitea
