#include "base/json_read.hpp"

#include <gtest/gtest.h>

namespace rec {

struct User {
  std::string Login;
  std::string UserName;
};
const kivo::json::FieldTable<User>& jsonFields(const User*) {
  static const kivo::json::FieldTable<User> t = {kivo::json::bind<&User::Login>("login"),
                                                 kivo::json::bind<&User::UserName>("username")};
  return t;
}

struct Marker {};
const kivo::json::FieldTable<Marker>& jsonFields(const Marker*) {
  static const kivo::json::FieldTable<Marker> t;
  return t;
}

struct Item {
  int64_t Number = 0;
  int64_t ID = 0;
  std::string Title;
  bool Done = false;
  std::optional<User> Owner;
  std::vector<User> People;
  std::optional<Marker> Pull;
  std::optional<bool> Flag;
  std::string Raw;
};
const kivo::json::FieldTable<Item>& jsonFields(const Item*) {
  using kivo::json::bind;
  static const kivo::json::FieldTable<Item> t = {
      bind<&Item::Number>("number"), bind<&Item::ID>("ID"),       bind<&Item::Title>("title"),
      bind<&Item::Done>("done"),     bind<&Item::Owner>("owner"), bind<&Item::People>("people"),
      bind<&Item::Pull>("pull"),     bind<&Item::Flag>("flag")};
  return t;
}
void jsonRaw(Item& item, std::string_view raw) { item.Raw = std::string(raw); }

// Two fields whose keys differ only in case.
struct Twin {
  std::string Lower;
  std::string Upper;
};
const kivo::json::FieldTable<Twin>& jsonFields(const Twin*) {
  static const kivo::json::FieldTable<Twin> t = {kivo::json::bind<&Twin::Lower>("name"),
                                                 kivo::json::bind<&Twin::Upper>("NAME")};
  return t;
}

}  // namespace rec

namespace kivo::json {
namespace {

TEST(JSONRead, BindsKeysCaseInsensitivelyPreferringExactMatches) {
  rec::Item item;
  ASSERT_TRUE(
      Decode(R"({"NUMBER":3,"id":9,"Title":"x","unknown":{"deep":[1,2]},"done":true})", item));
  EXPECT_EQ(item.Number, 3);
  EXPECT_EQ(item.ID, 9);  // "id" matches the field keyed "ID"
  EXPECT_EQ(item.Title, "x");
  EXPECT_TRUE(item.Done);

  rec::User u;
  ASSERT_TRUE(Decode(R"({"Login":"a","login":"b"})", u));
  EXPECT_EQ(u.Login, "b");  // the later member wins, as in Go

  rec::Twin exact;
  ASSERT_TRUE(Decode(R"({"NAME":"u"})", exact));
  EXPECT_EQ(exact.Upper, "u");  // the exact key beats an earlier case-insensitive match
  EXPECT_EQ(exact.Lower, "");
  rec::Twin folded;
  ASSERT_TRUE(Decode(R"({"Name":"x","nAME":"y"})", folded));
  EXPECT_EQ(folded.Lower, "y");  // no exact match: the first field in table order
  EXPECT_EQ(folded.Upper, "");
}

TEST(JSONRead, NullAndMissingLeaveFieldsEmpty) {
  rec::Item item;
  ASSERT_TRUE(
      Decode(R"({"number":null,"owner":null,"people":null,"pull":null,"flag":null})", item));
  EXPECT_EQ(item.Number, 0);
  EXPECT_FALSE(item.Owner.has_value());
  EXPECT_TRUE(item.People.empty());
  EXPECT_FALSE(item.Pull.has_value());
  EXPECT_FALSE(item.Flag.has_value());

  ASSERT_TRUE(Decode(R"({"owner":{"login":"ann"},"pull":{"merged":false},"flag":false,
                         "people":[{"username":"u"},null]})",
                     item));
  ASSERT_TRUE(item.Owner.has_value());
  EXPECT_EQ(item.Owner->Login, "ann");
  EXPECT_TRUE(item.Pull.has_value());
  ASSERT_TRUE(item.Flag.has_value());
  EXPECT_FALSE(*item.Flag);
  ASSERT_EQ(item.People.size(), 2u);
  EXPECT_EQ(item.People[0].UserName, "u");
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
    auto s = Decode(c.text, item);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().Message(), c.message) << c.text;
  }
}

TEST(JSONRead, MalformedTextIsRejectedEvenInIgnoredMembers) {
  for (const char* text : {R"({"number":1,"x":tru})", R"({"number":1)", "", "[1,]", "{} {}"}) {
    rec::Item item;
    EXPECT_FALSE(Decode(text, item)) << text;
  }
}

TEST(JSONRead, RecordsReceiveTheirByteExactText) {
  std::vector<rec::Item> items;
  std::string text = " [ {\"number\":1, \"title\":\"a,]}\"} ,\n{\"number\" : 2}, null ] ";
  ASSERT_TRUE(Decode(text, items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Raw, "{\"number\":1, \"title\":\"a,]}\"}");
  EXPECT_EQ(items[1].Raw, "{\"number\" : 2}");

  rec::Item one;
  ASSERT_TRUE(Decode("\n{\"number\":5}\n", one));
  EXPECT_EQ(one.Raw, "{\"number\":5}");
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
    auto doc = Parse(c.text);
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
  ASSERT_TRUE(DecodeBuffer(buffer, users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].Login, "b");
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
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(ArrayLength(*doc), c.length) << c.text;
  }
  EXPECT_FALSE(Parse("[1, nul]"));
}

// A document stays whole while others are parsed (the pages of a listing are bound after the
// next one is read), and its raw element texts still come from its own text.
TEST(JSONRead, ADocumentOutlivesTheParsesAfterIt) {
  std::string first = R"([{"number":1,"title":"one"}, {"number":2,"owner":{"login":"ann"}}])";
  auto a = Parse(first);
  ASSERT_TRUE(a);
  std::vector<std::optional<Document>> later;
  for (int i = 0; i < 6; ++i) {  // more than the parsers kept for reuse
    auto d = Parse(R"([{"number":)" + std::to_string(10 + i) + R"(,"title":"other","people":[]}])");
    ASSERT_TRUE(d);
    later.emplace_back(std::move(*d));
    if (i % 2) later[i - 1].reset();  // parsers go back and are lent again
  }
  std::vector<rec::Item> items;
  ASSERT_TRUE(DecodeDocument(*a, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Title, "one");
  EXPECT_EQ(items[0].Raw, R"({"number":1,"title":"one"})");
  EXPECT_EQ(items[1].Number, 2);
  ASSERT_TRUE(items[1].Owner);
  EXPECT_EQ(items[1].Owner->Login, "ann");
  EXPECT_EQ(items[1].Raw, R"({"number":2,"owner":{"login":"ann"}})");
}

}  // namespace
}  // namespace kivo::json
