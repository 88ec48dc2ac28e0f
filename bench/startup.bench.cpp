// Start-up: from process start to the start page's finished load, for the
// real program and for a bare GTK window with a WebKitGTK view that loads the
// same page, its files served from memory by a scheme handler, measured in
// the same run. Both windows are maximised, as the program's is, so both
// draw the same area. Also the memory of the main process (not its web and
// network processes) a settling time after that load: resident, proportional
// and unique set sizes. Prints the ratios program / bare window of the start
// time (goal: at most 1.0) and of the proportional set size, which counts a
// library page shared by several processes as a share of it (goal: at most
// 1.05), the memory ratio last; the resident and unique sizes beside it.
// Run under a display with a window manager: scripts/with-display.sh.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/startup_probe.h"

namespace {

// The bare window: the baseline's own process.
int bare_window(const std::string& dist, const std::string& data) {
  gtk_init(nullptr, nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  static std::string root = dist;
  webkit_web_context_register_uri_scheme(
      context, "tarnel",
      [](WebKitURISchemeRequest* request, gpointer) {
        static std::map<std::string, std::string> files;  // read once, then answered from memory
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path.back() == '/') path += "index.html";
        auto found = files.find(path);
        if (found == files.end()) {
          gchar* bytes = nullptr;
          gsize length = 0;
          std::string content;
          if (g_file_get_contents((root + path).c_str(), &bytes, &length, nullptr)) {
            content.assign(bytes, length);
            g_free(bytes);
          } else if (g_file_get_contents((root + "/index.html").c_str(), &bytes, &length, nullptr)) {
            content.assign(bytes, length);
            g_free(bytes);
          }
          found = files.emplace(path, std::move(content)).first;
        }
        const char* type = "application/octet-stream";
        const auto ends = [&](const char* suffix) { return path.ends_with(suffix); };
        if (ends(".html")) type = "text/html";
        else if (ends(".js")) type = "text/javascript";
        else if (ends(".css")) type = "text/css";
        else if (ends(".woff2")) type = "font/woff2";
        else if (ends(".txt")) type = "text/plain";
        GInputStream* stream = g_memory_input_stream_new_from_data(found->second.data(),
                                                                   static_cast<gssize>(found->second.size()), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(found->second.size()), type);
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 820);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tarnel://localhost/index.html");
  gtk_main();
  return 0;
}

std::string self_path;
std::string program_data;
std::string bare_data;

// Time after the finished load before the memory is read: the start page
// draws and runs its scripts meanwhile.
constexpr int kSettleMs = 1000;

tarnel::bench::StartMeasurement run_once(bool program) {
  if (program) {
    return tarnel::bench::start_and_measure({TARNEL_EXE}, {{"WEBVIEW2_USER_DATA_FOLDER", program_data}}, kSettleMs);
  }
  return tarnel::bench::start_and_measure(
      {self_path, "--bare-window", std::string(TARNEL_SOURCE_DIR) + "/web-dist", bare_data}, {}, kSettleMs);
}

void BM_StartToLoadFinished(benchmark::State& state) {
  const bool program = state.range(0) == 1;
  for (auto _ : state) {
    const tarnel::bench::StartMeasurement measured = run_once(program);
    if (measured.ms < 0 || measured.rss_kib < 0) {
      state.SkipWithError("no finished load within 60 s");
      break;
    }
    state.SetIterationTime(measured.ms / 1000.0);
    state.counters["rss_KiB"] = measured.rss_kib;
    state.counters["pss_KiB"] = measured.pss_kib;
    state.counters["uss_KiB"] = measured.uss_kib;
  }
}
BENCHMARK(BM_StartToLoadFinished)
    ->ArgName("program")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15);

// Keeps the median start of each: the aggregate over its repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred) continue;
      const bool program = run.benchmark_name().find("program:1") != std::string::npos;
      (program ? program_ms : bare_ms) = run.GetAdjustedRealTime();
      (program ? program_starts : bare_starts) = run.repetitions;
      for (const char* name : {"rss_KiB", "pss_KiB", "uss_KiB"}) {
        if (auto counter = run.counters.find(name); counter != run.counters.end()) {
          (program ? program_memory : bare_memory)[name] = counter->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double program_ms = -1, bare_ms = -1;
  std::map<std::string, double> program_memory, bare_memory;
  std::int64_t program_starts = 0, bare_starts = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--bare-window") == 0) return bare_window(argv[2], argv[3]);

  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  self_path.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  gchar* program_folder = g_dir_make_tmp("tarnel-bench-program-XXXXXX", nullptr);
  gchar* bare_folder = g_dir_make_tmp("tarnel-bench-bare-XXXXXX", nullptr);
  program_data = program_folder;
  bare_data = bare_folder;

  // The starts of both interleave at random, so a drift of the machine hits
  // both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Warm-up: the first start of each reads everything from disk.
  if (run_once(false).ms < 0 || run_once(true).ms < 0) {
    std::fprintf(stderr, "no finished load: is there a display?\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  int status = 0;
  if (reporter.program_ms <= 0 || reporter.bare_ms <= 0) {
    std::printf("start-up ratio: not measured\n");
    status = 1;
  } else {
    std::printf("start to load finished, medians: program %.1f ms (%lld starts), bare window %.1f ms (%lld starts)\n",
                reporter.program_ms, static_cast<long long>(reporter.program_starts), reporter.bare_ms,
                static_cast<long long>(reporter.bare_starts));
    const double ratio = reporter.program_ms / reporter.bare_ms;
    std::printf("start-up ratio program / bare window: %.3f (goal: at most 1.0): %s\n", ratio,
                ratio <= 1.0 ? "met" : "NOT met");
  }
  // The proportional set size is the goal's figure: it charges each process
  // its share of the pages it maps with others, where the resident size
  // charges every process all of them.
  auto& program_memory = reporter.program_memory;
  auto& bare_memory = reporter.bare_memory;
  if (program_memory["pss_KiB"] <= 0 || bare_memory["pss_KiB"] <= 0) {
    std::printf("memory ratio: not measured\n");
    status = 1;
  } else {
    std::printf("main process %d ms after the load, medians in KiB: program RSS %.0f, PSS %.0f, USS %.0f; "
                "bare window RSS %.0f, PSS %.0f, USS %.0f\n",
                kSettleMs, program_memory["rss_KiB"], program_memory["pss_KiB"], program_memory["uss_KiB"],
                bare_memory["rss_KiB"], bare_memory["pss_KiB"], bare_memory["uss_KiB"]);
    std::printf("RSS ratio %.3f, USS ratio %.3f\n", program_memory["rss_KiB"] / bare_memory["rss_KiB"],
                program_memory["uss_KiB"] / bare_memory["uss_KiB"]);
    const double ratio = program_memory["pss_KiB"] / bare_memory["pss_KiB"];
    std::printf("memory ratio program / bare window (PSS): %.3f (goal: at most 1.05): %s\n", ratio,
                ratio <= 1.05 ? "met" : "NOT met");
  }
  gchar* argv_rm[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), program_folder, bare_folder, nullptr};
  g_spawn_sync(nullptr, argv_rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(program_folder);
  g_free(bare_folder);
  return status;
}
