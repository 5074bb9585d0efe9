// Text helpers: quoting, white-space trimming, case mapping, UTF-8 decoding and
// Unicode classes (utf8proc tables), by the rules the Go tools kivo stands
// beside use, so that quoted texts come out as theirs do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The text in double quotes: backslash before " and \; \a \b \f \n \r \t \v;
// \xNN (lower-case hex) for other bytes below 0x20, 0x7F and bytes that are not
// valid UTF-8; \uNNNN / \UNNNNNNNN for other characters that are not printable
// (isPrint); every printable character unchanged. Messages quote names with it
// as Go's tools do, byte for byte (strconv.Quote, %q).
std::string quote(std::string_view s);

// Text as it may safely reach a terminal: what could move the cursor, start an escape sequence
// or reorder the line is shown as an escape instead. \n, \r and \t as written; other C0
// controls and DEL as \xNN; C1 controls (U+0080-U+009F) and the bidirectional embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069) as \uNNNN; a byte that is not valid
// UTF-8 as \xNN, as Quote shows it. Everything else, backslashes included, is unchanged.
std::string visibleText(std::string_view s);

// VisibleText of a text meant for one line of at most `limit` characters (the server's message
// of an error): white space is trimmed and every run of it that holds a line end or a tab becomes
// one space; a longer result keeps its first limit-1 characters and ends in "…".
std::string visibleLine(std::string_view s, size_t limit);

// The columns a terminal gives the text: two for each East Asian wide or full-width character
// and emoji, none for combining marks, zero-width and control characters, one for the others
// (utf8proc's widths); a byte that is not valid UTF-8 counts one.
size_t displayWidth(std::string_view s);
// The text when it is at most `width` columns wide; else its longest beginning of at most
// width-1 columns (zero-width characters after the last one kept stay with it) followed by "…".
// A width of 0 gives the empty text.
std::string cutToWidth(std::string_view s, size_t width);

// Removes leading and trailing white space (isSpace).
std::string_view trimSpace(std::string_view s);
std::string toLowerAscii(std::string_view s);
// Every character to its upper or lower case by Unicode's simple (one to one)
// mappings; a byte that is not valid UTF-8 becomes U+FFFD.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
// The parts between the separators: n+1 parts for n separators, empty ones
// kept; an empty sep splits into characters (an invalid byte alone).
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid sequence
  size_t size;    // bytes consumed: 1 for an invalid sequence, 0 at the end
};
// Decodes the UTF-8 character starting at s[pos]: only the shortest encoding of
// a code point that is not a surrogate is one; anything else is one byte of
// kRuneError.
DecodedRune decodeRune(std::string_view s, size_t pos = 0);
// Decodes the character that ends just before s[end], by the same rule.
DecodedRune decodeLastRune(std::string_view s, size_t end);
// Number of characters; an invalid byte counts as one.
size_t runeCount(std::string_view s);
// Appends the UTF-8 encoding of r (kRuneError for invalid code points).
void appendRune(std::string& out, char32_t r);
bool validUtF8(std::string_view s);

// Unicode classes.
bool isLetter(char32_t r);  // categories Lu Ll Lt Lm Lo
bool isDigit(char32_t r);   // category Nd
// \t \n \v \f \r, U+0085, category Zs (U+0020 and U+00A0 among them), U+2028 and U+2029.
bool isSpace(char32_t r);
bool isPrint(char32_t r);  // L M N P S and U+0020 only

}  // namespace kivo
