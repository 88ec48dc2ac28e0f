// The spooler path: the printer list and one RAW job per delivery.
#include <windows.h>
#include <winspool.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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

// One job between the thread that runs its spooler calls and the command
// that waits for them: every call that returns is progress, and the command
// gives up only once the spooler has been silent for the whole answer
// time-out.
struct JobWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  std::optional<std::optional<std::string>> outcome;  // set once the job's calls have ended
  DWORD job_id = 0;                                   // once StartDocPrinterW returned it
  bool handed_over = false;                           // EndDocPrinter begun: the job may print
  bool abandoned = false;                             // the command stopped waiting

  void progressed() {
    {
      std::lock_guard lock(mutex);
      last_progress = std::chrono::steady_clock::now();
    }
    changed.notify_all();
  }
  // True, and the job marked as handed over, unless the command has gone.
  bool hand_over() {
    std::lock_guard lock(mutex);
    if (!abandoned) handed_over = true;
    return handed_over;
  }
};

// The spooler calls of one RAW job. A job whose command has gone before its
// last call is aborted (deleted) instead of ended.
std::optional<std::string> run_job(const std::string& printer, std::span<const std::uint8_t> data, JobWatch& watch) {
  // WritePrinter counts in 32 bits: a longer stream is refused whole rather
  // than cut short.
  if (data.size() > MAXDWORD) return format_windows_error(windows_error_from_code(ERROR_ARITHMETIC_OVERFLOW));
  std::wstring name = wide(printer);
  HANDLE handle = nullptr;
  if (!::OpenPrinterW(name.data(), &handle, nullptr)) return format_windows_error(last_windows_error());
  watch.progressed();

  std::wstring document = L"Tarnel Receipt";
  std::wstring data_type = L"RAW";
  DOC_INFO_1W job{document.data(), nullptr, data_type.data()};
  const DWORD job_id = ::StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&job));
  if (job_id == 0) {
    const HRESULT error = last_windows_error();
    ::ClosePrinter(handle);
    return format_windows_error(error);
  }
  {
    std::lock_guard lock(watch.mutex);
    watch.job_id = job_id;
  }
  watch.progressed();
  ::StartPagePrinter(handle);
  DWORD written = 0;
  const BOOL wrote = ::WritePrinter(handle, const_cast<std::uint8_t*>(data.data()), static_cast<DWORD>(data.size()),
                                    &written);
  const HRESULT write_error = wrote ? S_OK : last_windows_error();
  watch.progressed();
  ::EndPagePrinter(handle);
  if (watch.hand_over()) {
    ::EndDocPrinter(handle);
  } else {
    ::AbortPrinter(handle);
  }
  ::ClosePrinter(handle);
  if (!wrote) return format_windows_error(write_error);
  return std::nullopt;
}

// Deletes the job through a handle of its own (its thread holds the job's
// handle); true when the spooler confirmed it within kDeleteWait.
bool delete_job(const std::string& printer, DWORD job_id) {
  const std::optional<bool> deleted = run_within(kDeleteWait, [name = wide(printer), job_id]() mutable {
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

std::optional<std::string> print_via_spooler(const std::string& printer, std::span<const std::uint8_t> data,
                                             std::chrono::milliseconds answer_timeout) {
  auto watch = std::make_shared<JobWatch>();
  std::thread([watch, printer, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
    std::optional<std::string> outcome = run_job(printer, bytes, *watch);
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
  // Given up. A job not yet handed over is aborted by its thread once its
  // call returns; a job the spooler may have is deleted here.
  watch->abandoned = true;
  const DWORD job_id = watch->job_id;
  const bool handed_over = watch->handed_over;
  lock.unlock();
  const std::string timed_out = spooler_timeout_text();
  if (job_id == 0) return timed_out;
  const bool deleted = delete_job(printer, job_id);
  return deleted && !handed_over ? timed_out : may_still_print_text(timed_out);
}

}  // namespace tarnel::devices::windows
