// A job's spooler calls made to hang or fail one at a time, the others the
// system's (Wine's spooler over the test host's scheduler), which Wine's own
// calls never do: what the job does next is told by the calls it makes, its
// answer and what reaches the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "devices/device_texts.h"
#include "devices/windows/support/device_calls.h"
#include "devices/windows/windows_backend.h"

namespace tarnel::devices {
namespace {

using namespace testing;
using windows::SpoolerCalls;
using Journal = std::vector<std::string>;

// The replaced calls the job made, in order.
struct CallJournal {
  std::mutex mutex;
  Journal calls;
  void add(const char* call) {
    std::lock_guard lock(mutex);
    calls.emplace_back(call);
  }
  Journal taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
} journal;

// A call that waits until the test lets it go on, then makes the system's.
struct Hold {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = true;
  void wait() {
    std::unique_lock lock(mutex);
    released_changed.wait(lock, [&] { return released; });
  }
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      released = value;
    }
    released_changed.notify_all();
  }
} hold;

WINBOOL WINAPI open_logged(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
  journal.add("open");
  return ::OpenPrinterW(name, handle, defaults);
}
WINBOOL WINAPI open_held(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
  journal.add("open");
  hold.wait();
  return ::OpenPrinterW(name, handle, defaults);
}
DWORD WINAPI start_logged(HANDLE handle, DWORD level, LPBYTE info) {
  journal.add("start");
  return ::StartDocPrinterW(handle, level, info);
}
DWORD WINAPI start_held(HANDLE handle, DWORD level, LPBYTE info) {
  journal.add("start");
  hold.wait();
  return ::StartDocPrinterW(handle, level, info);
}
DWORD WINAPI start_refused(HANDLE, DWORD, LPBYTE) {
  journal.add("start");
  ::SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}
