#pragma once
// The loop of the import and store benchmarks: the program's side and the raw inserts of the same
// rows in turn on the same emptied table, wall time, the row count checked after each side.
// Counters: `<rate>` and raw_rows_per_s (rows per second), `ratio` the program's rate over the raw.

#include <benchmark/benchmark.h>

#include <chrono>

namespace benchraw {

// `site` gives Empty() and Count(); `program()` is true when it stored every row; the raw side is
// `rawSqlite(site)`, or `rawMySql(site)` (false when it could not connect).
template <typename Site, typename Program>
void ProgramVersusRaw(benchmark::State& state, Site& site, bool mysql, long long rows, const char* rate,
                      Program program, void (*rawSqlite)(Site&), bool (*rawMySql)(Site&)) {
  const auto seconds = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double programTotal = 0, rawTotal = 0;
  for (auto _ : state) {
    site.Empty();
    auto start = std::chrono::steady_clock::now();
    const bool stored = program();
    const double programSeconds = seconds(start);
    if (!stored || site.Count() != rows) return state.SkipWithError("the program did not store every row");
    site.Empty();
    start = std::chrono::steady_clock::now();
    if (mysql) {
      if (!rawMySql(site)) return state.SkipWithError("no raw connection");
    } else {
      rawSqlite(site);
    }
    const double rawSeconds = seconds(start);
    if (site.Count() != rows) return state.SkipWithError("the raw inserts did not store every row");
    programTotal += programSeconds;
    rawTotal += rawSeconds;
    state.SetIterationTime(programSeconds);
  }
  const double done = static_cast<double>(rows) * static_cast<double>(state.iterations());
  state.counters[rate] = done / programTotal;
  state.counters["raw_rows_per_s"] = done / rawTotal;
  state.counters["ratio"] = rawTotal / programTotal;
}

}  // namespace benchraw
