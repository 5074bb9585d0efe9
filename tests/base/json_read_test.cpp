#include "base/json_read.hpp"

#include <gtest/gtest.h>

namespace rec {

struct User {
  std::string login;
  std::string userName;
};
const kivo::json::FieldTable<User>& jsonFields(const User*) {
  static const kivo::json::FieldTable<User> t = {kivo::json::bind<&User::login>("login"),
                                                 kivo::json::bind<&User::userName>("username")};
  return t;
}

struct Marker {};
const kivo::json::FieldTable<Marker>& jsonFields(const Marker*) {
  static const kivo::json::FieldTable<Marker> t;
  return t;
}

struct Item {
  int64_t number = 0;
  int64_t id = 0;
  std::string title;
  bool done = false;
  std::optional<User> owner;
  std::vector<User> people;
  std::optional<Marker> pull;
  std::optional<bool> flag;
  std::string raw;
};
const kivo::json::FieldTable<Item>& jsonFields(const Item*) {
  using kivo::json::bind;
  static const kivo::json::FieldTable<Item> t = {
      bind<&Item::number>("number"), bind<&Item::id>("ID"),       bind<&Item::title>("title"),
      bind<&Item::done>("done"),     bind<&Item::owner>("owner"), bind<&Item::people>("people"),
      bind<&Item::pull>("pull"),     bind<&Item::flag>("flag")};
  return t;
}
void jsonRaw(Item& item, std::string_view raw) { item.raw = std::string(raw); }

// Two fields whose keys differ only in case.
struct Twin {
  std::string lower;
  std::string upper;
};
const kivo::json::FieldTable<Twin>& jsonFields(const Twin*) {
  static const kivo::json::FieldTable<Twin> t = {kivo::json::bind<&Twin::lower>("name"),
                                                 kivo::json::bind<&Twin::upper>("NAME")};
  return t;
}

}  // namespace rec

namespace kivo::json {
namespace {

TEST(JSONRead, BindsKeysCaseInsensitivelyPreferringExactMatches) {
  rec::Item item;
  ASSERT_TRUE(
      decode(R"({"NUMBER":3,"id":9,"Title":"x","unknown":{"deep":[1,2]},"done":true})", item));
  EXPECT_EQ(item.number, 3);
  EXPECT_EQ(item.id, 9);  // "id" matches the field keyed "ID"
  EXPECT_EQ(item.title, "x");
  EXPECT_TRUE(item.done);

  rec::User u;
  ASSERT_TRUE(decode(R"({"Login":"a","login":"b"})", u));
  EXPECT_EQ(u.login, "b");  // the later member wins, as in Go

  rec::Twin exact;
  ASSERT_TRUE(decode(R"({"NAME":"u"})", exact));
  EXPECT_EQ(exact.upper, "u");  // the exact key beats an earlier case-insensitive match
  EXPECT_EQ(exact.lower, "");
  rec::Twin folded;
  ASSERT_TRUE(decode(R"({"Name":"x","nAME":"y"})", folded));
  EXPECT_EQ(folded.lower, "y");  // no exact match: the first field in table order
  EXPECT_EQ(folded.upper, "");
}

TEST(JSONRead, NullAndMissingLeaveFieldsEmpty) {
  rec::Item item;
  ASSERT_TRUE(
      decode(R"({"number":null,"owner":null,"people":null,"pull":null,"flag":null})", item));
  EXPECT_EQ(item.number, 0);
  EXPECT_FALSE(item.owner.has_value());
  EXPECT_TRUE(item.people.empty());
  EXPECT_FALSE(item.pull.has_value());
  EXPECT_FALSE(item.flag.has_value());

  ASSERT_TRUE(decode(R"({"owner":{"login":"ann"},"pull":{"merged":false},"flag":false,
                         "people":[{"username":"u"},null]})",
                     item));
  ASSERT_TRUE(item.owner.has_value());
  EXPECT_EQ(item.owner->login, "ann");
  EXPECT_TRUE(item.pull.has_value());
  ASSERT_TRUE(item.flag.has_value());
  EXPECT_FALSE(*item.flag);
  ASSERT_EQ(item.people.size(), 2u);
  EXPECT_EQ(item.people[0].userName, "u");
}

TEST(JSONRead, WrongTypesFailTheWholeDocument) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"number":"7"})", "json: cannot unmarshal string into field number of type int64"},
      {R"({"number":1.5})", "json: cannot unmarshal number 1.5 into field number of type int64"},
      {R"({"number":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field number of type int64"},
      {R"({"title":5})", "json: cannot unmarshal number 5 into field title of type string"},
      {R"({"owner":[]})", "json: cannot unmarshal array into field owner of type object"},
      {R"({"people":{}})", "json: cannot unmarshal object into field people of type list"},
      {R"({"pull":"yes"})", "json: cannot unmarshal string into field pull of type object"},
      {R"([1])", "json: cannot unmarshal array into value of type object"},
  };
  for (const auto& c : cases) {
    rec::Item item;
    auto s = decode(c.text, item);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.message) << c.text;
  }
}

