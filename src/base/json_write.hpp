// JSON writing whose output matches Go's byte for byte (encoding/json), since
// kivo's JSON stands in for that of Go tools: string escaping (optionally
// HTML-safe), float formatting, re-indentation, validity test; and the value
// writer of records that write their own fixed-order texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::json {

enum class HTMLEscape { On, Off };

// Appends s as a JSON string: \" \\ \b \f \n \r \t, \u00XX (lower-case hex)
// for other control characters, U+2028/U+2029 as \u2028/\u2029, invalid
// UTF-8 bytes as \ufffd; with HTMLEscape::On also < > & as \u003c \u003e \u0026.
void appendString(std::string& out, std::string_view s, HTMLEscape html = HTMLEscape::On);

// Appends a float64: shortest round-trip digits, plain notation, exponent form
// only below 1e-6 or from 1e21 on, with at least one exponent digit (1e-7,
// 1e+21). NaN and infinities fail with "json: unsupported value: NaN" (or +Inf
// / -Inf).
Status appendFloat(std::string& out, double v);

// The shortest text of a float64 in general form: exponent form, with at least
// two exponent digits, when the decimal exponent is below -4 or at least 6
// (1e+06, 1.234567e+06, 1e-05, 123456, 0.0001); a table cell shows a float so,
// as Go's %v does.
std::string formatFloatV(double v);

// Re-indents compact or spaced JSON text: one member or element per line, two
// spaces a level, empty {} and [] kept on one line (as Go's json.Indent with
// indent "  "). The text must be valid JSON.
std::string indent(std::string_view text);

// True when text is exactly one JSON value, white space around it allowed.
bool valid(std::string_view text);

// writeJSON(b, v) appends the JSON text of one value without HTML escaping:
// strings, integers, booleans, optional values (null when absent), lists
// (written [] when empty), and records that have a marshalJson() member. The
// records of the views build their fixed-order texts with it.
void writeJSON(std::string& b, std::string_view s);
inline void writeJSON(std::string& b, const std::string& s) { writeJSON(b, std::string_view(s)); }
inline void writeJSON(std::string& b, const char* s) { writeJSON(b, std::string_view(s)); }
void writeJSON(std::string& b, int64_t v);
template <std::same_as<bool> B>
void writeJSON(std::string& b, B v) {
  b += v ? "true" : "false";
}

template <class T>
concept HasMarshalJson = requires(const T& v) {
  { v.marshalJson() } -> std::convertible_to<std::string>;
};
template <HasMarshalJson T>
void writeJSON(std::string& b, const T& v) {
  b += v.marshalJson();
}

template <class T>
void writeJSON(std::string& b, const std::optional<T>& v) {
  if (!v) {
    b += "null";
    return;
  }
  writeJSON(b, *v);
}

template <class T>
void writeJSON(std::string& b, const std::vector<T>& list) {
  b += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) b += ',';
    writeJSON(b, list[i]);
  }
  b += ']';
}

}  // namespace kivo::json
