// The YAML of tea's login file, private to the login file's reading and editing
// (login_file.cpp) and to the tests and fuzz targets that look at positions: the file read by
// libyaml (the C library tea's reader was ported from) into nodes that keep where they stand in
// the text, the login records read from those nodes (yaml_reader.cpp), and the forms in which
// the editor writes values and new logins (login_file.cpp). Depends on base only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::gitea {

struct YamlEntry;

// One node of a YAML document with where it stands in the text, so that an
// editor can replace exactly the bytes of a value and leave the rest alone.
struct YamlNode {
  enum Kind : unsigned char { Null, Scalar, Map, Seq };
  Kind kind = Null;
  // Scalars: 0 plain, '\'' or '"' quoted, '|' or '>' block. Collections: 0
  // block, '[' or '{' flow.
  char style = 0;
  std::string value;               // a scalar's text, escapes and folding undone
  size_t begin = 0, end = 0;       // the node's bytes [begin, end); equal when empty
  size_t indent = 0;               // block collections: the column of their keys or dashes
  size_t lead = 0;                 // an item of a block sequence: the offset of its '-'
  std::vector<YamlEntry> entries;  // Map
  std::vector<YamlNode> items;     // Seq

  // A plain null, ~ or nothing: what a string field reads as "".
  bool isNull() const { return kind == Null; }
  // The entry whose key is exactly key, or nullptr.
  const YamlEntry* find(std::string_view key) const;
};

struct YamlEntry {
  YamlNode key;  // a scalar key holds its text as written plain (never Null but when empty)
  YamlNode value;
  size_t colon = 0;  // the offset just past the entry's ':' (the key's end when it has none)
};

struct YamlDoc {
  YamlNode root;
  size_t end = 0;  // where the first document ends: the text's end or a "..."/"---" line
};

// The first document of text, as libyaml reads it. Fails with "line N: ..."
// (the line number only: a line of the file may hold a token) where text is
// not YAML, is followed by more than another document, or uses what a login
// file never needs (anchors, aliases, tags, duplicate keys in a block mapping).
Result<YamlDoc> parseYAML(std::string_view text);

// 1-based number of the line that holds offset.
int lineNumberAt(std::string_view text, size_t offset);

// One item of the logins list, as tea's login record takes it.
struct TeaItem {
  const YamlNode* node = nullptr;  // the item's mapping (a Null node for an empty item)
  std::string name, url, token, user;
  bool isDefault = false;
};

// A login file read whole. The pointers point into doc and stay valid when the
// value is moved.
struct TeaFile {
  YamlDoc doc;
  const YamlEntry* logins = nullptr;  // the top-level "logins" entry, or nullptr
  std::vector<TeaItem> items;
};

// Reads the logins of a file text. Fails with "line N: ..." where the text is
// not YAML, the top level is not a mapping, logins is not a list, an item is
// not a mapping or a field kivo reads does not hold a single value.
Result<TeaFile> readTeaFile(std::string_view text);

// A Go bool as tea's YAML reader fills it: true, True, TRUE written plain, or
// y, yes, on in any of their spellings quoted or not. "true" quoted counts
// too, as the editor has always read it.
bool teaBool(const YamlNode& n);

// ---- The editor's written forms (login_file.cpp). ----

// s unchanged when a YAML 1.1 or 1.2 reader reads it back as the same text
// written plain (a letter or digit, then letters, digits and ._:/~+=@-; not a
// null, a boolean, a number of any base or a time stamp; no final ":"),
// otherwise double-quoted as Quote (base/text.hpp) quotes it.
std::string yamlScalar(std::string_view s);

// The 13 lines of a new item (name, url, token and user pass through yamlScalar).
std::vector<std::string> newLoginBlock(std::string_view itemIndent, std::string_view name,
                                       std::string_view url, std::string_view token, bool isDefault,
                                       std::string_view user);

}  // namespace kivo::gitea
