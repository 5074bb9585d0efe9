// The login file read by libyaml, as tea's reader (a port of it) reads it. libyaml's parser
// gives the document as events with marks; kivo builds its own nodes from them with byte
// offsets, so that the editor can replace a value's bytes and nothing else. Two places no
// event marks, the '-' of a block sequence's item and the ':' of an entry, are found in the
// text: each is the token that follows the node before it. What a login file never needs is
// refused with a line number: anchors, aliases, tags and a key given twice in a block mapping.
#include "gitea/yaml_reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace kivo::gitea {
namespace {

// Deeper collections are refused: the nodes are built by recursion.
constexpr int kMaxDepth = 200;

constexpr std::string_view kUnsupported = "anchors, aliases and tags are not supported";

// Why a text is refused, and the byte whose line the message names.
struct Problem {
  std::string what;
  size_t at = 0;
};

std::string messageOf(std::string_view text, const Problem& p) {
  return "line " + std::to_string(lineNumberAt(text, p.at)) + ": " + p.what;
}

// A YAML character, as libyaml's reader takes it: printable, a tab or a line break.
bool yamlChar(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Where libyaml's marks stand in bytes. A mark's index counts characters (a CR LF as two) from
// after the byte order mark the reader skips, so index i is the character that starts at byte
// starts_[i]; the last entry is the text's end.
class Offsets {
 public:
  // Fails at the first byte that is not part of a YAML character in UTF-8.
  std::optional<Problem> read(std::string_view text) {
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    starts_.reserve(text.size() - i + 1);
    while (i < text.size()) {
      if (const auto c = static_cast<unsigned char>(text[i]); c < 0x80) {
        if (!yamlChar(c)) return Problem{"invalid character", i};
        starts_.push_back(i++);
        continue;
      }
      const DecodedRune r = decodeRune(text, i);
      if (r.size == 0 || (r.rune == 0xFFFD && r.size == 1) || !yamlChar(r.rune)) {
        return Problem{"invalid character", i};
      }
      starts_.push_back(i);
      i += r.size;
    }
    starts_.push_back(text.size());
    return std::nullopt;
  }
  size_t at(const yaml_mark_t& m) const { return starts_[std::min(m.index, starts_.size() - 1)]; }

 private:
  std::vector<size_t> starts_;
};

// libyaml's input: the text's bytes (never a null pointer, for an empty text too).
void setInput(yaml_parser_t& p, std::string_view text) {
  const char* data = text.empty() ? "" : text.data();
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(data), text.size());
}

// The length of a line break at i as libyaml takes one (CR LF, CR, LF, NEL, LS, PS); 0 when
// none is there.
size_t breakAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s[i] == '\n') return 1;
  const std::string_view rest = s.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

size_t lineEndAt(std::string_view s, size_t i) {
  while (i < s.size() && breakAt(s, i) == 0) ++i;
  return i;
}

