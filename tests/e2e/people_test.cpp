// What a person at a terminal meets, while programs reading the same commands see what they saw:
// tables whose columns line up in the columns a terminal shows (Chinese, emoji and combining
// marks among the cells) and fit its width, through a pipe never cut; the server's reason for a
// refusal and the no-token hint on a terminal, the request lines of KIVO_DEBUG anywhere, and
// nothing of either otherwise.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/server_fixture.hpp"

namespace kivo::e2e {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string kLongTitle =
    "登入頁在窄螢幕上跑版，按鈕與輸入框重疊 and the error text overflows its box";

json peopleScenario() {
  const std::string t0 = "2024-03-01T10:00:00Z";
  return {{"users", {{{"login", "me"}, {"token", "t-me"}}, {{"login", "ann"}, {"token", "t-ann"}}}},
          {"orgs", {{{"name", "acme"}, {"members", {"me", "ann"}}}}},
          {"repos",
           {{{"owner", "acme"},
             {"name", "app"},
             {"updated_at", t0},
             {"branches", {"main", "topic"}},
             {"issues",
              {{{"number", 1}, {"title", "修正登入頁"}, {"user", "ann"}, {"updated_at", t0}},
               {{"number", 2},
                {"title", "Emoji 🎉 release 🚀"},
                {"user", "me"},
                {"assignees", {"ann", "me"}},
                {"updated_at", t0}},
               {{"number", 3},
                {"title", "Cafe\u0301 menu nai\u0308ve"},
                {"user", "ann"},
                {"updated_at", t0}},
               {{"number", 12}, {"title", kLongTitle}, {"user", "me"}, {"updated_at", t0}}}},
             {"pulls",
              {{{"number", 20},
                {"title", "my change"},
                {"user", "me"},
                {"head", {{"ref", "topic"}}},
                {"updated_at", t0}}}}}}}};
}

// The columns a terminal gives the text, by the C library's wcwidth (UTF-8).
size_t columnsOf(const std::string& text) {
  static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  EXPECT_TRUE(utf8);
  std::mbstate_t state{};
  size_t width = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    wchar_t c = 0;
    size_t n = std::mbrtowc(&c, p, static_cast<size_t>(end - p), &state);
    if (n == 0 || n > static_cast<size_t>(end - p)) return 0;
    int w = ::wcwidth(c);
    width += w > 0 ? static_cast<size_t>(w) : 0;
    p += n;
  }
  return width;
}

