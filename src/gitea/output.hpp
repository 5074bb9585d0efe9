// The printer of command results: compact JSON (one line, keys in column
// order) or a text table padded to the widest cell, in the columns a terminal
// shows, and cut to the terminal's width when it has one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"

namespace kivo::gitea {

enum class Format { JSON = 0, Table = 1 };
inline constexpr Format kFormatJson = Format::JSON;
inline constexpr Format kFormatTable = Format::Table;

// "json" / "table", case and surrounding white space ignored, empty = json;
// otherwise "invalid output format <text> (want json or table)", the text quoted (Quote).
Result<Format> parseFormat(std::string_view s);

// One cell: absent, text, integer, boolean, float or a list of texts.
using Value =
    std::variant<std::monostate, std::string, int64_t, bool, double, std::vector<std::string>>;
using Values = std::vector<Value>;

// A row from its cells, each moved or copied in as passed (a braced list would copy every cell,
// then copy it again out of the list).
template <class... Cells>
Values row(Cells&&... cells) {
  Values row;
  row.reserve(sizeof...(cells));
  (row.emplace_back(std::forward<Cells>(cells)), ...);
  return row;
}

struct Field {
  std::string name;
  // Used only for table cells of this column.
  std::function<std::string(const Value&)> valueFmt;
};

// The JSON object of one row, keys in column order; "null" when the row's
// length differs from the number of fields.
Result<std::string> marshalRow(const std::vector<Field>& fields, const Values& row);
// The text of a table cell.
std::string formatValue(const Field& field, const Value& v);
// A value's default text form: "<nil>" when absent, a text as it is, integers in decimal,
// true/false, a float in its shortest general form (json::FormatFloatV), a list as "[a b]"
// (Go's %v, which the tables have always matched).
std::string defaultText(const Value& v);

struct Printer {
  Format format = kFormatJson;
  Writer* out = nullptr;
  // The columns a table must fit (standard output's terminal); 0: any width (a pipe, a file).
  // Too wide, a table cuts its free-text cells (title, body, description) with "…", the widest
  // first and none below 12 columns or its header; nothing else is cut, and JSON never.
  size_t width = 0;

  Status printList(const std::vector<Field>& fields, const std::vector<Values>& rows) const;
  Status printOne(const std::vector<Field>& fields, const Values& row) const;
  // "null" in JSON, "(none)" in a table.
  Status printNull() const;

 private:
  Status printTable(const std::vector<Field>& fields, const std::vector<Values>& rows) const;
};

// Builds the column list from names alone (no value formatters).
std::vector<Field> fields(std::initializer_list<std::string_view> names);

}  // namespace kivo::gitea
