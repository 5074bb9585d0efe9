// Go-exact JSON writing: string escaping, float texts, re-indentation and
// the validity test. Floats take their shortest round-trip digits from
// std::to_chars; only the placement of point and exponent is ours.
#include "base/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace kivo::json {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Shortest round-trip digits of a finite, non-zero |v| and the position of
// the decimal point relative to them: value = 0.d1d2d3... * 10^point.
struct Digits {
  std::string digits;
  int point;
};

Digits shortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));  // d.ddde±XX
  size_t e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  int exp = 0;
  std::string_view et = text.substr(e + 1);
  if (et.front() == '+') et.remove_prefix(1);
  std::from_chars(et.data(), et.data() + et.size(), exp);
  d.point = exp + 1;
  return d;
}

// Shortest digits placed without an exponent, no trailing zeros.
void appendPlain(std::string& out, bool neg, const Digits& d) {
  if (neg) out.push_back('-');
  int nd = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= nd) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.point));
  }
}

// Shortest digits placed as d.ddde±XX, with at least two exponent digits.
void appendExponent(std::string& out, bool neg, const Digits& d) {
  if (neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// The text of a value that has no digits of its own: NaN, +Inf, -Inf, 0 and -0.
std::string specialText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return std::signbit(v) ? "-0" : "0";
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendNewline(std::string& out, int depth) {
  out.push_back('\n');
  if (depth > 0) out.append(static_cast<size_t>(depth) * 2, ' ');
}

// A recursive-descent check of the JSON grammar with the limits of Go's
// scanner: strings may hold any byte from 0x20 on (valid UTF-8 or not), a
// \u escape needs four hex digits (lone surrogates pass), numbers are only
// checked for their form, and nesting stops at 10000 levels.
class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  bool document() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 10000;

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return str();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    skipSpace();
    if (peek() == '}') return ++i_, true;
    for (;;) {
      skipSpace();
      if (peek() != '"' || !str()) return false;
      skipSpace();
      if (peek() != ':') return false;
      ++i_;
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() != '}') return false;
      ++i_;
      return true;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    skipSpace();
    if (peek() == ']') return ++i_, true;
    for (;;) {
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() != ']') return false;
      ++i_;
      return true;
    }
  }

  bool str() {
    ++i_;  // opening quote
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size() || !isHex(s_[i_])) return false;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool number() {
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skipSpace() {
    while (i_ < s_.size() && isJSONSpace(s_[i_])) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The ASCII bytes a JSON string carries as they are: printable ones other than '"' and '\\',
// and, when HTML is escaped, other than '<', '>' and '&'.
struct PlainBytes {
  std::array<bool, 256> html{}, text{};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) {
      text[c] = c != '"' && c != '\\';
      html[c] = text[c] && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr PlainBytes kPlainBytes;

}  // namespace

void appendString(std::string& out, std::string_view s, HTMLEscape html) {
  out.push_back('"');
  const std::array<bool, 256>& plain = html == HTMLEscape::On ? kPlainBytes.html : kPlainBytes.text;
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (plain[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, start, i - start);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          out += "\\u00";
          out.push_back(kLowerHex[b >> 4]);
          out.push_back(kLowerHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Line and paragraph separators end lines in JavaScript source.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s, start, s.size() - start);
  out.push_back('"');
}

Status appendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return failPlain("json: unsupported value: " + specialText(v));
  if (v == 0) {
    out += specialText(v);
    return {};
  }
  double abs = std::fabs(v);
  Digits d = shortestDigits(v);
  if (abs >= 1e-6 && abs < 1e21) {
    appendPlain(out, v < 0, d);
    return {};
  }
  size_t from = out.size();
  appendExponent(out, v < 0, d);
  // Go writes e-07 as e-7 (one digit of exponent needs no padding in JSON).
  size_t n = out.size() - from;
  if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
      out[out.size() - 2] == '0') {
    out.erase(out.size() - 2, 1);
  }
  return {};
}

std::string formatFloatV(double v) {
  if (!std::isfinite(v) || v == 0) return specialText(v);
  Digits d = shortestDigits(v);
  int exp = d.point - 1;
  std::string out;
  if (exp < -4 || exp >= 6) {
    appendExponent(out, v < 0, d);
  } else {
    appendPlain(out, v < 0, d);
  }
  return out;
}

std::string indent(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;            // current indentation level
  int nesting = 0;          // open containers
  bool needIndent = false;  // a container was just opened: indent unless it closes at once
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isJSONSpace(c)) {
      // Space between tokens goes; space after the whole value stays, as in Go.
      if (nesting == 0 && !out.empty()) out.push_back(c);
      continue;
    }
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      appendNewline(out, ++depth);
    }
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        j = j < text.size() ? j : text.size() - 1;
        out.append(text, i, j - i + 1);
        i = j;
        break;
      }
      case '{':
      case '[':
        needIndent = true;
        ++nesting;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        appendNewline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          appendNewline(out, --depth);
        }
        --nesting;
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool valid(std::string_view text) { return Checker(text).document(); }

void writeJSON(std::string& b, std::string_view s) { appendString(b, s, HTMLEscape::Off); }

void writeJSON(std::string& b, int64_t v) { b += std::to_string(v); }

}  // namespace kivo::json
