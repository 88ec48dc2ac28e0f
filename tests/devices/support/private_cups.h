#pragma once
// A CUPS scheduler of the test's own: configuration, spool and socket in a
// temporary folder, started with the test and stopped with it. CUPS_SERVER
// points this process (and lpadmin) at its socket.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarnel::devices::testing {

class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Empty when the scheduler is running; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  const std::string& socket_path() const { return socket_; }

  // A raw queue whose device is socket://127.0.0.1:<port>, under the
  // scheduler's policy `policy` ("authenticated": Print-Job asks who prints;
  // "someone-else": only a user that does not exist may print) or the
  // default one, which lets anyone print.
  bool add_raw_queue(const std::string& name, std::uint16_t port, const std::string& policy = "");
  // Stops the scheduler where it stands (it then answers nobody) or lets it
  // go on: a print server that hangs.
  void set_paused(bool paused);
  // Jobs not yet completed, cancelled or aborted.
  int pending_jobs(const std::string& queue);
  // The queue's jobs, any state.
  int job_count(const std::string& queue);
  // The title of the queue's most recent job, any state.
  std::string last_job_title(const std::string& queue);

 private:
  std::string folder_;
  std::string socket_;
  std::string failure_;
  pid_t pid_ = -1;
};

// Points this process's CUPS calls at `socket`.
void use_cups_server(const std::string& socket);

}  // namespace tarnel::devices::testing
