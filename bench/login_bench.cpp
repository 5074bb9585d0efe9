// The login file with 500 logins: listing it, and the three edits (update one login in the
// middle, make another the default, remove one), each on the file's text in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "gitea/login_file.hpp"
#include "gitea/yaml_reader.hpp"

namespace {

using kivo::gitea::LoginEntry;

// Builds the text of a login file with n entries, named login-0 to login-<n-1>. Only login-0 is
// marked as the default, and the hosts repeat after seven, so login-0 and login-7 share a URL. The
// benchmarks below pick their targets by these names.
std::string file(int n) {
  std::string data = "# tea logins\nlogins:\n";
  for (int i = 0; i < n; ++i) {
    std::string name = "login-" + std::to_string(i);
    for (auto& line : kivo::gitea::newLoginBlock(
             "    ", name, "https://gitea" + std::to_string(i % 7) + ".example.com",
             "token-" + std::to_string(i * 7919), i == 0, "user" + std::to_string(i)))
      data += line + "\n";
  }
  // Another top-level key follows the list, so the last login does not end at the end of the text.
  data += "preferences:\n    editor: false\n    flag_defaults:\n        remote: \"\"\n";
  return data;
}

// Built on the first call and then shared by reference. It is const and the edits return their
// result separately, so each iteration starts from the same 500 logins.
const std::string& file500() {
  static const std::string data = file(500);
  return data;
}

void bmLoginFile500List(benchmark::State& state) {
  const std::string& data = file500();
  for (auto _ : state) {
    auto logins = kivo::gitea::listLogins(data);
    // A wrong count ends the run with an error, so a listing that drops entries is not reported as
    // a fast one.
    if (logins.size() != 500) return state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(logins.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(bmLoginFile500List);

void bmLoginFile500Update(benchmark::State& state) {
  const std::string& data = file500();
  // login-250 is in the text, so this replaces an entry instead of adding one.
  LoginEntry e{.name = "login-250",
               .url = "https://new.example.com",
               .token = "fresh",
               .isDefault = false,
               .user = "someone"};
  for (auto _ : state) {
    auto r = kivo::gitea::upsertLogin(data, e, false);
    if (!r) return state.SkipWithError("upsert failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(bmLoginFile500Update);

void bmLoginFile500SetDefault(benchmark::State& state) {
  const std::string& data = file500();
  for (auto _ : state) {
    // The default moves from login-0, the first entry, to login-499, the last, so the two entries
    // concerned lie at opposite ends of the list.
    auto r = kivo::gitea::setDefaultLogin(data, "login-499");
    if (!r) return state.SkipWithError("set default failed");
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(bmLoginFile500SetDefault);

void bmLoginFile500Remove(benchmark::State& state) {
  const std::string& data = file500();
  for (auto _ : state) {
    // Takes out the first entry, which is also the default one.
    auto r = kivo::gitea::removeLogin(data, "login-0");
    if (!r) return state.SkipWithError("remove failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(bmLoginFile500Remove);

// Growth check: listing files of 50 to 5,000 logins should scale linearly.
void bmLoginFileList(benchmark::State& state) {
  // Made before the loop, so building the text is not timed.
  const std::string data = file(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kivo::gitea::listLogins(data));
  state.SetComplexityN(state.range(0));
}
// The sizes run are 50, 100, 1000 and 5000: both bounds and the powers of ten between them.
BENCHMARK(bmLoginFileList)->RangeMultiplier(10)->Range(50, 5000)->Complexity(benchmark::oN);

void bmLoginFileUpdate(benchmark::State& state) {
  const std::string data = file(static_cast<int>(state.range(0)));
  // The middle entry at every size: login-25 of 50, login-2500 of 5000.
  LoginEntry e{.name = "login-" + std::to_string(state.range(0) / 2),
               .url = "https://x",
               .token = "t",
               .isDefault = false,
               .user = ""};
  for (auto _ : state) benchmark::DoNotOptimize(kivo::gitea::upsertLogin(data, e, false));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(bmLoginFileUpdate)->RangeMultiplier(10)->Range(50, 5000)->Complexity(benchmark::oN);

}  // namespace
