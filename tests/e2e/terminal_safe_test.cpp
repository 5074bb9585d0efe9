// Text for people stays terminal-safe: a stand-in server whose titles, bodies, comments, labels,
// milestones, releases, user and organisation names (and a login file whose names) carry
// escape sequences, line breaks, C1 and bidi controls. Every table, the member lines, the
// removal prompt and the checkout errors show them visibly; the JSON of the same commands still
// carries every value exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;

// Colour, OSC 0 (window title), OSC 52 (clipboard write), OSC 8 (hyperlink), erase-line, BEL,
// backspace, carriage return, tab, line breaks, DEL, C1 (CSI U+009B, NEL U+0085), right-to-left
// override and isolates, beside Chinese that must stay as it is.
json hostileScenario() {
  return json::parse(R"({
    "users": [{"login": "me", "token": "t-me"}],
    "orgs": [
      {"name": "acme", "members": ["me"],
       "teams": [{"id": 1, "name": "Agents",
                  "members": ["me", "ev\u001b]0;owned\u0007il", "line\nbreak-member",
                              "rtl\u202eresu", "c1\u009b2Jx"]}]},
      {"name": "tools\u001b[2J\u202e", "members": ["me"],
       "teams": [{"id": 2, "name": "Agents", "members": ["me", "t\u202eool-agent"]}]}
    ],
    "repos": [
      {"owner": "acme", "name": "app", "updated_at": "2024-01-01T00:00:00Z",
       "labels": [{"name": "bug\u001b[5m", "color": "ee0701",
                   "description": "desc\r\b\u007f 說明"}],
       "milestones": [{"id": 3, "title": "v1\u202e1v", "state": "open",
                       "description": "\u001b]52;c;cHduZWQ=\u0007",
                       "due_on": "2024-02-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z"}],
       "releases": [{"tag_name": "v1\u001b[8m", "name": "rel\u009b2J\u2066x\u2069",
                     "created_at": "2024-01-02T03:04:05Z"}],
       "issues": [
         {"number": 1, "title": "標題 \u001b]0;pwned\u0007 \u001b[31m紅\u001b[0m",
          "body": "body\nline2\u001b[2K\r\tend", "user": "ev\u001b]0;owned\u0007il",
          "assignees": ["me"], "labels": ["bug\u001b[5m"], "milestone": "v1\u202e1v",
          "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-02T00:00:00Z",
          "comments": [{"user": "line\nbreak-member", "body": "comment\u0085next\u202e",
                        "created_at": "2024-01-02T00:00:00Z"}]}
       ],
       "pulls": [
         {"number": 2, "title": "pull \u001b]8;;http://evil\u0007link\u001b]8;;\u0007",
          "user": "c1\u009b2Jx", "requested_reviewers": ["me"], "head": {"ref": "feat\u202etxt"},
          "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-03T00:00:00Z",
          "comments": [{"user": "rtl\u202eresu", "body": "\u009b31mred",
                        "created_at": "2024-01-03T00:00:00Z"}]},
         {"number": 3, "title": "fork", "user": "c1\u009b2Jx",
          "head": {"ref": "fix", "repo": "fork\u001b]0;x\u0007/app",
                   "clone_url": "ext::sh -c \u001b]0;x\u0007\u202e\u009b"},
          "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z"},
         {"number": 4, "title": "no url", "user": "c1\u009b2Jx",
          "head": {"ref": "fix", "repo": "fork\u2067two/app", "clone_url": ""},
          "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z"}
       ]},
      {"owner": "tools\u001b[2J\u202e", "name": "lib", "updated_at": "2024-01-01T00:00:00Z",
       "milestones": [{"id": 9, "title": "m\u001b[1mbold", "due_on": "2024-03-01T00:00:00Z"}],
       "issues": [
         {"number": 1, "title": "lib\u2067issue\u2069 \b\b\bfake", "user": "rtl\u202eresu",
          "assignees": ["me"], "milestone": "m\u001b[1mbold",
          "created_at": "2024-01-03T00:00:00Z", "updated_at": "2024-01-03T00:00:00Z"}
       ]}
    ]
  })");
}

