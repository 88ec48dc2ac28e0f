// The spooler path through CUPS. Every request of a command goes over the
// command's own connection, opened for it and closed before it answers: the
// library's destination and job calls open connections of their own, whose
// waits nothing here could bound, so the requests are built here. Every wait
// on the connection is bounded: a scheduler that stays silent for the answer
// time-out (no answer, no byte taken) ends the command with the
// spooler-silent text, while one that keeps answering, however slowly, gets
// its job done.
#include <cups/cups.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "devices/device_texts.h"
#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

constexpr const char* kJobName = "Tarnel Receipt";
// How often CUPS asks whether to go on waiting.
constexpr double kWaitSliceSeconds = 0.25;
// How much of the stream goes to CUPS per call: small enough that a server
// taking it slowly still shows progress between calls.
constexpr std::size_t kWriteChunk = 16 * 1024;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// CUPS's message and status of the call that just failed. Read it before any
// other CUPS call: the message can be stale after a success.
std::string last_cups_error() { return spooler_error_text(cupsLastErrorString() ? cupsLastErrorString() : "", cupsLastError()); }

// The scheduler connection of one command, and the bound on each of its
// waits: it gives up once the scheduler has been silent for the answer
// time-out since the last sign of progress (the connection made, request
// bytes taken).
class Scheduler {
 public:
  explicit Scheduler(std::chrono::milliseconds answer_timeout)
      : answer_timeout_(answer_timeout), last_progress_(std::chrono::steady_clock::now()) {}

  // False with the error text when no connection came within the bound.
  bool connect(std::string& error) {
    // CUPS keeps the server per thread, read once; the device thread lives
    // as long as the program, so the server is looked up again each time.
    cupsSetServer(nullptr);
    errno = 0;
    http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             static_cast<int>(std::max<std::int64_t>(answer_timeout_.count(), 1)), nullptr));
    if (!http_) {
      if (quiet_too_long()) {
        error = spooler_silent_text();
      } else if (failed(cupsLastError())) {
        error = last_cups_error();
      } else {
        error = spooler_error_text(system_message(errno ? errno : ECONNREFUSED), IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
      }
      return false;
    }
    // CUPS sends on a blocking socket once poll finds room, and a large send
    // could then block for good on a server that stops reading: a send time
    // limit hands the call back to CUPS, which then asks keep_waiting.
    timeval slice{};
    slice.tv_usec = static_cast<suseconds_t>(kWaitSliceSeconds * 1'000'000);
    ::setsockopt(httpGetFd(http_.get()), SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    httpSetTimeout(http_.get(), kWaitSliceSeconds, &Scheduler::keep_waiting, this);
    progressed();
    return true;
  }

  http_t* http() const { return http_.get(); }
  // The scheduler took something: the bound starts again from now.
  void progressed() { last_progress_ = std::chrono::steady_clock::now(); }

  // The text of the call that just failed: the spooler's own, unless the
  // wait for its answer ran out (its text would then be stale or wrong).
  std::string failure_text() const { return gave_up_ ? spooler_silent_text() : last_cups_error(); }
  bool gave_up() const { return gave_up_; }

 private:
  static int keep_waiting(http_t*, void* data) {
    auto* self = static_cast<Scheduler*>(data);
    if (self->quiet_too_long()) self->gave_up_ = true;
    return self->gave_up_ ? 0 : 1;
  }
  bool quiet_too_long() const { return std::chrono::steady_clock::now() - last_progress_ >= answer_timeout_; }

  std::chrono::milliseconds answer_timeout_;
  std::chrono::steady_clock::time_point last_progress_;
  Connection http_;
  bool gave_up_ = false;
};

}  // namespace

PrinterListing cups_list_printers(std::chrono::milliseconds answer_timeout) {
  PrinterListing listing;
  Scheduler scheduler(answer_timeout);
  if (!scheduler.connect(listing.error)) {
    listing.ok = false;
    return listing;
  }
  // One CUPS-Get-Printers on our own connection: cupsGetDests2 asks on
  // connections of its own as well, which nothing bounds.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cupsDoRequest(scheduler.http(), request, "/");
  const ipp_status_t status = cupsLastError();
  // A scheduler without queues answers "not found"; that is an empty list.
  if (scheduler.gave_up() || (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND)) {
    ippDelete(response);
    listing.ok = false;
    listing.error = scheduler.failure_text();
    return listing;
  }
  for (ipp_attribute_t* name = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); name != nullptr;
       name = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    const char* text = ippGetString(name, 0, nullptr);
    listing.names.emplace_back(text ? text : "");
  }
  ippDelete(response);
  return listing;
}

// One Print-Job request carries the job and its whole stream: a job never
// exists without its document, and a request given up before its last byte
// went out goes with the connection (the scheduler makes no job of a request
// whose client has gone). Only a request handed over whole and then left
// unanswered may have made a job that nothing can call off, since its number
// never came; the answer then says the receipt may still print.
std::optional<std::string> cups_print_raw(const std::string& queue, std::span<const std::uint8_t> data,
                                          std::chrono::milliseconds answer_timeout) {
  std::string error;
  Scheduler scheduler(answer_timeout);
  if (!scheduler.connect(error)) return error;
  http_t* http = scheduler.http();

  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kJobName);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  http_status_t status = cupsSendRequest(http, request, "/", ippLength(request) + data.size());
  ippDelete(request);
  for (std::size_t sent = 0; status == HTTP_STATUS_CONTINUE && sent < data.size();) {
    const std::size_t chunk = std::min(kWriteChunk, data.size() - sent);
    status = cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data() + sent), chunk);
    sent += chunk;
    if (!scheduler.gave_up()) scheduler.progressed();
  }
  // Until the bytes CUPS still holds are out, the scheduler has no whole
  // request and makes no job of it.
  if (status != HTTP_STATUS_CONTINUE || scheduler.gave_up() || httpFlushWrite(http) < 0) {
    return scheduler.failure_text();
  }
  scheduler.progressed();
  ippDelete(cupsGetResponse(http, "/"));
  if (scheduler.gave_up()) return may_still_print_text(spooler_silent_text());
  if (failed(cupsLastError())) return last_cups_error();
  return std::nullopt;
}

}  // namespace tarnel::devices::posix
