// The JSON reader over simdjson's DOM parser: full validation first (as a
// strict reader must), then typed access for the binding templates.
#include "base/json_read.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

namespace kivo::json {

using simdjson::dom::element;
using simdjson::dom::element_type;

static_assert(sizeof(element) <= 16, "Value storage too small for a DOM element");
static_assert(std::is_trivially_copyable_v<element>);

struct Access {
  static const element& get(const Value& v) {
    return *std::launder(reinterpret_cast<const element*>(v.storage_));
  }
  static Value make(const element& e) {
    Value v;
    new (v.storage_) element(e);
    return v;
  }
};

Value::Type Value::type() const {
  switch (Access::get(*this).type()) {
    case element_type::ARRAY:
      return Type::Array;
    case element_type::OBJECT:
      return Type::Object;
    case element_type::INT64:
      return Type::Int64;
    case element_type::UINT64:
      return Type::Uint64;
    case element_type::DOUBLE:
      return Type::Double;
    case element_type::STRING:
      return Type::String;
    case element_type::BOOL:
      return Type::Bool;
    case element_type::NULL_VALUE:
      return Type::Null;
  }
  return Type::Null;
}

std::string_view Value::getString() const { return Access::get(*this).get_string().value_unsafe(); }
int64_t Value::getInt64() const { return Access::get(*this).get_int64().value_unsafe(); }
bool Value::getBool() const { return Access::get(*this).get_bool().value_unsafe(); }

double Value::getNumber() const {
  const element& e = Access::get(*this);
  switch (e.type()) {
    case element_type::INT64:
      return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(e.get_uint64().value_unsafe());
    default:
      return e.get_double().value_unsafe();
  }
}

size_t Value::length() const {
  simdjson::dom::array array;
  if (Access::get(*this).get_array().get(array)) return 0;
  return array.size();
}

std::string Value::numberText() const {
  const element& e = Access::get(*this);
  switch (e.type()) {
    case element_type::INT64:
      return std::to_string(e.get_int64().value_unsafe());
    case element_type::UINT64:
      return std::to_string(e.get_uint64().value_unsafe());
    default:
      return simdjson::to_string(e);
  }
}

Status Value::elements(void* ctx, Status (*fn)(void*, const Value&)) const {
  simdjson::dom::array array;
  if (Access::get(*this).get_array().get(array)) return {};
  for (element child : array) {
    KIVO_CHECK(fn(ctx, Access::make(child)));
  }
  return {};
}

Status Value::members(void* ctx, Status (*fn)(void*, std::string_view, const Value&)) const {
  simdjson::dom::object object;
  if (Access::get(*this).get_object().get(object)) return {};
  for (auto field : object) {
    KIVO_CHECK(fn(ctx, field.key, Access::make(field.value)));
  }
  return {};
}

Error typeError(const Value& v, std::string_view where, std::string_view type) {
  std::string what;
  switch (v.type()) {
    case Value::Type::Null:
      what = "null";
      break;
    case Value::Type::Bool:
      what = "bool";
      break;
    case Value::Type::Int64:
    case Value::Type::Uint64:
    case Value::Type::Double:
      what = "number " + v.numberText();
      break;
    case Value::Type::String:
      what = "string";
      break;
    case Value::Type::Array:
      what = "array";
      break;
    case Value::Type::Object:
      what = "object";
      break;
  }
  std::string msg = "json: cannot unmarshal " + what + " into ";
  msg += where == "value" ? std::string("value") : "field " + std::string(where);
  msg += " of type ";
  msg += type;
  return Error(std::move(msg));
}

Status decodeValue(const Value& v, std::string& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::String) return fail(typeError(v, where, "string"));
  out.assign(v.getString());
  return {};
}

Status decodeValue(const Value& v, int64_t& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::Int64) return fail(typeError(v, where, "int64"));
  out = v.getInt64();
  return {};
}

Status decodeValue(const Value& v, bool& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::Bool) return fail(typeError(v, where, "bool"));
  out = v.getBool();
  return {};
}

Status decodeValue(const Value& v, double& out, std::string_view where) {
  if (v.isNull()) return {};
  switch (v.type()) {
    case Value::Type::Int64:
    case Value::Type::Uint64:
    case Value::Type::Double:
      out = v.getNumber();
      return {};
    default:
      return fail(typeError(v, where, "float64"));
  }
}

// Parsers are lent to documents and come back when a document is destroyed; the few kept
// for reuse keep their grown buffers. One pool serves every thread: a parser's buffers are
// about ten times the largest text it has parsed, and a pool per thread would keep that much
// for each thread of a command that runs its requests side by side, where few documents are
// ever alive at once.
struct ParserSlot {
  simdjson::dom::parser parser;
};