Lines linesOf(const std::string& text) {
  Lines out;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// The terminal column each of `cells` starts at in `line`, found in order.
std::vector<size_t> startColumns(const std::string& line, const Lines& cells) {
  std::vector<size_t> out;
  size_t from = 0;
  for (const std::string& cell : cells) {
    size_t at = line.find(cell, from);
    if (at == std::string::npos) return {};
    out.push_back(columnsOf(line.substr(0, at)));
    from = at + cell.size();
  }
  return out;
}

class PeopleTest : public ServerTest {
 protected:
  void SetUp() override { start(peopleScenario()); }
  std::vector<std::string> withURL(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--url", server_->url()});
    return args;
  }
};

// Every row's cells start at the columns of their headers, whatever the characters before them.
TEST_F(PeopleTest, TableColumnsLineUpInTerminalColumns) {
  RunResult r = kivo({"--output", "table", "issues", "list", "--repo", "acme/app"}, "t-me");
  ASSERT_EQ(r.status, 0) << r.err;
  Lines lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  const std::vector<size_t> header =
      startColumns(lines[0], {"number", "title", "state", "author", "assignees", "updated_at"});
  ASSERT_EQ(header.size(), 6u) << lines[0];
  const std::vector<Lines> rows = {
      {"12", kLongTitle, "open", "me", "", "2024-03-01T10:00:00Z"},
      {"3", "Cafe\u0301 menu nai\u0308ve", "open", "ann", "", "2024-03-01T10:00:00Z"},
      {"2", "Emoji 🎉 release 🚀", "open", "me", "ann,me", "2024-03-01T10:00:00Z"},
      {"1", "修正登入頁", "open", "ann", "", "2024-03-01T10:00:00Z"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<size_t> at = startColumns(lines[i + 2], rows[i]);
    // An empty cell is found where the search stands; its start is not the point.
    if (rows[i][4].empty()) at[4] = header[4];
    EXPECT_EQ(at, header) << lines[i + 2];
  }
  for (const std::string& line : lines) EXPECT_EQ(columnsOf(line), columnsOf(lines[0])) << line;
}

// On a terminal narrower than the table the titles are cut with "…" so that every line fits;
// COLUMNS, when set, is the width. Into a pipe nothing is cut, COLUMNS or not, and JSON is the
// same bytes on a terminal as in a pipe.
TEST_F(PeopleTest, TableFitsTheTerminalAndIsWholeInAPipe) {
  const auto args = withURL({"--output", "table", "issues", "list", "--repo", "acme/app"});
  const std::map<std::string, std::string> token = {{"KIVO_TOKEN", "t-me"}};
  RunResult piped = runKivo(args, {{"KIVO_TOKEN", "t-me"}, {"COLUMNS", "40"}});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find(kLongTitle), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("…"), std::string::npos) << piped.out;
  const size_t whole = columnsOf(linesOf(piped.out)[0]);
  ASSERT_GT(whole, 100u);

  TerminalRun wide = runKivoOnTerminal(args, token, {.columns = 200});
  EXPECT_EQ(wide.status, 0);
  EXPECT_EQ(wide.text, piped.out);

  struct Case {
    int columns;
    std::map<std::string, std::string> env;
    size_t fit;
  };
  const Case cases[] = {{80, token, 80}, {200, {{"KIVO_TOKEN", "t-me"}, {"COLUMNS", "70"}}, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, fit " + std::to_string(c.fit));
    TerminalRun tty = runKivoOnTerminal(args, c.env, {.columns = c.columns});
    EXPECT_EQ(tty.status, 0);
    Lines lines = linesOf(tty.text);
    ASSERT_EQ(lines.size(), 6u) << tty.text;
    for (const std::string& line : lines) {
      EXPECT_EQ(columnsOf(line), c.fit) << line;
    }
    // Only the long title is cut, at its start; numbers, names and stamps stay whole.
    const std::string prefix = "12      ";
    size_t cut = lines[2].find("…");
    ASSERT_NE(cut, std::string::npos) << lines[2];
    ASSERT_TRUE(lines[2].starts_with(prefix)) << lines[2];
    const std::string kept = lines[2].substr(prefix.size(), cut - prefix.size());
    EXPECT_TRUE(kLongTitle.starts_with(kept) && columnsOf(kept) > 10) << lines[2];
    EXPECT_NE(lines[2].find("  open   me  "), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[2].ends_with("  2024-03-01T10:00:00Z")) << lines[2];
    EXPECT_NE(lines[5].find("修正登入頁"), std::string::npos) << lines[5];
  }

  const auto json = withURL({"issues", "list", "--repo", "acme/app"});
  RunResult pipedJSON = runKivo(json, token);
  ASSERT_EQ(pipedJSON.status, 0);
  TerminalRun narrowJSON = runKivoOnTerminal(json, token, {.columns = 40});
  EXPECT_EQ(narrowJSON.text, pipedJSON.out);
}

// The lines KIVO_DEBUG wrote before the last line of standard error (the command's message):
// each "kivo debug: METHOD /path[?query] STATUS N bytes M ms[: message]".
Lines debugLines(const std::string& err) {
  Lines out;
  for (const std::string& line : linesOf(err)) {
    if (line.starts_with("kivo debug: ")) out.push_back(line);
  }
  return out;
}

// "METHOD /path[?query] STATUS" of a debug line, and its server message (after " ms: ").
std::string requestOf(const std::string& line) {
  std::string rest = line.substr(std::string("kivo debug: ").size());
  size_t bytes = rest.find(" bytes ");
  if (bytes == std::string::npos) return "(not a request line) " + line;
  return rest.substr(0, rest.rfind(' ', bytes - 1));
}
std::string messageOf(const std::string& line) {
  size_t at = line.find(" ms: ");
  return at == std::string::npos ? "" : line.substr(at + 5);
}

// A refusal's reason from the server follows the message on a terminal; through a pipe the
// message alone, byte for byte. Under KIVO_DEBUG every request has its line, the refused one
// with the server's message, terminal or not, and the message still ends standard error.
TEST_F(PeopleTest, TheServersReasonOnATerminalAndUnderDebugOnly) {
  const auto args = withURL({"pulls", "approve", "20", "--repo", "acme/app", "--yes"});
  const std::string message = "approve your own pull is not allowed";
  RunResult piped = runKivo(args, {{"KIVO_TOKEN", "t-me"}});
  ASSERT_EQ(piped.status, 3);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err,
            "kivo pulls: gitea: POST /api/v1/repos/acme/app/pulls/20/reviews: HTTP 422\n");
  RunResult off = runKivo(args, {{"KIVO_TOKEN", "t-me"}, {"KIVO_DEBUG", "0"}});
  EXPECT_EQ(off.err, piped.err);

  TerminalRun tty = runKivoOnTerminal(args, {{"KIVO_TOKEN", "t-me"}});
  EXPECT_EQ(tty.status, 3);
  EXPECT_EQ(tty.text, piped.err + "  伺服器訊息：" + message + "\n");

  server_->clearRequests();
  RunResult debug = runKivo(args, {{"KIVO_TOKEN", "t-me"}, {"KIVO_DEBUG", "1"}});
  EXPECT_EQ(debug.status, 3);
  EXPECT_EQ(debug.out, "");
  EXPECT_TRUE(debug.err.ends_with("\n" + piped.err)) << debug.err;
  Lines lines = debugLines(debug.err);
  std::vector<fakegitea::RecordedRequest> log = server_->requests();
  ASSERT_EQ(lines.size(), log.size()) << debug.err;
  ASSERT_EQ(linesOf(debug.err).size(), log.size() + 1) << debug.err;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_TRUE(requestOf(lines[i]).starts_with(requestLine(log[i]) + " ")) << lines[i];
    EXPECT_NE(lines[i].find(" bytes "), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].find(" ms") != std::string::npos) << lines[i];
  }
  EXPECT_EQ(requestOf(lines.back()), "POST /api/v1/repos/acme/app/pulls/20/reviews 422");
  EXPECT_EQ(messageOf(lines.back()), message);
}

