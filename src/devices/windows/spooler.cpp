// The spooler path: the printer list and one RAW job per delivery.
#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "devices/bounded_call.h"
#include "devices/device_texts.h"
#include "devices/windows/windows_backend.h"
#include "devices/windows/windows_error.h"
#include "shell/utf8.h"

namespace tarnel::devices::windows {
namespace {

constexpr DWORD kLocalAndConnections = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
constexpr DWORD kNameOnlyLevel = 4;

// A name with an unpaired surrogate lists with an empty name.
std::string printer_name(const wchar_t* name) {
  if (!name) return {};
  std::u16string_view units(reinterpret_cast<const char16_t*>(name));
  return utf16_to_utf8(units).value_or(std::string());
}

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// How long the call that deletes a given-up job may take.
constexpr std::chrono::milliseconds kDeleteWait{1000};

// Spooler calls still running on threads of their own; counted before each
// thread starts, so that nobody reads 0 while one is about to begin.
std::atomic<int> calls_running{0};

class RunningCall {
 public:
  RunningCall() { calls_running.fetch_add(1); }
  ~RunningCall() {
    if (counted_) calls_running.fetch_sub(1);
  }
  RunningCall(RunningCall&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
  RunningCall& operator=(RunningCall&&) = delete;

 private:
  bool counted_ = true;
};

// How far a job's calls have gone. From Starting on the spooler may hold a
// job (StartDocPrinterW may have made it before its answer is lost); from
// HandedOver on it may print whatever is done to it.
enum class JobStage { Waiting, Opening, Starting, Writing, HandedOver };

// One job between the thread that runs its spooler calls and the command
// that waits for them: every call that returns is progress, and the command
// gives up only once the spooler has been silent for the whole answer
// time-out. Once the command has gone the thread takes no further step.
struct JobWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  std::optional<std::optional<std::string>> outcome;  // set once the job's calls have ended
  JobStage stage = JobStage::Waiting;
  DWORD job_id = 0;        // once StartDocPrinterW returned it
  bool abandoned = false;  // the command stopped waiting

  void progressed() {
    {
      std::lock_guard lock(mutex);
      last_progress = std::chrono::steady_clock::now();
    }
    changed.notify_all();
  }
  // Enters `next` unless the command has gone; false then, and the job must
  // go no further.
  bool enter(JobStage next) {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    stage = next;
    return true;
  }
  bool given_up() {
    std::lock_guard lock(mutex);
    return abandoned;
  }
};

// One job at a time for each printer: a job waits until the printer's job
// before it has ended its calls. A try made while the spooler is stuck on an
// earlier job then makes no job of its own, and makes none at all once its
// command has given up: its answer can say that nothing will print.
class PrinterTurns {
 public:
  // True once the printer is this job's; false when the command gave up
  // first.
  bool take(const std::string& printer, JobWatch& watch) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(printer) || watch.given_up(); });
    if (watch.given_up()) return false;
    busy_.insert(printer);
    return true;
  }
  void give_back(const std::string& printer) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(printer);
    }
    freed_.notify_all();
  }
  // A command gave up: a job of its that waits for its turn leaves.
  void wake() {
    { std::lock_guard lock(mutex_); }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::string> busy_;
};

PrinterTurns& printer_turns() {
  static PrinterTurns* turns = new PrinterTurns;  // job threads may outlive static destruction
  return *turns;
}

// A job that may exist and will not be handed over: AbortPrinter deletes it.
// True when the spooler said so.
bool call_off(const SpoolerCalls& calls, HANDLE handle) { return calls.abort(handle) != 0; }

// The spooler calls of one RAW job, made while the printer is this job's.
// The job's own handle is always closed. Once the command has gone, a job
// not yet made is never made, and one made is called off, never written or
// handed over.
std::optional<std::string> run_job_calls(const std::wstring& name, std::span<const std::uint8_t> data,
                                         JobWatch& watch, const SpoolerCalls& calls) {
  if (!watch.enter(JobStage::Opening)) return std::nullopt;
  std::wstring printer = name;
  HANDLE handle = nullptr;
  if (!calls.open_printer(printer.data(), &handle, nullptr)) return format_windows_error(last_windows_error());
  watch.progressed();
  struct Closer {
    HANDLE handle;
    ~Closer() { ::ClosePrinter(handle); }
  } closer{handle};
  if (!watch.enter(JobStage::Starting)) return std::nullopt;

  std::wstring document = L"Tarnel Receipt";
  std::wstring data_type = L"RAW";
  DOC_INFO_1W job{document.data(), nullptr, data_type.data()};
  const DWORD job_id = calls.start_doc(handle, 1, reinterpret_cast<LPBYTE>(&job));
  if (job_id == 0) return format_windows_error(last_windows_error());
  {
    std::lock_guard lock(watch.mutex);
    watch.job_id = job_id;
  }
  watch.progressed();
  if (!watch.enter(JobStage::Writing)) {
    call_off(calls, handle);
    return std::nullopt;
  }
  ::StartPagePrinter(handle);
  HRESULT write_error = S_OK;
  // WritePrinter may take part of what it is given.
  for (std::size_t at = 0; at < data.size();) {
    DWORD written = 0;
    const BOOL wrote = calls.write(handle, const_cast<std::uint8_t*>(data.data() + at),
                                      static_cast<DWORD>(data.size() - at), &written);
    if (!wrote || written == 0) {
      write_error = wrote ? windows_error_from_code(ERROR_WRITE_FAULT) : last_windows_error();
      break;
    }
    at += written;
    watch.progressed();
    if (at < data.size() && watch.given_up()) break;
  }
  ::EndPagePrinter(handle);
  if (write_error != S_OK) {
    // A part of the stream must not print as a receipt.
    const std::string text = format_windows_error(write_error);
    return call_off(calls, handle) ? text : may_still_print_text(text);
  }
  if (!watch.enter(JobStage::HandedOver)) {
    call_off(calls, handle);
    return std::nullopt;
  }
  if (!calls.end_doc(handle)) return may_still_print_text(format_windows_error(last_windows_error()));
  return std::nullopt;
}

