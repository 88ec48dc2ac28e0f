// The spooler path through CUPS. Every call opens its own connection to the
// scheduler and closes it before returning, so nothing outlives a command.
#include <cups/cups.h>

#include <cerrno>
#include <memory>

#include "devices/device_texts.h"
#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

constexpr const char* kJobName = "Tarnel Receipt";
constexpr int kSchedulerConnectTimeoutMs = 30000;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// CUPS's message and status of the call that just failed. Read it before any
// other CUPS call: the message can be stale after a success.
std::string last_cups_error() { return spooler_error_text(cupsLastErrorString() ? cupsLastErrorString() : "", cupsLastError()); }

Connection connect_scheduler(std::string& error) {
  errno = 0;
  Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                               kSchedulerConnectTimeoutMs, nullptr));
  if (!http) {
    if (failed(cupsLastError())) {
      error = last_cups_error();
    } else {
      error = spooler_error_text(system_message(errno ? errno : ECONNREFUSED),
                                 IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
    }
  }
  return http;
}

}  // namespace

PrinterListing cups_list_printers() {
  PrinterListing listing;
  Connection http = connect_scheduler(listing.error);
  if (!http) {
    listing.ok = false;
    return listing;
  }
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http.get(), &dests);
  const ipp_status_t status = cupsLastError();
  // A scheduler without queues answers "not found"; that is an empty list.
  if (count == 0 && failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    listing.ok = false;
    listing.error = last_cups_error();
    return listing;
  }
  listing.names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) listing.names.emplace_back(dests[i].name ? dests[i].name : "");
  cupsFreeDests(count, dests);
  return listing;
}

std::optional<std::string> cups_print_raw(const std::string& queue, std::span<const std::uint8_t> data) {
  std::string error;
  Connection http = connect_scheduler(error);
  if (!http) return error;

  // Asked first so that an unknown queue says so, rather than the job
  // request's generic "No such file or directory".
  cups_dest_t* dest = cupsGetNamedDest(http.get(), queue.c_str(), nullptr);
  if (!dest) return last_cups_error();
  cupsFreeDests(1, dest);

  const int job = cupsCreateJob(http.get(), queue.c_str(), kJobName, 0, nullptr);
  if (job == 0) return last_cups_error();

  std::optional<std::string> outcome;
  if (cupsStartDocument(http.get(), queue.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    outcome = last_cups_error();
  } else {
    if (!data.empty()) {
      cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(data.data()), data.size());
    }
    // The scheduler's answer to the document decides, whatever the write gave.
    if (failed(cupsFinishDocument(http.get(), queue.c_str()))) outcome = last_cups_error();
  }
  // A refused document (an empty one, for one) leaves its job held: remove it.
  if (outcome) cupsCancelJob2(http.get(), queue.c_str(), job, 1);
  return outcome;
}

}  // namespace tarnel::devices::posix