// A login file of the same kind, in the double-quoted form tea writes for such names.
const char* const kLoginFile =
    "logins:\n"
    "  - name: \"work\\x1b]0;owned\\x07\"\n"
    "    url: \"https://gitea.example/\\u202eexe.moc\"\n"
    "    token: tok-secret-one\n"
    "    default: true\n"
    "    user: \"ann\\nfake\"\n"
    "  - name: \"c1\\u009b2J\"\n"
    "    url: \"http://h\\x7f/\"\n"
    "    token: tok-secret-two\n"
    "    user: \"bidi\\u2066x\\u2069\"\n";

// What a terminal would act on rather than show: bytes below 0x20 other than the line end, DEL,
// C1 controls, bidi embeddings, overrides and isolates, and bytes that are not UTF-8 (a lone
// 0x9B is CSI to an 8-bit terminal). One description per finding.
std::vector<std::string> unsafeIn(std::string_view text) {
  // Callers compare the result with an empty vector instead of asking for a yes or no, so a
  // failing test prints what was found and at which byte.
  std::vector<std::string> found;
  auto note = [&](size_t at, const char* what) {
    found.push_back(std::string(what) + " at byte " + std::to_string(at));
  };
  // The step differs by what is found, so the loop header has none: one byte for ASCII and for
  // broken input, n bytes for a whole character.
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // A line feed passes because ordinary output lines end in one. A line feed that leaks out of
      // a server text is therefore not found here; the tables test finds it by counting lines.
      if ((b < 0x20 && b != '\n') || b == 0x7F) note(i, "C0 control or DEL");
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Bytes 0x80 to 0xBF only continue a character, so
    // one found here gets 0 and is invalid. The length check on the next line must come before the
    // loop, which would otherwise read past the end of a cut-off sequence.
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    bool valid = n != 0 && i + n <= text.size();
    // The mask keeps the payload bits of the lead byte. U+202E is E2 80 AE: n is 3, the mask 0x7F
    // >> 3 is 0x0F and r starts as 2; the two following bytes then make it 0x80 and 0x202E.
    uint32_t r = valid ? b & (0x7F >> n) : 0;
    for (size_t k = 1; valid && k < n; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      r = (r << 6) | (c & 0x3F);
    }
    // Stepping a single byte lets the bytes after a broken lead be judged on their own. For E2 1B
    // 5B this reports byte 0 and then the ESC at byte 1, which a jump of three would pass over.
    if (!valid) {
      note(i, "byte that is not UTF-8");
      ++i;
      continue;
    }
    // This catches C1 controls in their two-byte form: C2 9B decodes to 0x9B. A lone 9B has
    // already been reported above as not UTF-8.
    if (r >= 0x80 && r <= 0x9F) note(i, "C1 control");
    if ((r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) note(i, "bidi control");
    i += n;
  }
  return found;
}

// The JSON values of a command's output: one compact value per line, or one indented document.
std::vector<json> jsonValues(const std::string& out) {
  // The whole text is tried first, since an indented document would fail if read line by line.
  // Parsing with exceptions off gives a discarded value on failure, and two values on two lines
  // fail as a whole because text follows the first.
  if (auto whole = json::parse(out, nullptr, false); !whole.is_discarded()) return {whole};
  std::vector<json> values;
  size_t start = 0;
  // A line counts once its newline is found, so empty output yields an empty vector.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto v = json::parse(out.substr(start, nl - start), nullptr, false);
    // A line that does not parse fails the test but is still added as a discarded value, so the
    // caller goes on and can report its other mismatches too.
    EXPECT_FALSE(v.is_discarded()) << out.substr(start, nl - start);
    values.push_back(std::move(v));
  }
  return values;
}

// Appends the strings found at any depth to out, in iteration order. Iterating over a JSON object
// visits its values, so member names are not collected; numbers, booleans and nulls are skipped.
void collectStrings(const json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_structured()) {
    for (const json& child : v) collectStrings(child, out);
  }
}

// Runs the server on the scenario and keeps a parsed copy of it, so that tests can take the exact
// expected values from the same data the server was given.
class TerminalSafeTest : public ServerTest {
 protected:
  // start takes its argument by value, which leaves scenario_ whole for sc. If start fails an
  // assertion, GoogleTest skips the test body, so no test runs against a server that did not come
  // up.
  void SetUp() override {
    scenario_ = hostileScenario();
    start(scenario_);
  }
  // A text of the scenario, as the server holds it.
  std::string sc(const json::json_pointer& at) const { return scenario_.at(at).get<std::string>(); }

  json scenario_;
};

