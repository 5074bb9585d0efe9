// A test fixture that starts the stand-in server with a scenario and runs the
// kivo binary against it with a token, plus small readers of the server's state
// (the stamps it wrote for relative times) and of its request log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"

namespace kivo::e2e {

class ServerTest : public ::testing::Test {
 protected:
  void start(nlohmann::json scenario) {
    server_ = std::make_unique<fakegitea::Server>(std::move(scenario));
    ASSERT_EQ(server_->scenarioError(), "");
    ASSERT_GT(server_->start(), 0);
  }
  // kivo --url <server> args..., with KIVO_TOKEN set to token.
  RunResult kivo(std::vector<std::string> args, const std::string& token = "t-boss") {
    args.insert(args.begin(), {"--url", server_->url()});
    return runKivo(args, {{"KIVO_TOKEN", token}});
  }
  // Requests made so far, as "METHOD path?query".
  std::vector<std::string> requests() const { return requestLines(server_->requests()); }
  int countPath(const std::string& path) const {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }

  std::unique_ptr<fakegitea::Server> server_;
};

// The record of issue (or pull request) number of repo ("owner/name") in a state.
inline const nlohmann::json& issueState(const nlohmann::json& state, const std::string& repo,
                                        int number) {
  static const nlohmann::json none;
  for (const auto& r : state["repos"]) {
    if (r["full_name"] != repo) continue;
    for (const auto& is : r["issues"]) {
      if (is["number"] == number) return is;
    }
  }
  ADD_FAILURE() << "no " << repo << "#" << number;
  return none;
}

// A table as kivo prints it, for cells of ASCII text: the header, a rule of
// box-drawing characters, then the rows; cells padded to the column widths,
// two spaces apart.
inline std::string asciiTable(const std::vector<size_t>& widths,
                              const std::vector<std::vector<std::string>>& lines) {
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += "  ";
      out += cells[i] + std::string(widths[i] - cells[i].size(), ' ');
    }
    return out + "\n";
  };
  std::string out = line(lines.front());
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) out += "  ";
    for (size_t k = 0; k < widths[i]; ++k) out += "\u2500";
  }
  out += "\n";
  for (size_t r = 1; r < lines.size(); ++r) out += line(lines[r]);
  return out;
}

}  // namespace kivo::e2e
