// Reference extraction over large issue bodies: a body without "#", a body
// made of references, and a long run of prefix characters after a letter
// (every start inside it is rejected). Each is measured at growing sizes with
// a fitted complexity, which should come out as O(N).
#include <benchmark/benchmark.h>

#include <string>

#include "workflow/xrefs.hpp"

namespace {

using kivo::workflow::iterXrefs;

// Whole sentences are appended until the text reaches at least n bytes, then the resize cuts it to
// exactly n, so the byte count reported by bmNoHash is the real input size.
std::string noHash(size_t n) {
  std::string s;
  while (s.size() < n) s += "plain words, a path/like/this and a web address http://x/y/1 ";
  s.resize(n);
  return s;
}

// Cycles through three spellings with a rising number: count 3 gives "web#1 #2 acme/web#3 ". No
// number repeats, so every reference is distinct and bmReferences can expect exactly count
// results.
std::string references(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i)
    s += (i % 3 == 0 ? "web#" : i % 3 == 1 ? "#" : "acme/web#") + std::to_string(i + 1) + " ";
  return s;
}

// The text is a few bytes longer than n, for the leading letter and the "#1"; the reported sizes
// count only the run.
std::string rejectedRun(size_t n) { return "é" + std::string(n, 'a') + "#1"; }

void bmNoHash(benchmark::State& state) {
  std::string text = noHash(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(iterXrefs(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(bmNoHash)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

void bmReferences(benchmark::State& state) {
  std::string text = references(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  // Keeping the size makes the result observable and lets the check after the loop reject a run
  // that missed or invented references.
  for (auto _ : state) found = iterXrefs(text).size();
  if (found != static_cast<size_t>(state.range(0))) state.SkipWithError("wrong count");
  state.SetComplexityN(state.range(0));
}
// Sizes are 1024, 4096, 16384, 65536 and then the upper bound 100000 itself.
BENCHMARK(bmReferences)->RangeMultiplier(4)->Range(1 << 10, 100'000)->Complexity(benchmark::oN);

void bmRejectedRun(benchmark::State& state) {
  std::string text = rejectedRun(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(iterXrefs(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(bmRejectedRun)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

void bmResolveReferences(benchmark::State& state) {
  std::vector<std::string> texts{references(static_cast<size_t>(state.range(0)))};
  kivo::workflow::OrgSet orgs{"acme"};
  // Answers from a fixed list without any I/O, so the timing covers only extraction and
  // resolution.
  kivo::workflow::RepoLookup lookup =
      [](const std::string&) -> kivo::Result<std::vector<std::string>> {
    return std::vector<std::string>{"api", "web"};
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kivo::workflow::resolveXrefTargets("acme", "api", texts, orgs, lookup));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(bmResolveReferences)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 100'000)
    ->Complexity(benchmark::oNLogN);

}  // namespace