// A token in the query of a path given to `api` is hidden in the debug line as well (runKivo
// fails the test on any output that holds the token).
TEST_F(PeopleTest, DebugLinesNeverShowTheToken) {
  RunResult r = runKivo(withURL({"api", "/user?access_token=t-me&x=1"}),
                        {{"KIVO_TOKEN", "t-me"}, {"KIVO_DEBUG", "1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  Lines lines = debugLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(requestOf(lines[0]), "GET /api/v1/user?access_token=xxxxx&x=1 200");
}

// The server's message as a person sees it: one line, controls escaped, at most 200 characters;
// an error body past what kivo reads of one (4096 bytes) shows none.
TEST_F(PeopleTest, TheServersMessageIsOneSafeShortLine) {
  const auto edit =
      withURL({"api", "--method", "PATCH", "--data", R"({"state":"x\u001b]0;t\u0007\nline2"})",
               "--yes", "/repos/acme/app/issues/1"});
  TerminalRun hostile = runKivoOnTerminal(edit, {{"KIVO_TOKEN", "t-me"}});
  EXPECT_EQ(hostile.status, 3);
  EXPECT_TRUE(
      hostile.text.ends_with("HTTP 412\n  伺服器訊息：unknown state: x\\x1b]0;t\\x07 line2\n"))
      << hostile.text;

  const auto whoami = withURL({"whoami"});
  for (int bytes : {1000, 5000}) {
    SCOPED_TRACE(bytes);
    server_->clearFaults();
    server_->addFault({.method = "GET",
                       .path = "/user",
                       .kind = fakegitea::FaultKind::Status,
                       .status = 500,
                       .bodyBytes = bytes});
    TerminalRun tty = runKivoOnTerminal(whoami, {{"KIVO_TOKEN", "t-me"}});
    EXPECT_EQ(tty.status, 3);
    Lines lines = linesOf(tty.text);
    ASSERT_FALSE(lines.empty()) << tty.text;
    EXPECT_EQ(lines[0], "kivo whoami: gitea: GET /api/v1/user: HTTP 500");
    if (bytes > 4096) {
      EXPECT_EQ(lines.size(), 1u) << tty.text;
      continue;
    }
    ASSERT_EQ(lines.size(), 2u) << tty.text;
    const std::string label = "  伺服器訊息：";
    ASSERT_TRUE(lines[1].starts_with(label + "injected fault: HTTP 500 xxx")) << lines[1];
    EXPECT_EQ(lines[1].size(), label.size() + 199 + std::string("…").size()) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("x…")) << lines[1];
  }
}

// A 401 to a request made without a token says, on a terminal, that none was found for the
// server and how to add one; with a token that is refused it does not.
TEST_F(PeopleTest, NoTokenHintOnATerminal) {
  const auto args = withURL({"whoami"});
  RunResult piped = runKivo(args);
  ASSERT_EQ(piped.status, 3);
  EXPECT_EQ(piped.err, "kivo whoami: gitea: GET /api/v1/user: HTTP 401\n");
  const std::string host = server_->url().substr(std::string("http://").size());
  TerminalRun tty = runKivoOnTerminal(args);
  EXPECT_EQ(tty.status, 3);
  EXPECT_EQ(tty.text, piped.err + "  伺服器訊息：token is required\n  找不到 " + host +
                          " 的 token：以 kivo login add 新增登入，或設定環境變數 KIVO_TOKEN\n");

  TerminalRun refused = runKivoOnTerminal(args, {{"KIVO_TOKEN", "t-nobody"}});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.text, piped.err + "  伺服器訊息：user does not exist [uid: 0, name: ]\n");
}

}  // namespace
}  // namespace kivo::e2e