bool nullWord(std::string_view v) {
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

// libyaml's problems that are the cases kivo's messages have always named.
std::optional<std::string_view> namedCase(std::string_view problem, std::string_view context,
                                          bool atTab) {
  if (problem == "could not find expected ':'" ||
      problem == "mapping values are not allowed in this context") {
    return "expected key: value";
  }
  if (problem == "found unknown escape character" ||
      problem == "did not find expected hexdecimal number" ||
      problem == "found invalid Unicode character escape code") {
    return "invalid escape in a double-quoted value";
  }
  if (context == "while scanning a quoted scalar" &&
      (problem == "found unexpected end of stream" ||
       problem == "found unexpected document indicator")) {
    return "unterminated quoted value";
  }
  if ((problem == "found character that cannot start any token" && atTab) ||
      problem == "found a tab character where an indentation space is expected" ||
      problem == "found a tab character that violates indentation") {
    return "tab in indentation";
  }
  return std::nullopt;
}

// Builds the nodes of the first document from libyaml's events.
class Reader {
 public:
  Reader(std::string_view text, const Offsets& at) : s_(text), at_(at) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) setInput(parser_, s_);
  }
  ~Reader() {
    if (haveEvent_) yaml_event_delete(&ev_);
    if (ready_) yaml_parser_delete(&parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<YamlDoc> run() {
    YamlDoc doc;
    if (!ready_) return failPlain(messageOf(s_, {"out of memory", 0}));
    // document() fails only through fail(), which keeps the first problem.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (!document(doc)) return failPlain(messageOf(s_, *problem_));
    return doc;
  }

 private:
  std::string_view s_;
  const Offsets& at_;
  yaml_parser_t parser_;
  bool ready_ = false;
  yaml_event_t ev_{};
  bool haveEvent_ = false;
  std::optional<Problem> problem_;

  bool fail(size_t at, std::string what) {
    if (!problem_) problem_ = Problem{std::move(what), at};
    return false;
  }

  // The next event into ev_; false, with the problem kept, where libyaml refuses the text.
  bool next() {
    if (haveEvent_) yaml_event_delete(&ev_);
    haveEvent_ = yaml_parser_parse(&parser_, &ev_) != 0;
    if (!haveEvent_) return refused();
    return true;
  }

  // libyaml's problem, in kivo's words where it is a case they name. The line is the problem's,
  // or where the unfinished thing began when libyaml notices only at the end of the text or
  // after the line of a key without its ':'.
  bool refused() {
    const yaml_parser_t& p = parser_;
    if (p.error == YAML_MEMORY_ERROR) return fail(0, "out of memory");
    if (p.error == YAML_READER_ERROR) return fail(p.problem_offset, "invalid character");
    const std::string_view problem = p.problem != nullptr ? p.problem : "not YAML";
    const std::string_view context = p.context != nullptr ? p.context : "";
    size_t at = at_.at(p.problem_mark);
    if (p.context != nullptr && (at >= s_.size() || context == "while scanning a simple key")) {
      at = at_.at(p.context_mark);
    }
    const bool atTab = at_.at(p.problem_mark) < s_.size() && s_[at_.at(p.problem_mark)] == '\t';
    if (auto named = namedCase(problem, context, atTab)) return fail(at, std::string(*named));
    return fail(at, std::string(problem));
  }

  bool document(YamlDoc& doc) {
    if (!next()) return false;  // the stream's start
    if (!next()) return false;
    if (ev_.type == YAML_STREAM_END_EVENT) {
      doc.end = s_.size();
      return true;
    }
    if (!next()) return false;  // after the document's start: its node
    if (!node(doc.root, 0, -1, false)) return false;
    if (!next()) return false;
    doc.end = at_.at(ev_.start_mark);
    // Without "..." the document ends only at the text's end or at another document ("---").
    if (ev_.data.document_end.implicit != 0 && !next()) return false;
    return true;
  }

  // The node whose first event is in ev_; ev_ then holds its last.
  bool node(YamlNode& n, int depth, int blockIndent, bool key) {
    switch (ev_.type) {
      case YAML_ALIAS_EVENT:
        return fail(at_.at(ev_.start_mark), std::string(kUnsupported));
      case YAML_SCALAR_EVENT:
        if (ev_.data.scalar.anchor != nullptr || ev_.data.scalar.tag != nullptr) {
          return fail(at_.at(ev_.start_mark), std::string(kUnsupported));
        }
        scalar(n, blockIndent, key);
        return true;
      case YAML_SEQUENCE_START_EVENT:
        if (ev_.data.sequence_start.anchor != nullptr || ev_.data.sequence_start.tag != nullptr) {
          return fail(at_.at(ev_.start_mark), std::string(kUnsupported));
        }
        if (depth > kMaxDepth) return fail(at_.at(ev_.start_mark), "nesting too deep");
        return sequence(n, depth, blockIndent);
      case YAML_MAPPING_START_EVENT:
        if (ev_.data.mapping_start.anchor != nullptr || ev_.data.mapping_start.tag != nullptr) {
          return fail(at_.at(ev_.start_mark), std::string(kUnsupported));
        }
        if (depth > kMaxDepth) return fail(at_.at(ev_.start_mark), "nesting too deep");
        return mapping(n, depth, blockIndent);
      default:
        return fail(at_.at(ev_.start_mark), "expected key: value");
    }
  }

  // A key's plain text stays as written (a key "null" is that text); only a missing key is Null.
  void scalar(YamlNode& n, int blockIndent, bool key) {
    n.kind = YamlNode::Scalar;
    n.begin = at_.at(ev_.start_mark);
    n.end = at_.at(ev_.end_mark);
    n.value.assign(reinterpret_cast<const char*>(ev_.data.scalar.value), ev_.data.scalar.length);
    switch (ev_.data.scalar.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        n.style = '\'';
        break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        n.style = '"';
        break;
      case YAML_LITERAL_SCALAR_STYLE:
        n.style = '|';
        break;
      case YAML_FOLDED_SCALAR_STYLE:
        n.style = '>';
        break;
      default:
        n.style = 0;
    }
    if (n.style == '|' || n.style == '>') n.end = blockScalarEnd(n.begin, n.end, blockIndent);
    if (n.style == 0 && (key ? n.begin == n.end : nullWord(n.value))) {
      n.kind = YamlNode::Null;
      n.value.clear();
    }
  }

  bool sequence(YamlNode& n, int depth, int blockIndent) {
    const bool flow = ev_.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    n.kind = YamlNode::Seq;
    n.style = flow ? '[' : 0;
    n.begin = n.end = at_.at(ev_.start_mark);
    if (!flow) n.indent = ev_.start_mark.column;
    const int itemIndent = flow ? blockIndent : static_cast<int>(n.indent);
    for (;;) {
      if (!next()) return false;
      if (ev_.type == YAML_SEQUENCE_END_EVENT) break;
      YamlNode item;
      if (!node(item, depth + 1, itemIndent, false)) return false;
      if (!flow) {
        item.lead = n.items.empty() ? n.begin : nextToken(n.end);
        n.end = std::max(item.lead + 1, item.end);
      }
      n.items.push_back(std::move(item));
    }
    if (flow) n.end = at_.at(ev_.end_mark);
    return true;
  }

  bool mapping(YamlNode& n, int depth, int blockIndent) {
    const bool flow = ev_.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    n.kind = YamlNode::Map;
    n.style = flow ? '{' : 0;
    n.begin = n.end = at_.at(ev_.start_mark);
    if (!flow) n.indent = ev_.start_mark.column;
    // A flow mapping in braces; otherwise a single "key: value" in a flow sequence, which ends
    // with its value.
    const bool braces = flow && n.begin < s_.size() && s_[n.begin] == '{';
    const int childIndent = flow ? blockIndent : static_cast<int>(n.indent);
    for (;;) {
      if (!next()) return false;
      if (ev_.type == YAML_MAPPING_END_EVENT) break;
      YamlEntry e;
      if (!node(e.key, depth + 1, childIndent, true)) return false;
      if (!flow && !unique(n, e.key)) return false;
      if (!next()) return false;
      if (!node(e.value, depth + 1, childIndent, false)) return false;
      if (auto colon = colonBetween(e.key.end, e.value.begin, flow)) {
        e.colon = *colon + 1;
      } else {
        // A key without ':' (in a flow mapping, or "? key" alone): its value is empty at its end.
        e.colon = e.key.end;
        if (e.value.begin == e.value.end) e.value.begin = e.value.end = e.key.end;
      }
      n.end = std::max(e.colon, e.value.end);
      n.entries.push_back(std::move(e));
    }
    if (braces) n.end = at_.at(ev_.end_mark);
    return true;
  }

  // tea's reader refuses a mapping that has a key twice; so does kivo, in block mappings.
  bool unique(const YamlNode& map, const YamlNode& key) {
    if (key.kind == YamlNode::Map || key.kind == YamlNode::Seq) return true;
    for (const YamlEntry& prev : map.entries) {
      const bool collection = prev.key.kind == YamlNode::Map || prev.key.kind == YamlNode::Seq;
      if (!collection && prev.key.value == key.value) {
        return fail(key.begin, "key already defined at line " +
                                   std::to_string(lineNumberAt(s_, prev.key.begin)));
      }
    }
    return true;
  }

  // Where libyaml's next token after offset i begins: past blanks, comments, line breaks and a
  // byte order mark at the start of a line. Between a node's end and what follows it (the next
  // item's '-', an entry's ':') there is nothing else.
  size_t nextToken(size_t i) const {
    for (;;) {
      while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t')) ++i;
      if (i < s_.size() && s_[i] == '#') i = lineEndAt(s_, i);
      const size_t br = breakAt(s_, i);
      if (br == 0) return i;
      i += br;
      if (s_.substr(i).starts_with("\xEF\xBB\xBF")) i += 3;
    }
  }

  // The ':' between a key's end and its value's beginning, if the entry has one: the next token
  // after the key, when it is ':' (in a block mapping one followed by a blank or a line end).
  std::optional<size_t> colonBetween(size_t keyEnd, size_t valueBegin, bool flow) const {
    const size_t c = nextToken(keyEnd);
    if (c >= valueBegin || c >= s_.size() || s_[c] != ':') return std::nullopt;
    if (!flow && c + 1 < s_.size() && s_[c + 1] != ' ' && s_[c + 1] != '\t' &&
        breakAt(s_, c + 1) == 0) {
      return std::nullopt;
    }
    return c;
  }

  // libyaml ends a block scalar at the start of the line after it and after the empty lines
  // that follow; the node ends where its last line with content ends, so that an edit of the
  // value leaves the empty lines and what follows them. The content lines are those longer
  // than the scalar's indentation, which is libyaml's: the indicator's digit added to the
  // enclosing block's column, else the first content line's column (or an empty line's before
  // it, if deeper), at least one more than that block's.
  size_t blockScalarEnd(size_t begin, size_t after, int blockIndent) const {
    size_t i = begin + 1;
    size_t increment = 0;
    for (int k = 0; k < 2 && i < s_.size(); ++k) {
      const char c = s_[i];
      if (c == '+' || c == '-') {
        ++i;
      } else if (c >= '1' && c <= '9') {
        increment = static_cast<size_t>(c - '0');
        ++i;
      }
    }
    const size_t headerEnd = i;
    const size_t headerLine = lineEndAt(s_, i);
    if (breakAt(s_, headerLine) == 0) return headerEnd;
    const size_t body = headerLine + breakAt(s_, headerLine);
    size_t indent = 0;
    if (increment > 0) {
      indent = blockIndent >= 0 ? static_cast<size_t>(blockIndent) + increment : increment;
    } else {
      size_t deepest = 0;
      for (size_t j = body;;) {
        size_t k = j;
        while (k < s_.size() && s_[k] == ' ') ++k;
        deepest = std::max(deepest, k - j);
        const size_t br = breakAt(s_, k);
        if (br == 0) break;
        j = k + br;
      }
      indent = std::max({deepest, static_cast<size_t>(blockIndent + 1), size_t{1}});
    }
    size_t end = headerEnd;
    for (size_t j = body; j < after;) {
      const size_t le = lineEndAt(s_, j);
      if (le - j > indent) end = le;
      const size_t br = breakAt(s_, le);
      if (br == 0) break;
      j = le + br;
    }
    return end;
  }
};

}  // namespace

