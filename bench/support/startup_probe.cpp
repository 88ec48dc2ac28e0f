/*
 * Starts a child program with the load probe injected through its environment and times it from
 * just before the spawn to the CLOCK_MONOTONIC moment the probe writes into a pipe. The write
 * end's descriptor number reaches the child as TARNEL_LOAD_PROBE_FD. After the load, it optionally
 * waits and reads the child's memory, then kills the child's whole process group.
 * start_to_load_finished_ms is start_and_measure with the memory step skipped.
 */
#include "support/startup_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace tarnel::bench {
namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Same clock as the probe, so the probe's timestamp and this start can be subtracted directly.
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Rss, Pss and Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup, in KiB.
void read_memory(pid_t pid, StartMeasurement& out) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  // With no readable file, the figures keep their -1 defaults.
  if (!file) return;
  char row[256];
  long long private_kib = 0;
  while (std::fgets(row, sizeof row, file)) {
    long long kib = 0;
    if (std::sscanf(row, "Rss: %lld kB", &kib) == 1) out.rss_kib = static_cast<double>(kib);
    if (std::sscanf(row, "Pss: %lld kB", &kib) == 1) out.pss_kib = static_cast<double>(kib);
    if (std::sscanf(row, "Private_Clean: %lld kB", &kib) == 1 || std::sscanf(row, "Private_Dirty: %lld kB", &kib) == 1) {
      private_kib += kib;
    }
  }
  // USS is the sum of both private rows, e.g. Private_Clean 300 and Private_Dirty 700 give 1000
  // KiB.
  out.uss_kib = static_cast<double>(private_kib);
  std::fclose(file);
}

}  // namespace

const char* load_probe_path() { return TARNEL_LOAD_PROBE; }

double start_to_load_finished_ms(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& environment) {
  // A negative settle time skips the memory reading entirely.
  return start_and_measure(argv, environment, -1).ms;
}

StartMeasurement start_and_measure(const std::vector<std::string>& argv,
                                   const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                                   int settle_ms) {
  StartMeasurement measured;
  int report[2];
  if (pipe(report) != 0) return measured;
  // Only the write end is meant for the child, so the read end is closed across the exec.
  fcntl(report[0], F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    // Earlier probe settings and every key named in `environment` are dropped; a key whose value
    // is nullopt is thus removed, not re-added.
    bool replaced = name == "GTK_MODULES" || name == "TARNEL_LOAD_PROBE_FD";
    for (const auto& [key, value] : environment) replaced = replaced || key == name;
    if (!replaced) env_storage.push_back(text);
  }
  for (const auto& [key, value] : environment) {
    if (value) env_storage.push_back(key + "=" + *value);
  }
  env_storage.push_back(std::string("GTK_MODULES=") + load_probe_path());
  env_storage.push_back("TARNEL_LOAD_PROBE_FD=" + std::to_string(report[1]));
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child leads a new group with its own pid as group id, so kill(-pid) also reaches the
  // processes it starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const long long start = monotonic_ns();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Without closing the parent's write end, read would never see end-of-file after the child's
  // side closes.
  close(report[1]);
  if (spawned != 0) {
    close(report[0]);
    return measured;
  }

  std::string line;
  pollfd waiting{report[0], POLLIN, 0};
  const long long deadline = start + 60'000'000'000LL;
  while (line.find('\n') == std::string::npos && monotonic_ns() < deadline) {
    // Short polls let the 60 s deadline be rechecked even when nothing arrives.
    if (poll(&waiting, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed the pipe or ended without a load
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  const bool loaded = line.find('\n') != std::string::npos;
  if (loaded && settle_ms >= 0) {
    // Polling no descriptors only sleeps for settle_ms.
    poll(nullptr, 0, settle_ms);
    read_memory(pid, measured);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // atoll stops at the newline; e.g. start 5000000000 and line "5750000000\n" give 750 ms.
  if (loaded) measured.ms = static_cast<double>(std::atoll(line.c_str()) - start) / 1e6;
  return measured;
}

}  // namespace tarnel::bench
