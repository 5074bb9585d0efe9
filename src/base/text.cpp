// Text helpers. UTF-8 decoding takes only shortest, non-surrogate encodings (an
// invalid sequence is one byte of U+FFFD), so that quoting, trimming and
// counting agree with what users of the Go tools expect.
#include "base/text.hpp"

#include <utf8proc.h>

namespace kivo {

namespace {

// Escapes, trims, measures, maps and splits byte strings, reading them as UTF-8 wherever
// characters matter. Character loops advance by the size decodeRune returns and must test the
// index against the end first, because at the end that size is 0. A rune of kRuneError with size 1
// marks an invalid byte, while a properly encoded U+FFFD has size 3, so both fields are tested
// together. visibleLine builds on trimSpace and visibleText, cutToWidth on displayWidth. No state
// is kept between calls.
constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, padding with zeros and dropping higher bits: 0x1B
// with 2 digits takes shift 4 and then 0, giving "1b".
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// Values past U+10FFFF count as unassigned, so isLetter, isDigit and isPrint turn them down
// without a table lookup.
utf8proc_category_t categoryOf(char32_t r) {
  if (r > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool validRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Applies a rune mapping: every character, an invalid byte included (as
// U+FFFD), goes through the mapping.
template <class F>
std::string mapRunes(std::string_view s, F mapping) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    appendRune(out, mapping(d.rune));
    i += d.size;
  }
  return out;
}

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    // An encoded U+FFFD (size 3) is left to the printable case below; only a byte that failed to
    // decode is written from the raw input, since its rune no longer tells which byte it was.
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrint(r)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

namespace {

bool bidiControl(char32_t r) {
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// The length of the prefix that VisibleText leaves as it is.
size_t visiblePrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    if (b < 0x80) return i;
    DecodedRune d = decodeRune(s, i);
    if ((d.rune == kRuneError && d.size == 1) || d.rune < 0xA0 || bidiControl(d.rune)) return i;
    i += d.size;
  }
  return i;
}

}  // namespace

std::string visibleText(std::string_view s) {
  size_t i = visiblePrefix(s);
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    DecodedRune d = decodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (d.rune == '\n') {
      out += "\\n";
    } else if (d.rune == '\r') {
      out += "\\r";
    } else if (d.rune == '\t') {
      out += "\\t";
    } else if (d.rune < 0x80) {
      out += "\\x";
      appendHex(out, d.rune, 2);
    } else {
      // visiblePrefix stopped here, so above ASCII the rune is a C1 control or a bidirectional
      // control, and both fit four digits.
      out += "\\u";
      appendHex(out, d.rune, 4);
    }
    i += d.size;
    // Each turn escapes the one character the scan stopped at, then copies the untouched stretch
    // up to the next one.
    size_t clean = visiblePrefix(s.substr(i));
    out.append(s.substr(i, clean));
    i += clean;
  }
  return out;
}

std::string visibleLine(std::string_view s, size_t limit) {
  if (limit == 0) return {};
  std::string_view text = trimSpace(s);
  std::string joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = decodeRune(text, i);
    if (!isSpace(d.rune)) {
      joined.append(text.substr(i, d.size));
      i += d.size;
      continue;
    }
    // A run of white space: one space for a run that breaks the line, else the run as it is.
    size_t end = i;
    bool breaks = false;
    while (end < text.size()) {
      DecodedRune w = decodeRune(text, end);
      if (!isSpace(w.rune)) break;
      breaks = breaks || w.rune == '\n' || w.rune == '\r' || w.rune == '\t' || w.rune == '\v' ||
               w.rune == '\f' || w.rune == 0x85 || w.rune == 0x2028 || w.rune == 0x2029;
      end += w.size;
    }
    // Line breaks have to go before visibleText sees the text, which would otherwise write them
    // out as \n. Two spaces between words stay two, while a space, a newline and a space become
    // one space.
    joined.append(breaks ? std::string_view(" ") : text.substr(i, end - i));
    i = end;
  }
  std::string shown = visibleText(joined);
  // The limit counts the escaped form, so one control byte shown as \x1b uses four characters.
  if (runeCount(shown) <= limit) return shown;
  size_t at = 0;
  // Steps over limit-1 characters to leave room for the ellipsis: with limit 5, "abcdefg" is cut
  // after four and becomes "abcd…". The text has more than limit characters here, so the walk
  // cannot run off its end.
  for (size_t kept = 0; kept + 1 < limit; ++kept) at += decodeRune(shown, at).size;
  shown.resize(at);
  shown += "\u2026";
  return shown;
}