// Runs the same command twice, as a table and in the default JSON. The table is checked for
// forbidden bytes, for the visible spelling of chosen texts and for its number of lines; the JSON
// is checked for the raw texts.
TEST_F(TerminalSafeTest, TablesShowServerTextVisiblyAndJSONKeepsItExactly) {
  using P = json::json_pointer;
  // The lookup throws when a path is missing or is not a string, so a scenario entry that moves
  // out of place shows up here and not as a puzzling mismatch later.
  const std::string title = sc(P("/repos/0/issues/0/title"));
  const std::string body = sc(P("/repos/0/issues/0/body"));
  const std::string author = sc(P("/repos/0/issues/0/user"));
  const std::string label = sc(P("/repos/0/labels/0/name"));
  const std::string labelDesc = sc(P("/repos/0/labels/0/description"));
  const std::string milestone = sc(P("/repos/0/milestones/0/title"));
  const std::string milestoneDesc = sc(P("/repos/0/milestones/0/description"));
  const std::string comment = sc(P("/repos/0/issues/0/comments/0/body"));
  const std::string commenter = sc(P("/repos/0/issues/0/comments/0/user"));
  const std::string pullTitle = sc(P("/repos/0/pulls/0/title"));
  const std::string pullAuthor = sc(P("/repos/0/pulls/0/user"));
  const std::string pullHead = sc(P("/repos/0/pulls/0/head/ref"));
  const std::string pullComment = sc(P("/repos/0/pulls/0/comments/0/body"));
  const std::string tag = sc(P("/repos/0/releases/0/tag_name"));
  const std::string release = sc(P("/repos/0/releases/0/name"));
  const std::string org = sc(P("/orgs/1/name"));
  // The scenario holds owner and name apart; the outputs join them, so the expected value is built
  // the same way.
  const std::string libRepo = org + "/lib";
  const std::string libTitle = sc(P("/repos/1/issues/0/title"));
  const std::string libMilestone = sc(P("/repos/1/milestones/0/title"));

  struct Case {
    // Holds the command without an output option, because the loop below runs it both with and
    // without one.
    std::vector<std::string> args;
    std::vector<std::string> shown;   // what the table must show, as it is shown
    std::vector<std::string> values;  // scenario texts the JSON must carry unchanged
  };
  const Case cases[] = {
      {{"issues", "list", "--repo", "acme/app"},
       {R"(標題 \x1b]0;pwned\x07 \x1b[31m紅\x1b[0m)", R"(ev\x1b]0;owned\x07il)"},
       {title, author}},
      {{"issues", "view", "1", "--repo", "acme/app", "--comments"},
       {R"(body\nline2\x1b[2K\r\tend)", R"(bug\x1b[5m)", R"(line\nbreak-member)",
        R"(comment\u0085next\u202e)"},
       {title, body, author, label, comment, commenter}},
      {{"pulls", "list", "--repo", "acme/app"},
       {R"(pull \x1b]8;;http://evil\x07link\x1b]8;;\x07)", R"(c1\u009b2Jx)", R"(feat\u202etxt)"},
       {pullTitle, pullAuthor, pullHead}},
      {{"pulls", "view", "2", "--repo", "acme/app", "--comments"},
       {R"(feat\u202etxt)", R"(rtl\u202eresu)", R"(\u009b31mred)"},
       {pullTitle, pullAuthor, pullHead, pullComment}},
      {{"labels", "list", "--repo", "acme/app"},
       {R"(bug\x1b[5m)", R"(desc\r\x08\x7f 說明)"},
       {label, labelDesc}},
      {{"milestones", "list", "--repo", "acme/app"},
       {R"(v1\u202e1v)", R"(\x1b]52;c;cHduZWQ=\x07)"},
       {milestone, milestoneDesc}},
      {{"milestones"}, {R"(v1\u202e1v)", R"(m\x1b[1mbold)"}, {milestone, libMilestone}},
      {{"releases", "list", "--repo", "acme/app"},
       {R"(v1\x1b[8m)", R"(rel\u009b2J\u2066x\u2069)"},
       {tag, release}},
      {{"repos", "list"}, {R"(tools\x1b[2J\u202e/lib)"}, {libRepo}},
      {{"orgs"}, {R"(tools\x1b[2J\u202e)"}, {org}},
      {{"mine"},
       {R"(lib\u2067issue\u2069 \x08\x08\x08fake)", R"(tools\x1b[2J\u202e/lib)"},
       {libTitle, libRepo}},
      {{"next"}, {R"(pull \x1b]8;;http://evil\x07link\x1b]8;;\x07)"}, {pullTitle}},
      {{"pulls"}, {R"(pull \x1b]8;;http://evil\x07link\x1b]8;;\x07)"}, {pullTitle}},
      {{"stalled"},
       {R"(標題 \x1b]0;pwned\x07 \x1b[31m紅\x1b[0m)", R"(line\nbreak-member)",
        R"(lib\u2067issue\u2069 \x08\x08\x08fake)", R"(rtl\u202eresu)"},
       {title, commenter, libTitle, libRepo}},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    SCOPED_TRACE(words);

    // The output option is a global one and goes ahead of the command words.
    std::vector<std::string> tableArgs = {"--output", "table"};
    tableArgs.insert(tableArgs.end(), c.args.begin(), c.args.end());
    // The scenario knows the token t-me; the helper's default, t-boss, belongs to other scenarios.
    RunResult table = kivo(tableArgs, "t-me");
    RunResult plain = kivo(c.args, "t-me");
    // These two are fatal because the output of a failed run would only add misleading failures
    // below.
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(unsafeIn(table.out), std::vector<std::string>{}) << table.out;
    EXPECT_EQ(unsafeIn(table.err), std::vector<std::string>{}) << table.err;
    for (const std::string& s : c.shown) EXPECT_NE(table.out.find(s), std::string::npos) << s;

    // Each printed value is a header line, a rule line and one line per row: no text of the
    // server adds a line of its own.
    std::vector<json> values = jsonValues(plain.out);
    size_t lines = 0;
    // An array of three rows counts 2 + 3 = 5 lines, an empty array 2, and a single object 2 + 1 =
    // 3. One raw line break inside a cell would make the table longer than this sum.
    for (const json& v : values) lines += 2 + (v.is_array() ? v.size() : 1);
    // std::count returns a signed number, so the unsigned sum is cast to compare like with like.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), static_cast<long>(lines))
        << table.out;

    std::vector<std::string> strings;
    for (const json& v : values) collectStrings(v, strings);
    // The match is on whole strings, not on parts, so a value that was cut, escaped twice or
    // joined to other text does not count. In the failure message dump() writes ESC and its kind
    // as escapes, which keeps the wanted value readable.
    for (const std::string& want : c.values) {
      EXPECT_NE(std::find(strings.begin(), strings.end(), want), strings.end())
          << json(want).dump() << " not in " << plain.out;
    }
  }
}