TEST(JSONRead, MalformedTextIsRejectedEvenInIgnoredMembers) {
  for (const char* text : {R"({"number":1,"x":tru})", R"({"number":1)", "", "[1,]", "{} {}"}) {
    rec::Item item;
    EXPECT_FALSE(decode(text, item)) << text;
  }
}

TEST(JSONRead, RecordsReceiveTheirByteExactText) {
  std::vector<rec::Item> items;
  std::string text = " [ {\"number\":1, \"title\":\"a,]}\"} ,\n{\"number\" : 2}, null ] ";
  ASSERT_TRUE(decode(text, items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].raw, "{\"number\":1, \"title\":\"a,]}\"}");
  EXPECT_EQ(items[1].raw, "{\"number\" : 2}");

  rec::Item one;
  ASSERT_TRUE(decode("\n{\"number\":5}\n", one));
  EXPECT_EQ(one.raw, "{\"number\":5}");
}

// The element texts are cut from the parser's structural positions, or by walking the bytes
// when there are none; both must cut the same spans.
TEST(JSONRead, ElementSpansAgreeWithAndWithoutTheParsersPositions) {
  struct Case {
    std::string text;
    std::vector<std::string_view> spans;
  };
  const Case cases[] = {
      {R"([{"t":"a\"],"} , {"t":"\\"},{"t":"\\\"}"}])",
       {R"({"t":"a\"],"})", R"({"t":"\\"})", R"({"t":"\\\"}"})"}},
      {"[ 1 ,-2.5e3,true , null,\"x,y\",[[],[1]], {} ]",
       {"1", "-2.5e3", "true", "null", "\"x,y\"", "[[],[1]]", "{}"}},
      {"\n[\t{\"a\":[{\"b\":\"]}\"}]}\r\n]\n", {R"({"a":[{"b":"]}"}]})"}},
      {"[]", {}},
      {" {\"a\" : 1} ", {R"({"a" : 1})"}},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(detail::rawSpans(doc->text, doc->structurals), c.spans) << "parsed: " << c.text;
    std::vector<std::string> walked;
    for (auto s : detail::rawSpans(c.text, {})) walked.emplace_back(s);
    EXPECT_EQ(walked, std::vector<std::string>(c.spans.begin(), c.spans.end()))
        << "walked: " << c.text;
  }
}

TEST(JSONRead, PaddedBuffersDecodeInPlace) {
  std::string buffer = R"([{"login":"a"},{"login":"b"}])";
  buffer.reserve(buffer.size() + 128);
  std::vector<rec::User> users;
  ASSERT_TRUE(decodeBuffer(buffer, users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].login, "b");
}

// The length of a parsed list; a document without a list at its top has none.
TEST(JSONRead, ArrayLengthCountsTheTopLevelElements) {
  const struct {
    std::string text;
    std::optional<size_t> length;
  } cases[] = {
      {"[]", 0},
      {" [ 1 , [2, 3], {\"a\": [4, 5, 6]}, \"],[\" ] ", 4},
      {R"([{"number":1},{"number":2,"labels":[{"id":1},{"id":2}]}])", 2},
      {"{\"a\": [1, 2]}", std::nullopt},
      {"\"[1, 2]\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(arrayLength(*doc), c.length) << c.text;
  }
  EXPECT_FALSE(parse("[1, nul]"));
}

// A document stays whole while others are parsed (the pages of a listing are bound after the
// next one is read), and its raw element texts still come from its own text.
TEST(JSONRead, ADocumentOutlivesTheParsesAfterIt) {
  std::string first = R"([{"number":1,"title":"one"}, {"number":2,"owner":{"login":"ann"}}])";
  auto a = parse(first);
  ASSERT_TRUE(a);
  std::vector<std::optional<Document>> later;
  for (int i = 0; i < 6; ++i) {  // more than the parsers kept for reuse
    auto d = parse(R"([{"number":)" + std::to_string(10 + i) + R"(,"title":"other","people":[]}])");
    ASSERT_TRUE(d);
    later.emplace_back(std::move(*d));
    if (i % 2) later[i - 1].reset();  // parsers go back and are lent again
  }
  std::vector<rec::Item> items;
  ASSERT_TRUE(decodeDocument(*a, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "one");
  EXPECT_EQ(items[0].raw, R"({"number":1,"title":"one"})");
  EXPECT_EQ(items[1].number, 2);
  ASSERT_TRUE(items[1].owner);
  EXPECT_EQ(items[1].owner->login, "ann");
  EXPECT_EQ(items[1].raw, R"({"number":2,"owner":{"login":"ann"}})");
}

}  // namespace
}  // namespace kivo::json
