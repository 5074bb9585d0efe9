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
std::string page() {
  std::ifstream in(KIVO_BENCH_DATA "/issues_page.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string page = text.str();
  page.reserve(page.size() + 64);
  return page;
}

template <class T>
void decodePage(benchmark::State& state) {
  const std::string pageItems = page();
  if (pageItems.size() < 1000) return state.SkipWithError("bench/data/issues_page.json not found");
  for (auto _ : state) {
    std::vector<T> items;
    if (!kivo::json::decodeBuffer(pageItems, items) || items.size() != 50) {
      return state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pageItems.size()));
}

void bmDecodeIssuePageWorkflow(benchmark::State& state) {
  decodePage<kivo::gitea::KeepRaw<kivo::gitea::Issue>>(state);
}
BENCHMARK(bmDecodeIssuePageWorkflow);

// The records of `issues list` (no raw text kept).
void bmDecodeIssuePageDaily(benchmark::State& state) { decodePage<kivo::gitea::Issue>(state); }
BENCHMARK(bmDecodeIssuePageDaily);

// Only the validation and the walk, into a record that binds no key.
struct Nothing {};
const kivo::json::FieldTable<Nothing>& jsonFields(const Nothing*) {
  static const kivo::json::FieldTable<Nothing> table;
  return table;
}

void bmDecodeIssuePageParseOnly(benchmark::State& state) { decodePage<Nothing>(state); }
BENCHMARK(bmDecodeIssuePageParseOnly);

}  // namespace