// Compares complete outputs, so the member names, their order and the closing newline are fixed
// along with the escaping.
TEST_F(TerminalSafeTest, JSONKeepsItsOwnEscapingAndLeavesOtherCharactersRaw) {
  // C0 controls as JSON escapes; DEL, C1 and bidi characters raw, as programs always read them.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"labels", "list", "--repo", "acme/app"},
       "[{\"name\":\"bug\\u001b[5m\",\"color\":\"ee0701\",\"description\":\"desc\\r\\b\x7f "
       "說明\"}]\n"},
      {{"milestones", "list", "--repo", "acme/app"},
       "[{\"title\":\"v1\u202e1v\",\"state\":\"open\",\"description\":\"\\u001b]52;c;cHduZWQ="
       "\\u0007\","
       "\"due_on\":\"2024-02-01T00:00:00Z\"}]\n"},
      {{"releases", "list", "--repo", "acme/app"},
       "[{\"tag_name\":\"v1\\u001b[8m\",\"name\":\"rel\u009b2J\u2066x\u2069\",\"draft\":false,"
       "\"prerelease\":false,\"published_at\":\"2024-01-02T03:04:05Z\"}]\n"},
  };
  for (const Case& c : cases) {
    RunResult r = kivo(c.args, "t-me");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The two Agents teams list 5 + 2 = 7 names with me in both, so six lines are expected: duplicates
// merged and the names sorted. The command prints plain lines without being asked for a table, so
// the names must be made visible in its default output.
TEST_F(TerminalSafeTest, MemberLinesShowNamesVisiblyOneLineEach) {
  RunResult r = kivo({"members"}, "t-me");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "c1\\u009b2Jx\n"
            "ev\\x1b]0;owned\\x07il\n"
            "line\\nbreak-member\n"
            "me\n"
            "rtl\\u202eresu\n"
            "t\\u202eool-agent\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(TerminalSafeTest, CheckoutErrorsShowTheServersHeadVisibly) {
  TempDir tmp;
  const std::string dir = tmp.file("new");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The cases stop at successive points: no --dir for a head in another repository (status 2),
  // then an empty clone address, then git itself refusing to clone (both status 1). In the last,
  // git's own message is expected ahead of kivo's, so that case depends on git's wording too.
  const Case cases[] = {
      {{"pulls", "checkout", "3", "--repo", "acme/app"},
       2,
       "kivo pulls: pulls checkout：跨倉庫 head（fork\\x1b]0;x\\x07/app）需要 --dir <目錄>\n"},
      {{"pulls", "checkout", "4", "--repo", "acme/app", "--dir", dir},
       1,
       "kivo pulls: PR #4 的 head 倉庫 fork\\u2067two/app 未提供 clone 網址\n"},
      // git refuses the transport without naming the address; kivo names it.
      {{"pulls", "checkout", "3", "--repo", "acme/app", "--dir", dir},
       1,
       "fatal: transport 'ext' not allowed\n"
       "kivo pulls: git clone ext::sh -c \\x1b]0;x\\x07\\u202e\\u009b 失敗：exit status 128\n"},
  };
  for (const Case& c : cases) {
    // args[2] is the pull request number, so a new case needs at least three words.
    SCOPED_TRACE(c.args[2]);
    RunResult r = kivo(c.args, "t-me");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(unsafeIn(r.err), std::vector<std::string>{});
  }
}

// Needs no server: the commands work on a login file, which is written afresh for each test and
// passed with --config.
class TerminalSafeLoginTest : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a test starts kivo.
  void SetUp() override { std::ofstream(config_, std::ios::binary) << kLoginFile; }
  RunResult kivo(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.begin(), {"--config", config_});
    return runKivo(args, {}, stdinText);
  }

  // dir_ must stay declared before config_: members are initialised in declaration order, and
  // config_ calls dir_.file().
  TempDir dir_;
  std::string config_ = dir_.file("config.yml");
};