const YamlEntry* YamlNode::find(std::string_view key) const {
  for (const YamlEntry& e : entries) {
    if (e.key.kind == Scalar && e.key.value == key) return &e;
  }
  return nullptr;
}

int lineNumberAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  int n = 1;
  for (size_t i = 0; i < offset; ++i) {
    n += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  return n;
}

Result<YamlDoc> parseYAML(std::string_view text) {
  Offsets at;
  if (auto bad = at.read(text)) return failPlain(messageOf(text, *bad));
  return Reader(text, at).run();
}

bool teaBool(const YamlNode& n) {
  if (n.kind != YamlNode::Scalar) return false;
  const std::string& v = n.value;
  if (n.style == 0 && (v == "true" || v == "True" || v == "TRUE")) return true;
  if (n.style == '"' || n.style == '\'') {
    if (v == "true") return true;
  }
  return v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" || v == "On" ||
         v == "ON";
}

Result<TeaFile> readTeaFile(std::string_view text) {
  TeaFile f;
  f.doc = KIVO_TRY(parseYAML(text));
  const YamlNode& root = f.doc.root;
  auto lineError = [&](size_t offset, std::string_view what) {
    return failPlain("line " + std::to_string(lineNumberAt(text, offset)) + ": " +
                     std::string(what));
  };
  if (root.kind == YamlNode::Null) return f;
  if (root.kind != YamlNode::Map) return lineError(root.begin, "expected key: value");
  f.logins = root.find("logins");
  if (f.logins == nullptr || f.logins->value.kind == YamlNode::Null) return f;
  const YamlNode& list = f.logins->value;
  if (list.kind != YamlNode::Seq) {
    return lineError(list.begin, "expected list item under logins:");
  }
  for (const YamlNode& node : list.items) {
    TeaItem item;
    item.node = &node;
    if (node.kind != YamlNode::Map && node.kind != YamlNode::Null) {
      return lineError(node.begin, "expected key: value");
    }
    for (const YamlEntry& e : node.entries) {
      const std::string& key = e.key.value;
      std::string* field = key == "name"    ? &item.name
                           : key == "url"   ? &item.url
                           : key == "token" ? &item.token
                           : key == "user"  ? &item.user
                                            : nullptr;
      if (field == nullptr && key != "default") continue;
      if (e.value.kind == YamlNode::Map || e.value.kind == YamlNode::Seq) {
        return lineError(e.value.begin, "expected key: value");
      }
      if (field != nullptr) {
        *field = e.value.value;
      } else {
        item.isDefault = teaBool(e.value);
      }
    }
    f.items.push_back(std::move(item));
  }
  return f;
}

}  // namespace kivo::gitea