WINBOOL WINAPI write_logged(HANDLE handle, LPVOID bytes, DWORD size, LPDWORD written) {
  journal.add("write");
  return ::WritePrinter(handle, bytes, size, written);
}
WINBOOL WINAPI write_held(HANDLE handle, LPVOID bytes, DWORD size, LPDWORD written) {
  journal.add("write");
  hold.wait();
  return ::WritePrinter(handle, bytes, size, written);
}
WINBOOL WINAPI write_failing(HANDLE, LPVOID, DWORD, LPDWORD written) {
  journal.add("write");
  *written = 0;
  ::SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
// Takes at most 100 bytes a call.
WINBOOL WINAPI write_in_parts(HANDLE handle, LPVOID bytes, DWORD size, LPDWORD written) {
  journal.add("write");
  return ::WritePrinter(handle, bytes, std::min<DWORD>(size, 100), written);
}
WINBOOL WINAPI end_logged(HANDLE handle) {
  journal.add("end");
  return ::EndDocPrinter(handle);
}
WINBOOL WINAPI end_failing(HANDLE) {
  journal.add("end");
  ::SetLastError(ERROR_NOT_READY);
  return FALSE;
}
WINBOOL WINAPI abort_logged(HANDLE handle) {
  journal.add("abort");
  return ::AbortPrinter(handle);
}
WINBOOL WINAPI abort_failing(HANDLE) {
  journal.add("abort");
  ::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

SpoolerCalls logged() { return SpoolerCalls{open_logged, start_logged, write_logged, end_logged, abort_logged}; }

bool calls_end_within(std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (windows::spooler_calls_running() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return windows::spooler_calls_running() == 0;
}

// What reached the printer of the jobs the scheduler got for Receipts since
// it had `before` of them; a job that never reaches it reads "none".
std::vector<std::string> printed_since(int before) {
  std::vector<std::string> printed;
  for (int jobs = jobs_of("Receipts"); jobs > before; --jobs) {
    const std::string job = ask_test_host("job 30000");
    printed.push_back(job.starts_with("ok ") ? job.substr(3) : "none");
  }
  return printed;
}

std::string code_text(const char* code) { return std::string(R"(([^\r\n]*[^\s] )?\()") + code + R"(\))"; }

struct StepCase {
  const char* name;
  SpoolerCalls calls;
  Journal made;        // the calls made, the held one released after the answer
  // The answer says that the receipt may still print; nullopt where that
  // follows a deletion that Wine confirms without making it.
  std::optional<bool> noted;
  const char* code;    // of the failure, after the note if any
  bool data_may_print;
};

void expect_step(const StepCase& c, std::chrono::milliseconds answer_timeout, bool held) {
  SCOPED_TRACE(c.name);
  const int jobs_before = jobs_of("Receipts");
  ASSERT_GE(jobs_before, 0) << "run through scripts/test-windows.sh";
  const SpoolerHandles handles = spooler_handles();
  const std::vector<std::uint8_t> data(256, 'S');
  if (held) hold.set(false);
  const std::optional<std::string> answer = windows::print_via_spooler("Receipts", data, answer_timeout, c.calls);
  hold.set(true);
  ASSERT_TRUE(calls_end_within(std::chrono::seconds(20)));
  EXPECT_EQ(journal.taken(), c.made);
  EXPECT_TRUE(spooler_handles_return_to(handles));
  if (!c.code) {
    EXPECT_FALSE(answer) << *answer;
  } else {
    ASSERT_TRUE(answer);
    const std::string note = std::string(kMayStillPrintNote) + " ";
    if (c.noted) EXPECT_EQ(answer->starts_with(note), *c.noted) << *answer;
    const std::string failure = answer->starts_with(note) ? answer->substr(note.size()) : *answer;
    EXPECT_TRUE(std::regex_match(failure, std::regex(code_text(c.code)))) << *answer;
  }
  // Under Wine a job made prints what was written to it when its handle
  // closes, whatever was called off: an empty one at most, unless the
  // stream was written.
  for (const std::string& job : printed_since(jobs_before)) {
    EXPECT_TRUE(job == "none" || job.empty() || (c.data_may_print && job == hex_of(data))) << job.substr(0, 64);
  }
}

// The command gives up while one call hangs. A job not yet begun is never
// made (the plain time-out); one that may exist is never written or handed
// over once the command has gone, only called off, and its answer has the
// note.
TEST(WindowsSpoolerSteps, AJobGivenUpTakesNoFurtherStep) {
  const SpoolerCalls held_open{open_held, start_logged, write_logged, end_logged, abort_logged};
  const SpoolerCalls held_start{open_logged, start_held, write_logged, end_logged, abort_logged};
  const SpoolerCalls held_write{open_logged, start_logged, write_held, end_logged, abort_logged};
  const StepCase cases[] = {
      {"OpenPrinterW hangs", held_open, {"open"}, false, "0x800705B4", false},
      {"StartDocPrinterW hangs", held_start, {"open", "start", "abort"}, true, "0x800705B4", false},
      // The command deletes the job too; Wine confirms that and prints the
      // job all the same when its handle closes.
      {"WritePrinter hangs", held_write, {"open", "start", "write", "abort"}, std::nullopt, "0x800705B4", true},
  };
  // The calls before the held one take tens of milliseconds under Wine: a
  // silence of 2 s is the held call's, even on a loaded machine.
  for (const StepCase& c : cases) expect_step(c, std::chrono::seconds(2), true);
}

// Calls that fail: a refused job is none; a stream that failed is called
// off so that no part of it prints as a receipt, and only a confirmed
// call-off makes the failure plain; a job not ended may still print.
TEST(WindowsSpoolerSteps, AFailedCallAnswersWhatMayStillPrint) {
  SpoolerCalls refused = logged();
  refused.start_doc = start_refused;
  SpoolerCalls write_fails = logged();
  write_fails.write = write_failing;
  SpoolerCalls nothing_called_off = write_fails;
  nothing_called_off.abort = abort_failing;
  SpoolerCalls end_fails = logged();
  end_fails.end_doc = end_failing;
  SpoolerCalls in_parts = logged();
  in_parts.write = write_in_parts;
  const StepCase cases[] = {
      {"StartDocPrinterW refused", refused, {"open", "start"}, false, "0x80070005", false},
      {"WritePrinter fails", write_fails, {"open", "start", "write", "abort"}, false, "0x80070070", false},
      {"WritePrinter fails, AbortPrinter too", nothing_called_off, {"open", "start", "write", "abort"}, true,
       "0x80070070", false},
      {"EndDocPrinter fails", end_fails, {"open", "start", "write", "end"}, true, "0x80070015", true},
      {"WritePrinter takes 100 bytes a call", in_parts, {"open", "start", "write", "write", "write", "end"}, false,
       nullptr, true},
  };
  for (const StepCase& c : cases) expect_step(c, SPOOLER_ANSWER_TIMEOUT, false);
}

}  // namespace
}  // namespace tarnel::devices
