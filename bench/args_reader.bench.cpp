// Reading print_raw's arguments from the request body's JSON text, beside the
// JSON library's parser reading the same text in the same run, for 64 KiB,
// 1 MiB and 8 MiB streams sent as arrays of numbers: the strict reader alone,
// and the reader followed by the three argument readers of print_raw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "shell/args_reader.h"
#include "shell/command_args.h"
#include "support/print_raw_call.h"
#include "support/ratio_reporter.h"

namespace {

// The baseline is the JSON library's full parse of the same call text. Throughput is counted over
// the text's length, not the stream's size, so all three benchmarks share one byte measure.
void BM_LibraryParse(benchmark::State& state) {
  const std::string& text = tarnel::bench::print_raw_call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// 64 << 10, 1 << 20 and 8 << 20 give 65536, 1048576 and 8388608, the suffixes main looks up.
BENCHMARK(BM_LibraryParse)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// The variant the reader returns is kept whole and not checked, so only the reading is timed.
void BM_ReadArgsJson(benchmark::State& state) {
  const std::string& text = tarnel::bench::print_raw_call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto read = tarnel::read_args_json(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadArgsJson)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// Reading and decoding both run inside the loop. std::get throws if the reader did not produce
// JSON. A false return from the helper ends the run early.
void BM_ReadAndDecodePrintRaw(benchmark::State& state) {
  const std::string& text = tarnel::bench::print_raw_call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tarnel::CommandRequest request;
    request.command = "print_raw";
    request.args = std::get<nlohmann::json>(tarnel::read_args_json(text));
    if (!tarnel::bench::read_print_raw_args(state, request, static_cast<std::size_t>(state.range(0)))) return;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadAndDecodePrintRaw)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

// The reporter keeps each run's time by name; if the benchmarks fail to run, the program exits
// with 1.
int main(int argc, char** argv) {
  tarnel::bench::RatioReporter reporter;
  if (!tarnel::bench::run_benchmarks(argc, argv, reporter)) return 1;

  std::printf("\nprint_raw's arguments, time as a share of the library parser's on the same text:\n");
  // Names are built as, for example, "BM_LibraryParse/65536". A size is printed only when all
  // three of its times are positive. A reader taking 2 ms against a 10 ms parse prints x0.200.
  for (const char* size : {"65536", "1048576", "8388608"}) {
    const double parse = reporter.find(std::string("BM_LibraryParse/") + size);
    const double read = reporter.find(std::string("BM_ReadArgsJson/") + size);
    const double decode = reporter.find(std::string("BM_ReadAndDecodePrintRaw/") + size);
    if (parse > 0 && read > 0 && decode > 0) {
      std::printf("  %8s bytes  reader x%.3f, reader + argument readers x%.3f\n", size, read / parse, decode / parse);
    }
  }
  return 0;
}
