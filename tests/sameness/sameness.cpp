// The differential test of the views about the user: over random small forges (world.hpp), each
// view runs twice against one stand-in server, once with KIVO_WALK=1 (the walk over every
// repository) and once without (the search where the server has it), and the two runs must be
// alike byte for byte: exit status, standard output and standard error.
//
//   sameness [--scenarios N] [--seed S] [--workers W] [--keep DIR] [--view "ARGS"]...
//            [--search-env K=V]...
//
// Defaults: 50 scenarios from seed 1, as many workers as processors (2 to 8), the views below
// in JSON and as tables. A difference prints the seed, the view and the first line that
// differs, writes the scenario and both runs' outputs to DIR (default: $TMPDIR or /tmp), and
// makes the exit status 1. `--search-env K=V` sets a variable for the run without KIVO_WALK
// only: KIVO_DEBUG=1, say, makes the runs differ on purpose, to see the check fail.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakegitea/server.hpp"
#include "world.hpp"

namespace {

using kivo::e2e::RunResult;

struct Options {
  int scenarios = 50;
  std::uint64_t seed = 1;
  int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  std::string keep;
  std::vector<std::vector<std::string>> views;
  std::map<std::string, std::string> searchEnv;
};

const std::vector<std::vector<std::string>> kViews = {
    {"mine"}, {"pulls"},   {"pulls", "--mine"},       {"pulls", "--reviewer"},
    {"next"}, {"stalled"}, {"members", "--has-work"},
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--scenarios") {
      o.scenarios = std::atoi(value().c_str());
    } else if (a == "--seed") {
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--workers") {
      o.workers = std::atoi(value().c_str());
    } else if (a == "--keep") {
      o.keep = value();
    } else if (a == "--view") {
      o.views.push_back(words(value()));
    } else if (a == "--search-env") {
      std::string kv = value();
      auto eq = kv.find('=');
      if (eq == std::string::npos) return false;
      o.searchEnv[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else {
      return false;
    }
  }
  if (o.views.empty()) o.views = kViews;
  if (o.keep.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    o.keep = tmp && *tmp ? tmp : "/tmp";
  }
  return o.scenarios > 0 && o.workers > 0;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The first line where two texts part, with its number.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ga = static_cast<bool>(std::getline(ia, la)), gb = static_cast<bool>(std::getline(ib, lb));
    if (!ga && !gb) return "they differ only in the last line end";
    if (!ga || !gb || la != lb) {
      return "line " + std::to_string(line) + ":\n  walk:   " + (ga ? la : "(none)") +
             "\n  search: " + (gb ? lb : "(none)");
    }
  }
}

class Driver {
 public:
  explicit Driver(Options o) : o_(std::move(o)) {}

  int run() {
    std::vector<std::thread> workers;
    for (int w = 0; w < o_.workers; ++w)
      workers.emplace_back([this] {
        for (int i; (i = next_++) < o_.scenarios && failures_ == 0;) scenario(o_.seed + i);
      });
    for (auto& t : workers) t.join();
    // How many runs showed something, and how many failed alike, says whether the scenarios
    // exercise the views at all.
    std::cout << "sameness: " << done_ << " scenarios from seed " << o_.seed << ", " << runs_
              << " pairs of runs (" << withItems_ << " listing something, " << failedRuns_
              << " failing alike), " << failures_ << " different\n";
    return failures_ == 0 && done_ == o_.scenarios ? 0 : 1;
  }

 private:
  void scenario(std::uint64_t seed) {
    nlohmann::json world = kivo::sameness::randomWorld(seed);
    kivo::fakegitea::Server server(world);
    if (!server.scenarioError().empty() || server.start() <= 0) {
      fail(seed, world, "the stand-in refused the scenario: " + server.scenarioError(), {}, {}, {});
      return;
    }
    for (auto& view : o_.views) {
      for (bool table : {false, true}) {
        std::vector<std::string> args = {"--url", server.url(), "--token",
                                         kivo::sameness::kCallerToken};
        if (table) args.insert(args.end(), {"--output", "table"});
        args.insert(args.end(), view.begin(), view.end());
        RunResult walk = kivo::e2e::runProgram(kivo::e2e::kivoBinary(), args, {{"KIVO_WALK", "1"}});
        RunResult search = kivo::e2e::runProgram(kivo::e2e::kivoBinary(), args, o_.searchEnv);
        ++runs_;
        if (walk.status != 0) ++failedRuns_;
        if (walk.status == 0 && !walk.out.empty() && walk.out != "[]\n") ++withItems_;
        if (walk.status != search.status || walk.out != search.out || walk.err != search.err) {
          std::string what =
              walk.status != search.status ? "exit status " + std::to_string(walk.status) +
                                                 " against " + std::to_string(search.status)
              : walk.out != search.out ? "standard output, " + firstDifference(walk.out, search.out)
                                       : "standard error, " + firstDifference(walk.err, search.err);
          fail(seed, world, joined(args) + ": " + what, walk, search, args);
          return;
        }
      }
    }
    ++done_;
  }

  void fail(std::uint64_t seed, const nlohmann::json& world, const std::string& what,
            const RunResult& walk, const RunResult& search, const std::vector<std::string>&) {
    std::lock_guard<std::mutex> lock(mu_);
    ++failures_;
    std::error_code ignored;
    std::filesystem::create_directories(o_.keep, ignored);
    std::string base = o_.keep + "/kivo-sameness-" + std::to_string(seed);
    std::ofstream(base + ".json") << world.dump(2) << "\n";
    std::ofstream(base + ".walk.out") << walk.out;
    std::ofstream(base + ".walk.err") << walk.err;
    std::ofstream(base + ".search.out") << search.out;
    std::ofstream(base + ".search.err") << search.err;
    std::cout << "sameness: seed " << seed << " differs: " << what
              << "\n  scenario and outputs: " << base << ".*\n  again: sameness --seed " << seed
              << " --scenarios 1\n";
  }

  Options o_;
  std::atomic<int> next_{0}, done_{0}, runs_{0}, withItems_{0}, failedRuns_{0}, failures_{0};
  std::mutex mu_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::cerr << "usage: sameness [--scenarios N] [--seed S] [--workers W] [--keep DIR] "
                 "[--view \"ARGS\"]... [--search-env K=V]...\n";
    return 2;
  }
  return Driver(std::move(o)).run();
}