std::optional<std::string> run_job(const std::string& printer, std::span<const std::uint8_t> data, JobWatch& watch,
                                   const SpoolerCalls& calls) {
  // WritePrinter counts in 32 bits: a longer stream is refused whole rather
  // than cut short.
  if (data.size() > MAXDWORD) return format_windows_error(windows_error_from_code(ERROR_ARITHMETIC_OVERFLOW));
  if (!printer_turns().take(printer, watch)) return std::nullopt;
  std::optional<std::string> outcome = run_job_calls(wide(printer), data, watch, calls);
  printer_turns().give_back(printer);
  return outcome;
}

// Deletes the job through a handle of its own (its thread holds the job's
// handle); true when the spooler confirmed it within kDeleteWait.
bool delete_job(const std::string& printer, DWORD job_id) {
  const std::optional<bool> deleted =
      run_within(kDeleteWait, [name = wide(printer), job_id, running = RunningCall()]() mutable {
        HANDLE handle = nullptr;
        if (!::OpenPrinterW(name.data(), &handle, nullptr)) return false;
        const bool done = ::SetJobW(handle, job_id, 0, nullptr, JOB_CONTROL_DELETE) != 0;
        ::ClosePrinter(handle);
        return done;
      });
  return deleted.value_or(false);
}

}  // namespace

PrinterListing spooler_list_printers() {
  DWORD needed = 0;
  DWORD count = 0;
  // Sizing only: its own result does not matter, the next call decides.
  ::EnumPrintersW(kLocalAndConnections, nullptr, kNameOnlyLevel, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed, 0);
  if (!::EnumPrintersW(kLocalAndConnections, nullptr, kNameOnlyLevel, buffer.empty() ? nullptr : buffer.data(),
                       static_cast<DWORD>(buffer.size()), &needed, &count)) {
    const HRESULT error = last_windows_error();
    return PrinterListing{false, {}, format_windows_error(error)};
  }
  PrinterListing listing;
  listing.names.reserve(count);
  const auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) listing.names.push_back(printer_name(entries[i].pPrinterName));
  return listing;
}


std::string spooler_timeout_text() { return format_windows_error(windows_error_from_code(ERROR_TIMEOUT)); }

int spooler_calls_running() { return calls_running.load(); }

std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                             std::chrono::milliseconds answer_timeout, const SpoolerCalls& calls) {
  auto watch = std::make_shared<JobWatch>();
  std::thread([watch, printer, bytes = std::vector<std::uint8_t>(data.begin(), data.end()), calls,
               running = RunningCall()] {
    std::optional<std::string> outcome = run_job(printer, bytes, *watch, calls);
    {
      std::lock_guard lock(watch->mutex);
      watch->outcome = std::move(outcome);
    }
    watch->changed.notify_all();
  }).detach();

  std::unique_lock lock(watch->mutex);
  while (!watch->outcome) {
    const auto deadline = watch->last_progress + answer_timeout;
    if (std::chrono::steady_clock::now() >= deadline) break;
    watch->changed.wait_until(lock, deadline);
  }
  if (watch->outcome) return std::move(*watch->outcome);
  // Given up: the job's thread takes no further step, and calls off a job
  // it made once its call returns. Where it had got to decides what may
  // print.
  watch->abandoned = true;
  const JobStage stage = watch->stage;
  const DWORD job_id = watch->job_id;
  lock.unlock();
  printer_turns().wake();
  const std::string timed_out = spooler_timeout_text();
  if (stage < JobStage::Starting) return timed_out;
  if (job_id == 0) return may_still_print_text(timed_out);
  // A job the spooler has is deleted here as well, in case its thread never
  // gets back.
  const bool deleted = delete_job(printer, job_id);
  return deleted && stage < JobStage::HandedOver ? timed_out : may_still_print_text(timed_out);
}

}  // namespace tarnel::devices::windows
