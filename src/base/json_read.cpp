// The JSON reader over simdjson's DOM parser: full validation first (as a
// strict reader must), then typed access for the binding templates.
#include "base/json_read.hpp"

#include <simdjson.h>

#include <new>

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
  if (v.type() != Value::Type::String) return Fail(typeError(v, where, "string"));
  out.assign(v.getString());
  return {};
}

Status decodeValue(const Value& v, int64_t& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::Int64) return Fail(typeError(v, where, "int64"));
  out = v.getInt64();
  return {};
}

Status decodeValue(const Value& v, bool& out, std::string_view where) {
  if (v.isNull()) return {};
  if (v.type() != Value::Type::Bool) return Fail(typeError(v, where, "bool"));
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
      return Fail(typeError(v, where, "float64"));
  }
}

namespace detail {

Result<Value> parseDocument(std::string_view text, size_t spare) {
  // One parser per thread, reused so its buffers grow once.
  thread_local simdjson::dom::parser parser;
  bool padded = spare >= simdjson::SIMDJSON_PADDING;
  auto result = parser.parse(text.data(), text.size(), !padded);
  if (result.error()) {
    return FailPlain(std::string("json: ") + simdjson::error_message(result.error()));
  }
  return Access::make(result.value_unsafe());
}

// Skips a JSON string starting at text[i] == '"'; returns the index after it.
static size_t skipString(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string_view> rawSpans(std::string_view text) {
  std::vector<std::string_view> spans;
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  if (b == e) return spans;
  if (text[b] != '[') {
    spans.push_back(text.substr(b, e - b));
    return spans;
  }
  // Walk the top-level array of already validated text, cutting at the
  // commas of depth one.
  int depth = 0;
  size_t start = std::string_view::npos;
  for (size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c == '"') {
      if (depth == 1 && start == std::string_view::npos) start = i;
      i = skipString(text, i) - 1;
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '[' || c == '{') {
      ++depth;
      if (depth == 2 && start == std::string_view::npos) start = i;
      if (depth == 1) continue;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (depth == 1 && c != ',' && start == std::string_view::npos) {
      start = i;
    }
    if (depth <= 1 && (c == ',' || (depth == 0 && c == ']'))) {
      if (start != std::string_view::npos) {
        size_t end = i;
        while (end > start && isSpace(text[end - 1])) --end;
        spans.push_back(text.substr(start, end - start));
        start = std::string_view::npos;
      }
    }
  }
  return spans;
}

}  // namespace detail

}  // namespace kivo::json