namespace {

constexpr size_t kKeptParsers = 4;

struct ParserPool {
  std::mutex mu;
  std::vector<std::unique_ptr<ParserSlot>> kept;  // guarded by mu
};

ParserPool& parserPool() {
  static ParserPool* pool = new ParserPool;  // never destroyed: documents may outlive statics
  return *pool;
}

std::unique_ptr<ParserSlot, ReturnParser> lendParser() {
  ParserPool& pool = parserPool();
  {
    std::lock_guard lock(pool.mu);
    if (!pool.kept.empty()) {
      std::unique_ptr<ParserSlot, ReturnParser> slot(pool.kept.back().release());
      pool.kept.pop_back();
      return slot;
    }
  }
  return std::unique_ptr<ParserSlot, ReturnParser>(new ParserSlot);
}

}  // namespace

void ReturnParser::operator()(ParserSlot* slot) const {
  std::unique_ptr<ParserSlot> owned(slot);
  ParserPool& pool = parserPool();
  std::lock_guard lock(pool.mu);
  if (pool.kept.size() < kKeptParsers) pool.kept.push_back(std::move(owned));
}

Result<Document> parse(std::string_view text, size_t spare) {
  bool padded = spare >= simdjson::SIMDJSON_PADDING;
  std::unique_ptr<ParserSlot, ReturnParser> slot = lendParser();
  simdjson::dom::parser& parser = slot->parser;
  auto result = parser.parse(text.data(), text.size(), !padded);
  if (result.error()) {
    return failPlain(std::string("json: ") + simdjson::error_message(result.error()));
  }
  Document doc{Access::make(result.value_unsafe()), text, {}, std::move(slot)};
  if (const auto* impl = parser.implementation.get(); impl && impl->n_structural_indexes > 0) {
    doc.structurals = {impl->structural_indexes.get(), impl->n_structural_indexes};
  }
  return doc;
}

std::optional<size_t> arrayLength(const Document& doc) {
  if (doc.root.type() != Value::Type::Array) return std::nullopt;
  return doc.root.length();
}

namespace detail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips a JSON string starting at text[i] == '"'; returns the index after it. Jumps from
// quote to quote (memchr), since most of a document's bytes are inside strings; a quote is
// escaped when an odd run of backslashes stands before it.
size_t skipString(std::string_view text, size_t i) {
  const char* base = text.data();
  for (size_t from = i + 1; from < text.size();) {
    const void* hit = std::memchr(base + from, '"', text.size() - from);
    if (hit == nullptr) break;
    size_t q = static_cast<size_t>(static_cast<const char*>(hit) - base);
    size_t slashes = 0;
    while (q - slashes > from && base[q - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return q + 1;
    from = q + 1;
  }
  return text.size();
}

// Cuts the elements of a validated top-level array out of the positions of its structural
// characters, given in order: brackets, braces, commas, colons and the first byte of every
// string and scalar.
class SpanCutter {
 public:
  explicit SpanCutter(std::string_view text) : text_(text) {}

  // Most positions lie inside an element, where only the depth changes: one table look-up and
  // a test that rarely passes.
  void at(size_t i) {
    char c = text_[i];
    if (depth_ == 1) {
      if (c == ',') {
        cut(i);
        return;
      }
      if (c == ']' || c == '}') {
        depth_ = 0;
        cut(i);
        return;
      }
      if (start_ == kNpos) start_ = i;
    }
    depth_ += kDepthChange[static_cast<unsigned char>(c)];
  }

  std::vector<std::string_view> spans;

 private:
  static constexpr size_t kNpos = std::string_view::npos;
  static constexpr std::array<int8_t, 256> kDepthChange = [] {
    std::array<int8_t, 256> t{};
    t['['] = t['{'] = 1;
    t[']'] = t['}'] = -1;
    return t;
  }();

  void cut(size_t end) {
    if (start_ == kNpos) return;
    while (end > start_ && isSpace(text_[end - 1])) --end;
    spans.push_back(text_.substr(start_, end - start_));
    start_ = kNpos;
  }

  std::string_view text_;
  int depth_ = 0;
  size_t start_ = kNpos;
};

}  // namespace

std::vector<std::string_view> rawSpans(std::string_view text,
                                       std::span<const uint32_t> structurals) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  if (b == e) return {};
  if (text[b] != '[') return {text.substr(b, e - b)};
  SpanCutter cutter(text);
  if (!structurals.empty() && structurals.front() == b) {
    for (uint32_t i : structurals) cutter.at(i);
    return std::move(cutter.spans);
  }
  // Text the parser does not hold: walk it, skipping strings and white space.
  for (size_t i = b; i < e; ++i) {
    if (isSpace(text[i])) continue;
    cutter.at(i);
    if (text[i] == '"') i = skipString(text, i) - 1;
  }
  return std::move(cutter.spans);
}

}  // namespace detail

}  // namespace kivo::json
