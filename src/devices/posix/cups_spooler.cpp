// The spooler path through CUPS. Every request of a command goes over the
// command's own connection, opened for it and closed before it answers: the
// library's destination and job calls open connections of their own, whose
// waits nothing here could bound, so the requests are built here. Every wait
// on the connection is bounded: a scheduler that stays silent for the answer
// time-out (no answer, no byte taken) ends the command with the
// spooler-silent text, while one that keeps answering or taking bytes,
// however slowly, gets its job done. A queue that asks who prints gets the
// local credentials the library finds for this user, as the system's own
// print commands do; nobody is ever asked for a password.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "devices/device_texts.h"
#include "devices/posix/cups_library.h"
#include "devices/posix/peer_intake.h"
#include "devices/posix/posix_backend.h"

namespace tarnel::devices::posix {
namespace {

constexpr const char* kJobName = "Tarnel Receipt";
// How often CUPS asks whether to go on waiting.
constexpr double kWaitSliceSeconds = 0.25;
// How much of the stream goes to CUPS per call.
constexpr std::size_t kWriteChunk = 16 * 1024;

struct HttpClose {
  decltype(&::httpClose) close;
  void operator()(http_t* http) const { close(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// Basic or Digest would ask for a password, and the library's own way asks
// on the terminal: here there is nobody to ask.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The scheduler connection of one command, and the bound on each of its
// waits: it gives up once the scheduler has been silent for the answer
// time-out since the last sign of progress (the connection made, request
// bytes taken, an answer).
class Scheduler {
 public:
  Scheduler(const CupsLibrary& cups, std::chrono::milliseconds answer_timeout)
      : cups_(cups),
        answer_timeout_(answer_timeout),
        last_progress_(std::chrono::steady_clock::now()),
        http_(nullptr, HttpClose{cups.httpClose}) {}

  const CupsLibrary& cups() const { return cups_; }

  // False with the error text when no connection came within the bound.
  bool connect(std::string& error) {
    // CUPS keeps the server per thread, read once; the device thread lives
    // as long as the program, so the server is looked up again each time.
    cups_.cupsSetServer(nullptr);
    cups_.cupsSetPasswordCB2(&no_password, nullptr);
    errno = 0;
    http_.reset(cups_.httpConnect2(cups_.cupsServer(), cups_.ippPort(), nullptr, AF_UNSPEC, cups_.cupsEncryption(), 1,
                                   static_cast<int>(std::max<std::int64_t>(answer_timeout_.count(), 1)), nullptr));
    if (!http_) {
      if (quiet_too_long()) {
        error = spooler_silent_text();
      } else if (failed(cups_.cupsLastError())) {
        error = last_error();
      } else {
        error = spooler_error_text(system_message(errno ? errno : ECONNREFUSED), IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
      }
      return false;
    }
    cups_.httpSetTimeout(http_.get(), kWaitSliceSeconds, &Scheduler::keep_waiting, this);
    watch_socket();
    progressed();
    return true;
  }

  // Sets up the watch on the connection's socket, again whenever the library
  // has reconnected (it does so after a challenge for credentials).
  void watch_socket() {
    // Known by its inode: a new socket may get the old one's number.
    const int fd = cups_.httpGetFd(http_.get());
    struct stat socket_file {};
    if (fd < 0 || ::fstat(fd, &socket_file) != 0) {
      watched_inode_ = 0;
      intake_.reset();
      return;
    }
    if (socket_file.st_ino == watched_inode_) return;
    watched_inode_ = socket_file.st_ino;
    // CUPS sends on a blocking socket once poll finds room, and a large send
    // could then block for good on a server that stops reading: a send time
    // limit hands the call back to CUPS, which then asks keep_waiting.
    timeval slice{};
    slice.tv_usec = static_cast<suseconds_t>(kWaitSliceSeconds * 1'000'000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    intake_ = std::make_unique<PeerIntake>(fd);
    intake_->moved();
  }

  http_t* http() const { return http_.get(); }
  // The scheduler took something: the bound starts again from now.
  void progressed() {
    if (!gave_up_) last_progress_ = std::chrono::steady_clock::now();
  }

  // CUPS's message and status of the call that just failed. Read it before
  // any other CUPS call: the message can be stale after a success.
  std::string last_error() const {
    const char* message = cups_.cupsLastErrorString();
    return spooler_error_text(message ? message : "", cups_.cupsLastError());
  }
  // The text of the call that just failed: the spooler's own, unless the
  // wait for its answer ran out (its text would then be stale or wrong).
  std::string failure_text() const { return gave_up_ ? spooler_silent_text() : last_error(); }
  bool gave_up() const { return gave_up_; }

 private:
  static int keep_waiting(http_t*, void* data) {
    auto* self = static_cast<Scheduler*>(data);
    if (self->intake_ && self->intake_->moved()) self->progressed();
    if (self->quiet_too_long()) self->gave_up_ = true;
    return self->gave_up_ ? 0 : 1;
  }
  bool quiet_too_long() const { return std::chrono::steady_clock::now() - last_progress_ >= answer_timeout_; }

  const CupsLibrary& cups_;
  std::chrono::milliseconds answer_timeout_;
  std::chrono::steady_clock::time_point last_progress_;
  Connection http_;
  ino_t watched_inode_ = 0;
  std::unique_ptr<PeerIntake> intake_;
  bool gave_up_ = false;
};

enum class JobSent { Answered, Failed, AskedForCredentials };

}  // namespace

PrinterListing cups_list_printers(std::chrono::milliseconds answer_timeout) {
  PrinterListing listing;
  const CupsLibrary* cups = cups_library(listing.error);
  if (!cups) {
    listing.ok = false;
    return listing;
  }
  Scheduler scheduler(*cups, answer_timeout);
  if (!scheduler.connect(listing.error)) {
    listing.ok = false;
    return listing;
  }
  // One CUPS-Get-Printers on our own connection: cupsGetDests2 asks on
  // connections of its own as well, which nothing bounds.
  ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cups->cupsDoRequest(scheduler.http(), request, "/");
  const ipp_status_t status = cups->cupsLastError();
  // A scheduler without queues answers "not found"; that is an empty list.
  if (scheduler.gave_up() || (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND)) {
    cups->ippDelete(response);
    listing.ok = false;
    listing.error = scheduler.failure_text();
    return listing;
  }
  for (ipp_attribute_t* name = cups->ippFindAttribute(response, "printer-name", IPP_TAG_NAME); name != nullptr;
       name = cups->ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    const char* text = cups->ippGetString(name, 0, nullptr);
    listing.names.emplace_back(text ? text : "");
  }
  cups->ippDelete(response);
  return listing;
}

namespace {

// One Print-Job with the whole stream; `error` is set unless it is Answered.
JobSent send_print_job(Scheduler& scheduler, const std::string& queue, std::span<const std::uint8_t> data,
                       std::string& error) {
  const CupsLibrary& cups = scheduler.cups();
  http_t* http = scheduler.http();
  char uri[HTTP_MAX_URI];
  cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups.ippPort(),
                        "/printers/%s", queue.c_str());
  ipp_t* request = cups.ippNewRequest(IPP_OP_PRINT_JOB);
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups.cupsUser());
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kJobName);
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  http_status_t status = cups.cupsSendRequest(http, request, "/", cups.ippLength(request) + data.size());
  cups.ippDelete(request);
  scheduler.watch_socket();
  for (std::size_t sent = 0; status == HTTP_STATUS_CONTINUE && sent < data.size();) {
    const std::size_t chunk = std::min(kWriteChunk, data.size() - sent);
    status = cups.cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data() + sent), chunk);
    sent += chunk;
    scheduler.progressed();
  }
  // Until the bytes CUPS still holds are out, the scheduler has no whole
  // request and makes no job of it.
  if (status != HTTP_STATUS_CONTINUE || scheduler.gave_up() || cups.httpFlushWrite(http) < 0) {
    error = scheduler.failure_text();
    return JobSent::Failed;
  }
  scheduler.progressed();
  cups.ippDelete(cups.cupsGetResponse(http, "/"));
  if (scheduler.gave_up()) {
    error = may_still_print_text(spooler_silent_text());
    return JobSent::Failed;
  }
  if (!failed(cups.cupsLastError())) return JobSent::Answered;
  error = scheduler.last_error();
  // The library has answered the challenge with this user's local
  // credentials when it found some, and reconnected to send them.
  const char* credentials = cups.httpGetAuthString(http);
  if (cups.cupsLastError() == IPP_STATUS_ERROR_NOT_AUTHENTICATED && credentials && *credentials) {
    return JobSent::AskedForCredentials;
  }
  return JobSent::Failed;
}

}  // namespace

// One Print-Job request carries the job and its whole stream: a job never
// exists without its document, and a request given up before its last byte
// went out goes with the connection (the scheduler makes no job of a request
// whose client has gone). Only a request handed over whole and then left
// unanswered may have made a job that nothing can call off, since its number
// never came; the answer then says the receipt may still print. A queue that
// asks for credentials answers only once it has the whole request, and makes
// no job of it: the request then goes once more, with them.
std::optional<std::string> cups_print_raw(const std::string& queue, std::span<const std::uint8_t> data,
                                          std::chrono::milliseconds answer_timeout) {
  std::string error;
  const CupsLibrary* cups = cups_library(error);
  if (!cups) return error;
  Scheduler scheduler(*cups, answer_timeout);
  if (!scheduler.connect(error)) return error;
  JobSent sent = send_print_job(scheduler, queue, data, error);
  if (sent == JobSent::AskedForCredentials) {
    scheduler.progressed();
    scheduler.watch_socket();
    sent = send_print_job(scheduler, queue, data, error);
  }
  if (sent == JobSent::Answered) return std::nullopt;
  return error;
}

}  // namespace tarnel::devices::posix