namespace {

size_t runeWidth(const DecodedRune& d) {
  if (d.rune == kRuneError && d.size == 1) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.rune));
  return w > 0 ? static_cast<size_t>(w) : 0;
}

}  // namespace

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    width += runeWidth(d);
    i += d.size;
  }
  return width;
}

std::string cutToWidth(std::string_view s, size_t width) {
  if (displayWidth(s) <= width) return std::string(s);
  if (width == 0) return {};
  size_t used = 0, at = 0;
  while (at < s.size()) {
    DecodedRune d = decodeRune(s, at);
    size_t w = runeWidth(d);
    // One column is held back for the ellipsis. At width 4, three characters of two columns each
    // need 6; the first fits, the second would make 4 > 3, so the result is one character and the
    // ellipsis, 3 columns wide. A zero-width character cannot trip this test.
    if (used + w > width - 1) break;
    used += w;
    at += d.size;
  }
  std::string out(s.substr(0, at));
  out += "\u2026";
  return out;
}

// The result is a view into s and lives only as long as the text behind it. For text that is all
// white space, the first loop reaches the end and the second does not run, leaving an empty view.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    DecodedRune d = decodeRune(s, start);
    if (!isSpace(d.rune)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    DecodedRune d = decodeLastRune(s, end);
    if (!isSpace(d.rune)) break;
    end -= d.size;
  }
  return s.substr(start, end - start);
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpper(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapRunes(s, [](char32_t r) {
    // utf8proc maps ß to ẞ, which Unicode's simple mappings (and Go) do not.
    if (!validRune(r) || r == 0xDF) return r;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  });
}

std::string toLower(std::string_view s) {
  if (isASCII(s)) return toLowerAscii(s);
  return mapRunes(s, [](char32_t r) {
    return validRune(r) ? static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)))
                        : r;
  });
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool hasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    // The text's characters, each a part (an invalid byte alone).
    for (size_t i = 0; i < s.size();) {
      size_t n = decodeRune(s, i).size;
      parts.emplace_back(s.substr(i, n));
      i += n;
    }
    return parts;
  }
  size_t start = 0;
  for (size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + sep.size()) {
    parts.emplace_back(s.substr(start, pos - start));
  }
  // The text after the last separator is a part even when empty, so an empty text gives one empty
  // part here but none with an empty sep.
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

DecodedRune decodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {kRuneError, 0};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut off by the end of the text costs one byte, and the bytes after it are decoded
  // on their own.
  if (s.size() - pos < need) return {kRuneError, 1};
  for (size_t k = 1; k < need; ++k) {
    unsigned char b = byte(pos + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kRuneError, 1};
    // Each following byte adds six bits: for E2 82 AC, r goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need};
}

DecodedRune decodeLastRune(std::string_view s, size_t end) {
  if (end > s.size()) end = s.size();
  if (end == 0) return {kRuneError, 0};
  size_t start = end - 1;
  unsigned char last = static_cast<unsigned char>(s[start]);
  if (last < 0x80) return {last, 1};
  // Step back to the nearest possible start byte, at most three bytes.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune d = decodeRune(s.substr(0, end), start);
  // The character must finish exactly at end. With E2 82 AC 80, the search goes back to E2, whose
  // character takes three of the four bytes, so the final 80 counts alone as invalid.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += decodeRune(s, i).size) ++n;
  return n;
}

void appendRune(std::string& out, char32_t r) {
  if (!validRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // The reverse of decodeRune's shifts: U+20AC gives 0xE0|0x2, 0x80|0x2 and 0x80|0x2C, that is
    // E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool validUtF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

bool isLetter(char32_t r) {
  switch (categoryOf(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t r) { return categoryOf(r) == UTF8PROC_CATEGORY_ND; }

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isPrint(char32_t r) {
  if (r == ' ') return true;
  utf8proc_category_t c = categoryOf(r);
  // Relies on utf8proc numbering its letter, mark, number, punctuation and symbol categories in
  // one unbroken run from LU to SO; separators, controls and unassigned code points lie outside
  // it.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

}  // namespace kivo
