// Printing 1,000 rows of an issue listing through the printer, as compact JSON and as a
// table (every cell measured in code points, some titles in Chinese).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "gitea/output.hpp"

namespace {

// Counts what would be written, like a pipe that is read at once.
class CountingWriter final : public kivo::Writer {
 public:
  kivo::Status write(std::string_view data) override {
    bytes += data.size();
    ++writes;
    return {};
  }
  size_t bytes = 0, writes = 0;
};

std::vector<kivo::gitea::Values> rows(int n) {
  std::vector<kivo::gitea::Values> rows;
  for (int i = 1; i <= n; ++i) {
    std::string title = i % 4 == 0 ? "登入頁面在空白密碼時當機 #" + std::to_string(i)
                                   : "The search index <leaks> memory & more #" + std::to_string(i);
    rows.push_back({int64_t{i}, title, std::string(i % 3 ? "open" : "closed"),
                    std::string("agent-0") + std::to_string(i % 8),
                    std::vector<std::string>{"bug", "ui"},
                    std::string("2026-12-") + (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
                        "T10:00:00+08:00"});
  }
  return rows;
}

void print(benchmark::State& state, kivo::gitea::Format format) {
  auto fields = kivo::gitea::fields({"number", "title", "state", "author", "labels", "updated"});
  auto tableRows = rows(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    CountingWriter out;
    kivo::gitea::Printer p{format, &out};
    if (!p.printList(fields, tableRows)) return state.SkipWithError("print failed");
    bytes = out.bytes;
    state.counters["writes"] = static_cast<double>(out.writes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 1000);
}

void bmPrint1000RowsJson(benchmark::State& state) { print(state, kivo::gitea::kFormatJson); }
BENCHMARK(bmPrint1000RowsJson);

void bmPrint1000RowsTable(benchmark::State& state) { print(state, kivo::gitea::kFormatTable); }
BENCHMARK(bmPrint1000RowsTable);

}  // namespace
