// Reading the server's JSON into plain records.
//
// One generic routine binds a JSON object to a record through the record's
// field table (key, member): the exact key wins, else an ASCII
// case-insensitive match; keys that name no field are ignored; a missing key
// or null leaves the member as it is (absent for optionals, cleared for
// lists); a value of the wrong JSON type fails the whole document. The text
// is validated completely before anything is bound.
//
// A record takes part by declaring, in its own namespace,
//   const kivo::json::FieldTable<R>& jsonFields(const R*);
// built with kivo::json::bind<&R::Member>("key"). A record may also declare
//   void jsonRaw(R&, std::string_view text);
// which receives the byte-exact text of the object when the record is the
// document itself or an element of the document's top-level array.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kivo::json {

// A view of one value of a parsed document. Valid while the document is.
class Value {
 public:
  enum class Type { Null, Bool, Int64, Uint64, Double, String, Array, Object };

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  std::string_view getString() const;
  int64_t getInt64() const;
  bool getBool() const;
  double getNumber() const;  // any number type, as a double
  // The number of elements of an array; 0 for any other value.
  size_t length() const;
  // Text of a number value as JSON would show it (for error messages).
  std::string numberText() const;

  // Calls f(element) for every array element, stopping at the first failure.
  template <class F>
  Status forEachElement(F&& f) const {
    return elements(&f, [](void* fp, const Value& v) { return (*static_cast<F*>(fp))(v); });
  }
  // Calls f(key, value) for every object member in document order.
  template <class F>
  Status forEachMember(F&& f) const {
    return members(&f, [](void* fp, std::string_view k, const Value& v) {
      return (*static_cast<F*>(fp))(k, v);
    });
  }

 private:
  friend struct Access;
  Status elements(void* ctx, Status (*fn)(void*, const Value&)) const;
  Status members(void* ctx, Status (*fn)(void*, std::string_view, const Value&)) const;
  alignas(8) unsigned char storage_[16];
};

// "json: cannot unmarshal <what> into <where> of type <type>".
Error typeError(const Value& v, std::string_view where, std::string_view type);

template <class R>
struct Field {
  std::string_view key;
  Status (*decode)(const Value&, R&, std::string_view key);
};
// A record's fields with an index for finding a key: the exact key first, else the first
// field (in table order) whose key matches ignoring ASCII case. Keys are grouped by their
// length and first letter, so a lookup compares a key with one or two fields instead of
// the whole table; most keys a server sends name no field at all.
template <class R>
class FieldTable {
 public:
  FieldTable() = default;
  FieldTable(std::initializer_list<Field<R>> fields) : fields_(fields) {
    for (size_t i = 0; i < fields_.size(); ++i) buckets_[slot(fields_[i].key)].push_back(i);
  }

  const Field<R>* find(std::string_view key) const {
    const Field<R>* folded = nullptr;
    for (size_t i : buckets_[slot(key)]) {
      const Field<R>& f = fields_[i];
      if (f.key.size() != key.size()) continue;
      if (f.key == key) return &f;
      if (folded == nullptr && equalFold(f.key, key)) folded = &f;
    }
    return folded;
  }

 private:
  static constexpr size_t kBuckets = 64;
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  static size_t slot(std::string_view key) {
    size_t first = key.empty() ? 0 : static_cast<unsigned char>(lower(key[0]));
    return (key.size() * 31 + first) % kBuckets;
  }
  static bool equalFold(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  std::vector<Field<R>> fields_;
  std::array<std::vector<size_t>, kBuckets> buckets_{};
};

template <class T>
concept Record = requires { jsonFields(static_cast<const T*>(nullptr)); };
template <class T>
concept HasRaw = requires(T& r, std::string_view s) { jsonRaw(r, s); };

// Primitive decoders.
Status decodeValue(const Value& v, std::string& out, std::string_view where);
Status decodeValue(const Value& v, int64_t& out, std::string_view where);
Status decodeValue(const Value& v, bool& out, std::string_view where);
Status decodeValue(const Value& v, double& out, std::string_view where);

template <Record R>
Status decodeValue(const Value& v, R& out, std::string_view where);

template <class T>
Status decodeValue(const Value& v, std::optional<T>& out, std::string_view where) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return decodeValue(v, *out, where);
}

