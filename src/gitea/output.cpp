// Printer: JSON rows through Go-compatible escaping, tables of terminal-safe cells measured in
// the columns a terminal gives them (DisplayWidth).
#include "gitea/output.hpp"

#include <algorithm>

#include "base/json_write.hpp"
#include "base/text.hpp"

namespace kivo::gitea {

namespace {
// A JSON list goes out in writes of about this many bytes.
constexpr size_t kListChunk = 64 << 10;
}  // namespace

Result<Format> parseFormat(std::string_view s) {
  std::string v = toLower(trimSpace(s));
  if (v.empty() || v == "json") return kFormatJson;
  if (v == "table") return kFormatTable;
  return failPlain("invalid output format " + quote(s) + " (want json or table)");
}

static Status appendValue(std::string& out, const Value& v) {
  switch (v.index()) {
    case 0:
      out += "null";
      return {};
    case 1:
      json::appendString(out, std::get<std::string>(v));
      return {};
    case 2:
      out += std::to_string(std::get<int64_t>(v));
      return {};
    case 3:
      out += std::get<bool>(v) ? "true" : "false";
      return {};
    case 4:
      return json::appendFloat(out, std::get<double>(v));
    default: {
      const auto& list = std::get<std::vector<std::string>>(v);
      out += '[';
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        json::appendString(out, list[i]);
      }
      out += ']';
      return {};
    }
  }
}

// Each column's key as it goes out before the cell: its JSON string and a colon.
static std::vector<std::string> rowKeys(const std::vector<Field>& fields) {
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const auto& f : fields) {
    std::string& k = keys.emplace_back();
    json::appendString(k, f.name);
    k += ':';
  }
  return keys;
}

// The row's JSON object appended to out (out may hold a partial row after a failure).
static Status appendRow(std::string& out, const std::vector<std::string>& keys, const Values& row) {
  if (row.size() != keys.size()) {
    out += "null";
    return {};
  }
  out += '{';
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    out += keys[i];
    KIVO_CHECK(appendValue(out, row[i]));
  }
  out += '}';
  return {};
}

Result<std::string> marshalRow(const std::vector<Field>& fields, const Values& row) {
  std::string out;
  KIVO_CHECK(appendRow(out, rowKeys(fields), row));
  return out;
}

std::string defaultText(const Value& v) {
  switch (v.index()) {
    case 0:
      return "<nil>";
    case 1:
      return std::get<std::string>(v);
    case 2:
      return std::to_string(std::get<int64_t>(v));
    case 3:
      return std::get<bool>(v) ? "true" : "false";
    case 4:
      return json::formatFloatV(std::get<double>(v));
    default: {
      const auto& list = std::get<std::vector<std::string>>(v);
      return "[" + join(list, " ") + "]";
    }
  }
}

std::string formatValue(const Field& field, const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return {};
  if (field.valueFmt) return field.valueFmt(v);
  return defaultText(v);
}

Status Printer::printList(const std::vector<Field>& fields, const std::vector<Values>& rows) const {
  if (format == kFormatTable) return printTable(fields, rows);
  if (rows.empty()) return out->write("[]\n");
  // Written as a stream of rows, gathered into writes of about kListChunk bytes: a long list
  // costs a few writes rather than one per row, and a failure leaves behind what came before.
  const std::vector<std::string> keys = rowKeys(fields);
  std::string chunk = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t rowStart = chunk.size();
    if (i) chunk += ',';
    if (auto s = appendRow(chunk, keys, rows[i]); !s) {
      chunk.resize(rowStart);  // the rows before the one that cannot be encoded
      KIVO_CHECK(out->write(chunk));
      return s;
    }
    if (chunk.size() >= kListChunk) {
      KIVO_CHECK(out->write(chunk));
      chunk.clear();
    }
  }
  chunk += "]\n";
  return out->write(chunk);
}

Status Printer::printOne(const std::vector<Field>& fields, const Values& row) const {
  if (format == kFormatTable) return printTable(fields, {row});
  std::string text = KIVO_TRY(marshalRow(fields, row));
  text += '\n';
  return out->write(text);
}

Status Printer::printNull() const {
  return out->write(format == kFormatTable ? "(none)\n" : "null\n");
}

namespace {

// Cells of these columns hold free text that a person can read cut short.
bool freeText(std::string_view column) {
  return column == "title" || column == "body" || column == "description";
}

// A free-text column is not cut below this many columns (nor below its header).
constexpr size_t kShortestCut = 12;

// Narrows the free-text columns, the widest one column at a time, until the table's lines (columns
// joined by two spaces) fit `limit` columns or none can give more.
void fitColumns(const std::vector<Field>& fields, std::vector<size_t>& widths, size_t limit) {
  size_t total = 2 * (widths.size() - 1);
  for (size_t w : widths) total += w;
  std::vector<size_t> least(widths.size());
  for (size_t c = 0; c < widths.size(); ++c) {
    least[c] = freeText(fields[c].name)
                   ? std::min(widths[c], std::max(kShortestCut, displayWidth(fields[c].name)))
                   : widths[c];
  }
  while (total > limit) {
    size_t widest = widths.size();
    for (size_t c = 0; c < widths.size(); ++c) {
      if (widths[c] > least[c] && (widest == widths.size() || widths[c] > widths[widest])) {
        widest = c;
      }
    }
    if (widest == widths.size()) return;
    --widths[widest];
    --total;
  }
}

void appendPadded(std::string& out, std::string_view cell, size_t width) {
  out.append(cell);
  size_t n = displayWidth(cell);
  if (n < width) out.append(width - n, ' ');
}

}  // namespace

Status Printer::printTable(const std::vector<Field>& fields,
                           const std::vector<Values>& rows) const {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  std::vector<size_t> widths(fields.size());
  for (size_t c = 0; c < fields.size(); ++c) widths[c] = displayWidth(fields[c].name);
  for (const auto& row : rows) {
    auto& line = cells.emplace_back();
    line.reserve(fields.size());
    for (size_t c = 0; c < fields.size(); ++c) {
      // Cells carry server and file text; a terminal must show it, never obey it.
      line.push_back(c < row.size() ? visibleText(formatValue(fields[c], row[c])) : std::string());
      widths[c] = std::max(widths[c], displayWidth(line.back()));
    }
  }
  if (width > 0 && !fields.empty()) {
    fitColumns(fields, widths, width);
    for (auto& line : cells) {
      for (size_t c = 0; c < line.size(); ++c) {
        if (freeText(fields[c].name)) line[c] = cutToWidth(line[c], widths[c]);
      }
    }
  }
  std::string rendered;
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c) rendered += "  ";
    appendPadded(rendered, fields[c].name, widths[c]);
  }
  rendered += '\n';
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c) rendered += "  ";
    for (size_t i = 0; i < widths[c]; ++i) rendered += "\u2500";
  }
  rendered += '\n';
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) {
      if (c) rendered += "  ";
      appendPadded(rendered, line[c], widths[c]);
    }
    rendered += '\n';
  }
  return out->write(rendered);
}

std::vector<Field> fields(std::initializer_list<std::string_view> names) {
  std::vector<Field> fields;
  fields.reserve(names.size());
  for (auto n : names) fields.push_back(Field{std::string(n), nullptr});
  return fields;
}

}  // namespace kivo::gitea
