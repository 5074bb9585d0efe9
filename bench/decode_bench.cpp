// Decoding one 50-item page of Gitea issues (a listing that mixes issues and pull requests,
// as the stand-in server renders Gitea 1.25's shape; 100 KB) into the Gitea records, as the
// workflow views read it (each object's raw text kept) and as the daily operations do.
// Reported in bytes per second of JSON text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "gitea/records.hpp"

namespace {

// The page as the client holds it: its bytes with room for the parser's padding behind them.
std::string Page() {
  std::ifstream in(KIVO_BENCH_DATA "/issues_page.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string page = text.str();
  page.reserve(page.size() + 64);
  return page;
}

template <class T>
void DecodePage(benchmark::State& state) {
  const std::string page = Page();
  if (page.size() < 1000) return state.SkipWithError("bench/data/issues_page.json not found");
  for (auto _ : state) {
    std::vector<T> items;
    if (!kivo::json::DecodeBuffer(page, items) || items.size() != 50) {
      return state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}

void BM_DecodeIssuePage_Workflow(benchmark::State& state) {
  DecodePage<kivo::gitea::KeepRaw<kivo::gitea::Issue>>(state);
}
BENCHMARK(BM_DecodeIssuePage_Workflow);

// The records of `issues list` (no raw text kept).
void BM_DecodeIssuePage_Daily(benchmark::State& state) { DecodePage<kivo::gitea::Issue>(state); }
BENCHMARK(BM_DecodeIssuePage_Daily);

// Only the validation and the walk, into a record that binds no key.
struct Nothing {};
const kivo::json::FieldTable<Nothing>& jsonFields(const Nothing*) {
  static const kivo::json::FieldTable<Nothing> table;
  return table;
}

void BM_DecodeIssuePage_ParseOnly(benchmark::State& state) { DecodePage<Nothing>(state); }
BENCHMARK(BM_DecodeIssuePage_ParseOnly);

}  // namespace
