// The login file with 500 logins: listing it, and the three edits (update one login in the
// middle, make another the default, remove one), each on the file's text in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "gitea/login_file.hpp"
#include "gitea/yaml_reader.hpp"

namespace {

using kivo::gitea::LoginEntry;

std::string File(int n) {
  std::string data = "# tea logins\nlogins:\n";
  for (int i = 0; i < n; ++i) {
    std::string name = "login-" + std::to_string(i);
    for (auto& line : kivo::gitea::newLoginBlock(
             "    ", name, "https://gitea" + std::to_string(i % 7) + ".example.com",
             "token-" + std::to_string(i * 7919), i == 0, "user" + std::to_string(i)))
      data += line + "\n";
  }
  data += "preferences:\n    editor: false\n    flag_defaults:\n        remote: \"\"\n";
  return data;
}

const std::string& File500() {
  static const std::string data = File(500);
  return data;
}

void BM_LoginFile500_List(benchmark::State& state) {
  const std::string& data = File500();
  for (auto _ : state) {
    auto logins = kivo::gitea::ListLogins(data);
    if (logins.size() != 500) return state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(logins.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_LoginFile500_List);

void BM_LoginFile500_Update(benchmark::State& state) {
  const std::string& data = File500();
  LoginEntry e{.Name = "login-250",
               .URL = "https://new.example.com",
               .Token = "fresh",
               .Default = false,
               .User = "someone"};
  for (auto _ : state) {
    auto r = kivo::gitea::UpsertLogin(data, e, false);
    if (!r) return state.SkipWithError("upsert failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_LoginFile500_Update);

void BM_LoginFile500_SetDefault(benchmark::State& state) {
  const std::string& data = File500();
  for (auto _ : state) {
    auto r = kivo::gitea::SetDefaultLogin(data, "login-499");
    if (!r) return state.SkipWithError("set default failed");
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_LoginFile500_SetDefault);

void BM_LoginFile500_Remove(benchmark::State& state) {
  const std::string& data = File500();
  for (auto _ : state) {
    auto r = kivo::gitea::RemoveLogin(data, "login-0");
    if (!r) return state.SkipWithError("remove failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_LoginFile500_Remove);

// Growth check: listing files of 50 to 5,000 logins should scale linearly.
void BM_LoginFile_List(benchmark::State& state) {
  const std::string data = File(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kivo::gitea::ListLogins(data));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoginFile_List)->RangeMultiplier(10)->Range(50, 5000)->Complexity(benchmark::oN);

void BM_LoginFile_Update(benchmark::State& state) {
  const std::string data = File(static_cast<int>(state.range(0)));
  LoginEntry e{.Name = "login-" + std::to_string(state.range(0) / 2),
               .URL = "https://x",
               .Token = "t",
               .Default = false,
               .User = ""};
  for (auto _ : state) benchmark::DoNotOptimize(kivo::gitea::UpsertLogin(data, e, false));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoginFile_Update)->RangeMultiplier(10)->Range(50, 5000)->Complexity(benchmark::oN);

}  // namespace
