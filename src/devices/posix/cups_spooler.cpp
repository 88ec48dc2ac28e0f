// The spooler path through CUPS. Every call opens its own connection to the
// scheduler and closes it before returning, so nothing outlives a command.
// Every wait on that connection is bounded: a scheduler that accepts and
// never answers ends the command with the spooler-silent text.
#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "devices/device_texts.h"
#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

constexpr const char* kJobName = "Tarnel Receipt";
// How often CUPS asks whether to go on waiting for an answer.
constexpr double kWaitSliceSeconds = 0.25;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// CUPS's message and status of the call that just failed. Read it before any
// other CUPS call: the message can be stale after a success.
std::string last_cups_error() { return spooler_error_text(cupsLastErrorString() ? cupsLastErrorString() : "", cupsLastError()); }

// The scheduler connection of one command and the deadline of its answers.
class Scheduler {
 public:
  explicit Scheduler(std::chrono::milliseconds answer_timeout)
      : deadline_(std::chrono::steady_clock::now() + answer_timeout) {}

  // False with the error text when no connection came before the deadline.
  bool connect(std::string& error) {
    // CUPS keeps the server per thread, read once; the device thread lives
    // as long as the program, so the server is looked up again each time.
    cupsSetServer(nullptr);
    errno = 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             static_cast<int>(std::max<std::int64_t>(left.count(), 1)), nullptr));
    if (!http_) {
      if (past_deadline()) {
        error = spooler_silent_text();
      } else if (failed(cupsLastError())) {
        error = last_cups_error();
      } else {
        error = spooler_error_text(system_message(errno ? errno : ECONNREFUSED), IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
      }
      return false;
    }
    httpSetTimeout(http_.get(), kWaitSliceSeconds, &Scheduler::keep_waiting, this);
    return true;
  }

  http_t* http() const { return http_.get(); }

  // The text of the call that just failed: the spooler's own, unless the
  // wait for its answer ran out (its text would then be stale or wrong).
  std::string failure_text() const { return gave_up_ ? spooler_silent_text() : last_cups_error(); }
  bool gave_up() const { return gave_up_; }

 private:
  static int keep_waiting(http_t*, void* data) {
    auto* self = static_cast<Scheduler*>(data);
    if (self->past_deadline()) self->gave_up_ = true;
    return self->gave_up_ ? 0 : 1;
  }
  bool past_deadline() const { return std::chrono::steady_clock::now() >= deadline_; }

  std::chrono::steady_clock::time_point deadline_;
  Connection http_;
  bool gave_up_ = false;
};

// One request on our own connection (cupsGetNamedDest would fall back to
// connections of its own, whose waits nothing bounds). An unknown queue
// fails with "The printer or class does not exist.".
bool queue_known(http_t* http, const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ippDelete(cupsDoRequest(http, request, "/"));
  return !failed(cupsLastError());
}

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

std::optional<std::string> cups_print_raw(const std::string& queue, std::span<const std::uint8_t> data,
                                          std::chrono::milliseconds answer_timeout) {
  std::string error;
  Scheduler scheduler(answer_timeout);
  if (!scheduler.connect(error)) return error;
  http_t* http = scheduler.http();

  // Asked first so that an unknown queue says so, rather than the job
  // request's generic "No such file or directory".
  if (!queue_known(http, queue) || scheduler.gave_up()) return scheduler.failure_text();

  const int job = cupsCreateJob(http, queue.c_str(), kJobName, 0, nullptr);
  if (job == 0 || scheduler.gave_up()) return scheduler.failure_text();

  std::optional<std::string> outcome;
  if (cupsStartDocument(http, queue.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    outcome = scheduler.failure_text();
  } else {
    if (!data.empty()) {
      cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data()), data.size());
    }
    // The scheduler's answer to the document decides, whatever the write gave.
    if (failed(cupsFinishDocument(http, queue.c_str())) || scheduler.gave_up()) outcome = scheduler.failure_text();
  }
  // A refused document (an empty one, for one) leaves its job held: remove
  // it. A scheduler that stopped answering gets no further request.
  if (outcome && !scheduler.gave_up()) cupsCancelJob2(http, queue.c_str(), job, 1);
  return outcome;
}

}  // namespace tarnel::devices::posix