TEST_F(TerminalSafeLoginTest, LoginListShowsNamesVisiblyAndJSONKeepsThem) {
  RunResult table = kivo({"--output", "table", "login", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Widths follow the visible spelling, not the raw bytes: the first name takes 4 + 4 + 3 + 5 + 4
  // = 20 columns, with \x1b and \x07 as four each. The last column is padded as well, hence the
  // spaces after true and false. The second login has no default key in the file and reads as
  // false.
  EXPECT_EQ(
      table.out,
      "name                  url                                  user               default\n"
      "────────────────────  ───────────────────────────────────  ─────────────────  ───────\n"
      "work\\x1b]0;owned\\x07  https://gitea.example/\\u202eexe.moc  ann\\nfake          true   \n"
      "c1\\u009b2J            http://h\\x7f/                        bidi\\u2066x\\u2069  false  "
      "\n");
  EXPECT_EQ(unsafeIn(table.out), std::vector<std::string>{});
  EXPECT_EQ(table.err, "");

  // JSON as programs read it: the values exactly (DEL raw, as Go writes it).
  RunResult plain = kivo({"login", "list"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(
      plain.out,
      "[{\"name\":\"work\\u001b]0;owned\\u0007\",\"url\":\"https://gitea.example/\u202eexe.moc\","
      "\"user\":\"ann\\nfake\",\"default\":true},"
      "{\"name\":\"c1\u009b2J\",\"url\":\"http://h\x7f/\",\"user\":\"bidi\u2066x\u2069\","
      "\"default\":false}]\n");
}

// The argument carries the real ESC and BEL bytes, since a login is looked up by its exact name
// and not by the visible spelling. Answering n is a normal outcome: status 0 and a word on
// standard output, while the prompt goes to standard error.
TEST_F(TerminalSafeLoginTest, RemovalPromptShowsTheFilesTextVisibly) {
  RunResult r = kivo({"login", "remove", "work\x1b]0;owned\x07"}, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cancelled\n");
  // The name stands in quotes and there BEL appears as \a, where the table writes \x07; the
  // address and user are unquoted and follow the table's spelling. No newline follows the prompt,
  // as the answer is read from standard input.
  EXPECT_EQ(r.err,
            "remove login \"work\\x1b]0;owned\\a\" (url https://gitea.example/\\u202eexe.moc, user "
            "ann\\nfake)? [y/N] ");
}

}  // namespace
}  // namespace kivo::e2e
