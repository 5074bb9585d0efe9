// What an item of a login list owns beyond its own lines, for the checks of the tests and the
// fuzz targets alike: the comment lines that are indented into it.
#pragma once

#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "gitea/yaml_reader.hpp"

namespace kivo::fuzz {

// The comment lines right after an item that are indented past its dash,
// with the blank lines before them: the item's own, and removed with it.
inline void markOwnComments(std::string_view text, size_t lead, size_t end,
                            std::vector<bool>& mark) {
  const size_t lineStart = text.rfind('\n', lead == 0 ? 0 : lead - 1);
  const size_t dashColumn = lineStart == std::string_view::npos ? lead : lead - lineStart - 1;
  size_t at = text.find('\n', end);
  int line = gitea::lineNumberAt(text, end) + 1;
  int lastMarked = line - 1;
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const size_t from = at + 1;
    at = text.find('\n', from);
    std::string_view l = text.substr(from, at == std::string_view::npos ? text.npos : at - from);
    std::string_view rest = trimSpace(l);
    if (!rest.empty() && !(rest.starts_with('#') && l.find_first_not_of(' ') > dashColumn)) break;
    // Blank lines go with the comment lines that follow them.
    if (!rest.empty()) {
      for (int k = lastMarked + 1; k <= line; ++k) {
        if (static_cast<size_t>(k) <= mark.size()) mark[static_cast<size_t>(k - 1)] = true;
      }
      lastMarked = line;
    }
    ++line;
  }
}

}  // namespace kivo::fuzz
