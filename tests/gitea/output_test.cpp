#include "gitea/output.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/text.hpp"

namespace kivo::gitea {
namespace {

std::string render(Format f, const std::vector<Field>& fields, const std::vector<Values>& rows) {
  StringWriter w;
  Printer p{f, &w};
  EXPECT_TRUE(p.printList(fields, rows));
  return w.str();
}

TEST(ParseFormat, AcceptsBothFormatsAndRejectsOthers) {
  EXPECT_EQ(*parseFormat(" TABLE "), kFormatTable);
  EXPECT_EQ(*parseFormat("json"), kFormatJson);
  EXPECT_EQ(*parseFormat(""), kFormatJson);
  auto bad = parseFormat("xml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid output format \"xml\" (want json or table)");
}

TEST(Printer, JSONListKeepsColumnOrderAndEscapesHTML) {
  auto fieldList = fields({"title", "number", "labels", "draft", "none", "score"});
  std::vector<Values> rows = {
      {std::string("a<b>&c"), int64_t{7}, std::vector<std::string>{"ui", "docs"}, true,
       std::monostate{}, 1.5},
      {std::string("x"), int64_t{-1}, std::vector<std::string>{}, false, std::monostate{}, 1e21},
  };
  EXPECT_EQ(render(kFormatJson, fieldList, rows),
            "[{\"title\":\"a\\u003cb\\u003e\\u0026c\",\"number\":7,\"labels\":[\"ui\",\"docs\"],"
            "\"draft\":true,\"none\":null,\"score\":1.5},"
            "{\"title\":\"x\",\"number\":-1,\"labels\":[],\"draft\":false,\"none\":null,"
            "\"score\":1e+21}]\n");
  EXPECT_EQ(render(kFormatJson, fieldList, {}), "[]\n");
  // A row of the wrong length is null.
  EXPECT_EQ(render(kFormatJson, fieldList, {{std::string("short")}}), "[null]\n");
}

TEST(Printer, TablePadsByDisplayWidthWithEveryColumnPadded) {
  std::vector<Field> fieldList = fields({"number", "標題", "labels"});
  fieldList[2].valueFmt = [](const Value& v) {
    std::string out;
    for (const auto& s : std::get<std::vector<std::string>>(v)) out += (out.empty() ? "" : ",") + s;
    return out;
  };
  std::vector<Values> rows = {
      {int64_t{7}, std::string("a<b"), std::vector<std::string>{"ui", "docs"}},
      {int64_t{12345}, std::string("中文字"), std::monostate{}},
  };
  EXPECT_EQ(render(kFormatTable, fieldList, rows),
            "number  標題    labels \n"
            "──────  ──────  ───────\n"
            "7       a<b     ui,docs\n"
            "12345   中文字         \n");
  EXPECT_EQ(render(kFormatTable, fields({"name"}), {}), "name\n────\n");
}

TEST(Printer, TableCellsShowControlsVisiblyAndJSONKeepsThem) {
  std::vector<Field> fieldList = fields({"title", "labels", "tags"});
  fieldList[1].valueFmt = [](const Value& v) {
    return join(std::get<std::vector<std::string>>(v), ",");
  };
  const std::string title = "a\x1b]0;x\x07\nb\u202e";
  std::vector<Values> rows = {
      {title, std::vector<std::string>{"\u009b2J", "ok"}, std::vector<std::string>{"\t", "中"}},
      {std::string("中文字"), std::vector<std::string>{}, std::monostate{}},
  };
  // Widths count the escapes as shown: a\x1b]0;x\x07\nb\u202e is 22 columns, [\t 中] 7.
  EXPECT_EQ(render(kFormatTable, fieldList, rows),
            "title                   labels       tags   \n"
            "──────────────────────  ───────────  ───────\n"
            "a\\x1b]0;x\\x07\\nb\\u202e  \\u009b2J,ok  [\\t 中]\n"
            "中文字" +
                std::string(38, ' ') + "\n");
  EXPECT_EQ(render(kFormatJson, fieldList, {rows[0]}),
            "[{\"title\":\"a\\u001b]0;x\\u0007\\nb\u202e\",\"labels\":[\"\u009b2J\",\"ok\"],"
            "\"tags\":[\"\\t\",\"中\"]}]\n");
}

// Wide characters and emoji take two columns, combining and zero-width characters none: every
// column starts at the same column of the terminal on every line.
TEST(Printer, TableColumnsLineUpWithWideCombiningAndEmojiCells) {
  std::vector<Values> rows = {
      {int64_t{1}, std::string("中文標題"), std::string("ann")},
      {int64_t{2}, std::string("emoji 😀 ok"), std::string("李小龍")},
      {int64_t{3}, std::string("cafe\u0301\u200b"), std::string("ｂｏｂ")},
  };
  EXPECT_EQ(render(kFormatTable, fields({"number", "title", "author"}), rows),
            "number  title        author\n"
            "──────  ───────────  ──────\n"
            "1       中文標題     ann   \n"
            "2       emoji 😀 ok  李小龍\n"
            "3       cafe\u0301\u200b         ｂｏｂ\n");
}

std::string renderIn(size_t width, Format f, const std::vector<Field>& fields,
                     const std::vector<Values>& rows) {
  StringWriter w;
  Printer p{f, &w, width};
  EXPECT_TRUE(p.printList(fields, rows));
  return w.str();
}

// On a terminal a table too wide for it cuts its free-text cells, the widest first, to fit; the
// other columns, the headers and JSON stay whole, and without a width nothing is cut.
TEST(Printer, TableFitsTheTerminalByCuttingFreeText) {
  auto fieldList = fields({"number", "title", "url"});
  std::vector<Values> rows = {
      {int64_t{7}, std::string("修正：登入頁在窄螢幕上跑版 and more words"),
       std::string("http://h/o/r/7")},
      {int64_t{12}, std::string("short"), std::string("http://h/o/r/12")},
  };
  const std::string whole = render(kFormatTable, fieldList, rows);
  EXPECT_EQ(renderIn(200, kFormatTable, fieldList, rows), whole);
  EXPECT_EQ(renderIn(40, kFormatTable, fieldList, rows),
            "number  title            url            \n"
            "──────  ───────────────  ───────────────\n"
            "7       修正：登入頁在…  http://h/o/r/7 \n"
            "12      short            http://h/o/r/12\n");
  EXPECT_EQ(renderIn(40, kFormatJson, fieldList, rows), render(kFormatJson, fieldList, rows));

  // Two free-text columns give up room from the wider one first; none goes below 12 columns,
  // even when the table then stays too wide.
  auto two = fields({"title", "state", "description"});
  std::vector<Values> milestone = {
      {std::string("v1.0 release"), std::string("open"), std::string(40, 'd')}};
  EXPECT_EQ(renderIn(40, kFormatTable, two, milestone),
            "title         state  description        \n"
            "────────────  ─────  ───────────────────\n"
            "v1.0 release  open   dddddddddddddddddd…\n");
  EXPECT_EQ(renderIn(10, kFormatTable, two, milestone),
            "title         state  description \n"
            "────────────  ─────  ────────────\n"
            "v1.0 release  open   ddddddddddd…\n");
}

TEST(Printer, DefaultTextForms) {
  // A null ValueFmt selects the built-in text form.
  EXPECT_EQ(formatValue(Field{"f", nullptr}, Value(std::vector<std::string>{"a", "b"})), "[a b]");
  EXPECT_EQ(formatValue(Field{"f", nullptr}, Value(1e6)), "1e+06");
  EXPECT_EQ(formatValue(Field{"f", nullptr}, Value(false)), "false");
  // An absent value never reaches the formatter.
  Field f{"f", [](const Value&) { return std::string("called"); }};
  EXPECT_EQ(formatValue(f, Value(std::monostate{})), "");
}

TEST(Printer, OneAndNullShapes) {
  StringWriter w;
  Printer json{kFormatJson, &w};
  ASSERT_TRUE(json.printOne(fields({"username"}), {std::string("ann")}));
  ASSERT_TRUE(json.printNull());
  EXPECT_EQ(w.str(), "{\"username\":\"ann\"}\nnull\n");
  StringWriter t;
  Printer table{kFormatTable, &t};
  ASSERT_TRUE(table.printNull());
  EXPECT_EQ(t.str(), "(none)\n");
}

TEST(Printer, WriteAndEncodingFailuresAreReturned) {
  FailingWriter w;
  Printer p{kFormatJson, &w};
  EXPECT_FALSE(p.printList(fields({"a"}), {{std::string("x")}}));
  StringWriter ok;
  Printer q{kFormatJson, &ok};
  EXPECT_FALSE(q.printOne(fields({"a"}), {std::numeric_limits<double>::infinity()}));
}

// Remembers every write separately.
class RecordingWriter final : public Writer {
 public:
  Status write(std::string_view data) override {
    writes.emplace_back(data);
    return {};
  }
  std::string all() const { return kivo::join(writes, ""); }
  std::vector<std::string> writes;
};

// A long list goes out in a few large writes that add up to the one line; a row that cannot be
// encoded ends it after the rows before it, wherever the write boundaries fall.
TEST(Printer, LongListsAreWrittenInChunksAndStopAtAnUnencodableRow) {
  auto fieldList = fields({"n", "title"});
  std::vector<Values> rows;
  std::string expected = "[";
  for (int64_t i = 0; i < 3000; ++i) {
    rows.push_back({i, std::string("title <") + std::to_string(i) + ">"});
    expected += (i ? "," : "") + *marshalRow(fieldList, rows.back());
  }
  RecordingWriter w;
  ASSERT_TRUE((Printer{kFormatJson, &w}.printList(fieldList, rows)));
  EXPECT_EQ(w.all(), expected + "]\n");
  EXPECT_GT(w.writes.size(), 1u);
  EXPECT_LT(w.writes.size(), 10u);

  for (size_t bad : {size_t{0}, size_t{1}, size_t{2999}}) {
    auto broken = rows;
    broken[bad][0] = std::numeric_limits<double>::quiet_NaN();
    std::string before = "[";
    for (size_t i = 0; i < bad; ++i) before += (i ? "," : "") + *marshalRow(fieldList, rows[i]);
    RecordingWriter partial;
    EXPECT_FALSE((Printer{kFormatJson, &partial}.printList(fieldList, broken))) << bad;
    EXPECT_EQ(partial.all(), before) << bad;
  }
}

}  // namespace
}  // namespace kivo::gitea
