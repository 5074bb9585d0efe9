// Reading the subcommand words out of a router's message for an unknown subcommand, as the
// routers word it: "…（可用：list | create；…）", "releases 目前支援子命令：list",
// "unknown login subcommand \"x\" (want list, add, default, remove)".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::testing {

// The listed words in their order, or nullopt when the message lists no subcommands.
inline std::optional<std::vector<std::string>> ListedSubcommands(std::string_view message) {
  size_t start = std::string_view::npos;
  for (std::string_view marker : {"可用：", "子命令：", "(want "}) {
    if (size_t at = message.find(marker); at != std::string_view::npos) {
      start = at + marker.size();
      break;
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view list = message.substr(start);
  for (std::string_view end : {"；", "）", ")"}) list = list.substr(0, list.find(end));
  std::vector<std::string> words;
  std::string word;
  for (char c : std::string(list) + " ") {
    if (c == ' ' || c == '|' || c == ',' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

}  // namespace kivo::testing
