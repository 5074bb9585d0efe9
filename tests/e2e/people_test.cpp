// What a person at a terminal meets, while programs reading the same commands see what they saw:
// tables whose columns line up in the columns a terminal shows (Chinese, emoji and combining
// marks among the cells) and fit its width, through a pipe never cut.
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
    args.insert(args.begin(), {"--url", server_->URL()});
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
  RunResult piped = RunKivo(args, {{"KIVO_TOKEN", "t-me"}, {"COLUMNS", "40"}});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find(kLongTitle), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("…"), std::string::npos) << piped.out;
  const size_t whole = columnsOf(linesOf(piped.out)[0]);
  ASSERT_GT(whole, 100u);

  TerminalRun wide = RunKivoOnTerminal(args, token, {.columns = 200});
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
    TerminalRun tty = RunKivoOnTerminal(args, c.env, {.columns = c.columns});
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
  RunResult pipedJSON = RunKivo(json, token);
  ASSERT_EQ(pipedJSON.status, 0);
  TerminalRun narrowJSON = RunKivoOnTerminal(json, token, {.columns = 40});
  EXPECT_EQ(narrowJSON.text, pipedJSON.out);
}

}  // namespace
}  // namespace kivo::e2e