template <class T>
Status decodeValue(const Value& v, std::vector<T>& out, std::string_view where) {
  if (v.isNull()) {
    out.clear();
    return {};
  }
  if (v.type() != Value::Type::Array) return fail(typeError(v, where, "list"));
  out.clear();
  out.reserve(v.length());
  return v.forEachElement([&](const Value& e) -> Status {
    out.emplace_back();
    return decodeValue(e, out.back(), where);
  });
}

template <Record R>
Status decodeValue(const Value& v, R& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::Object) return fail(typeError(v, where, "object"));
  const FieldTable<R>& table = jsonFields(static_cast<const R*>(nullptr));
  return v.forEachMember([&](std::string_view key, const Value& member) -> Status {
    const Field<R>* f = table.find(key);
    if (f == nullptr) return {};
    return f->decode(member, out, f->key);
  });
}

template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Member = M;
};

// One row of a record's field table: bind<&Issue::Number>("number").
template <auto Member>
Field<typename MemberOf<decltype(Member)>::Record> bind(std::string_view key) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return {key,
          [](const Value& v, R& r, std::string_view k) { return decodeValue(v, r.*Member, k); }};
}

struct ParserSlot;  // a parser on loan to a document
struct ReturnParser {
  void operator()(ParserSlot* slot) const;
};

// A parsed document: its root, its text, and the positions of the text's structural
// characters as the parser found them (they cut the raw texts of the elements without
// reading the text again). It holds the parser it was parsed with, so it stays valid while it
// lives, however many documents are parsed meanwhile; once it is destroyed, the thread that
// destroyed it reuses that parser, its buffers already grown.
struct Document {
  Value root;
  std::string_view text;
  std::span<const uint32_t> structurals;
  std::unique_ptr<ParserSlot, ReturnParser> parser;
};

// Parses text, validating all of it, with a parser of this thread's. `spare` tells how many
// readable bytes follow the text in memory, so no padded copy is needed when enough.
Result<Document> parse(std::string_view text, size_t spare = 0);

// The number of elements of the document's top-level array; none when it holds no array.
std::optional<size_t> arrayLength(const Document& doc);

namespace detail {
// Byte spans of the root object, or of each element of the root array, cut from the
// structural positions when given, else by walking the text.
std::vector<std::string_view> rawSpans(std::string_view text,
                                       std::span<const uint32_t> structurals);

template <class T>
struct IsRawList : std::false_type {};
template <HasRaw T>
struct IsRawList<std::vector<T>> : std::true_type {};
}  // namespace detail

// Binds a parsed document to out (a record, a list, or a primitive).
template <class T>
Status decodeDocument(const Document& doc, T& out) {
  const Value& root = doc.root;
  KIVO_CHECK(decodeValue(root, out, "value"));
  if constexpr (HasRaw<T>) {
    if (root.type() == Value::Type::Object) {
      auto spans = detail::rawSpans(doc.text, doc.structurals);
      if (!spans.empty()) jsonRaw(out, spans.front());
    }
  } else if constexpr (detail::IsRawList<T>::value) {
    if (root.type() == Value::Type::Array) {
      auto spans = detail::rawSpans(doc.text, doc.structurals);
      for (size_t i = 0; i < out.size() && i < spans.size(); ++i) jsonRaw(out[i], spans[i]);
    }
  }
  return {};
}

// Decodes a whole document into out.
template <class T>
Status decode(std::string_view text, T& out, size_t spare = 0) {
  Document doc = KIVO_TRY(parse(text, spare));
  return decodeDocument(doc, out);
}

// Decodes from a buffer whose spare capacity can serve as parser padding.
template <class T>
Status decodeBuffer(const std::string& buffer, T& out) {
  return decode(std::string_view(buffer), out, buffer.capacity() - buffer.size());
}

}  // namespace kivo::json
