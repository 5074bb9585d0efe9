// What the fuzz targets share: a property check that stops the process with a
// message (libFuzzer then keeps the input as a crash), and the ways an input
// becomes lines or an argument list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::fuzz {

[[noreturn]] inline void failed(const char* file, int line, const char* cond,
                                const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, cond, detail.c_str());
  std::abort();
}

// Splits at every "\n"; a final "\n" does not start another piece.
inline std::vector<std::string> splitArgs(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    out.emplace_back(data.substr(0, nl));
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  return out;
}

// The text of a list for a failure message: one quoted piece per element.
inline std::string show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + list[i] + "\"";
  }
  return out + "]";
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kivo::fuzz

// Checks a property of the code under test; detail is evaluated only on failure.
#define FUZZ_CHECK(cond, detail)                                          \
  do {                                                                    \
    if (!(cond)) ::kivo::fuzz::failed(__FILE__, __LINE__, #cond, detail); \
  } while (0)
