// Start-up: from process start to the start page's finished load, for the
// real program and for a bare GTK window with a WebKitGTK view that loads the
// same page, its files served from memory by a scheme handler. Both windows
// are maximised, as the program's is, so both draw the same area. Also the
// memory of the main process (not its web and network processes) a settling
// time after that load: resident, proportional and unique set sizes.
// Each start of the program is paired with a start of the bare window right
// before or after it (the order alternates), so that a drift of the machine
// hits both of a pair alike; the figures are the medians of the pairs'
// ratios program / bare window: the start time (goal: at most 1.0) and the
// proportional set size, which counts a library page shared by several
// processes as a share of it (goal: at most 1.05), the memory ratio last.
// Run under a display with a window manager: scripts/with-display.sh.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One pair of starts per repetition: the program and the bare window, the
// one first that went second in the pair before.
void BM_PairedStarts(benchmark::State& state) {
  static int pairs = 0;
  for (auto _ : state) {
    const bool program_first = pairs++ % 2 == 0;
    tarnel::bench::StartMeasurement program, bare;
    if (program_first) {
      program = run_once(true);
      bare = run_once(false);
    } else {
      bare = run_once(false);
      program = run_once(true);
    }
    if (program.ms < 0 || bare.ms < 0 || program.pss_kib <= 0 || bare.pss_kib <= 0) {
      state.SkipWithError("no finished load within 60 s");
      break;
    }
    state.SetIterationTime(program.ms / 1000.0);
    state.counters["program_ms"] = program.ms;
    state.counters["bare_ms"] = bare.ms;
    state.counters["time_ratio"] = program.ms / bare.ms;
    state.counters["pss_ratio"] = program.pss_kib / bare.pss_kib;
    for (const auto& [name, figure] : {std::pair{"rss", &tarnel::bench::StartMeasurement::rss_kib},
                                       std::pair{"pss", &tarnel::bench::StartMeasurement::pss_kib},
                                       std::pair{"uss", &tarnel::bench::StartMeasurement::uss_kib}}) {
      state.counters[std::string("program_") + name + "_KiB"] = program.*figure;
      state.counters[std::string("bare_") + name + "_KiB"] = bare.*figure;
    }
  }
}
BENCHMARK(BM_PairedStarts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);

// Keeps every pair's figures.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters) figures[name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> figures;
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

  benchmark::Initialize(&argc, argv);
  // Warm-up: the first start of each reads everything from disk.
  if (run_once(false).ms < 0 || run_once(true).ms < 0) {
    std::fprintf(stderr, "no finished load: is there a display?\n");
    return 1;
  }
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& figures = reporter.figures;
  const std::size_t pairs = figures["time_ratio"].size();
  int status = 0;
  if (pairs == 0) {
    std::printf("start-up and memory ratios: not measured\n");
    status = 1;
  } else {
    std::printf("%zu pairs of starts; medians: start to load finished: program %.1f ms, bare window %.1f ms\n", pairs,
                median(figures["program_ms"]), median(figures["bare_ms"]));
    std::printf("main process %d ms after the load, medians in KiB: program RSS %.0f, PSS %.0f, USS %.0f; "
                "bare window RSS %.0f, PSS %.0f, USS %.0f\n",
                kSettleMs, median(figures["program_rss_KiB"]), median(figures["program_pss_KiB"]),
                median(figures["program_uss_KiB"]), median(figures["bare_rss_KiB"]), median(figures["bare_pss_KiB"]),
                median(figures["bare_uss_KiB"]));
    const double time_ratio = median(figures["time_ratio"]);
    std::printf("start-up ratio program / bare window, median of the pairs: %.3f (min %.3f, max %.3f; goal: at most "
                "1.0): %s\n",
                time_ratio, *std::min_element(figures["time_ratio"].begin(), figures["time_ratio"].end()),
                *std::max_element(figures["time_ratio"].begin(), figures["time_ratio"].end()),
                time_ratio <= 1.0 ? "met" : "NOT met");
    // The proportional set size is the goal's figure: it charges each
    // process its share of the pages it maps with others, where the resident
    // size charges every process all of them.
    const double memory_ratio = median(figures["pss_ratio"]);
    std::printf("memory ratio program / bare window (PSS), median of the pairs: %.3f (min %.3f, max %.3f; goal: at "
                "most 1.05): %s\n",
                memory_ratio, *std::min_element(figures["pss_ratio"].begin(), figures["pss_ratio"].end()),
                *std::max_element(figures["pss_ratio"].begin(), figures["pss_ratio"].end()),
                memory_ratio <= 1.05 ? "met" : "NOT met");
  }
  gchar* argv_rm[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), program_folder, bare_folder, nullptr};
  g_spawn_sync(nullptr, argv_rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(program_folder);
  g_free(bare_folder);
  return status;
}
