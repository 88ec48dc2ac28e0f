/*
 * Runs a CUPS scheduler private to the test. The constructor makes a temporary folder, writes both
 * configuration files into it and spawns cupsd. It then polls the Unix socket until it answers and
 * points libcups at it. Helpers spawned by run read from /dev/null and append their output to logs
 * in that folder. Queue setup and job queries assume the constructor succeeded, that is, that
 * failure() is empty. The destructor terminates and reaps cupsd, and removes the folder only when
 * nothing failed, so the logs survive a failure.
 */
#include "devices/support/private_cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnel::devices::testing {
namespace {

// Takes argv by value so data() yields writable char* for posix_spawn. args[0] must be an absolute
// path, since posix_spawn does not search PATH. The file actions run in order, so the dup2 copies
// the already opened log onto stderr. Returns the child's pid, or -1.
int run(std::vector<std::string> argv, const std::string& log) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool socket_answers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and at most sun_path's size minus one byte is copied, so the path stays
  // NUL-terminated; a successful connect means cupsd is accepting.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The environment variable reaches spawned children such as lpadmin, and cupsSetServer covers this
// process's own libcups calls.
void use_cups_server(const std::string& socket) {
  ::setenv("CUPS_SERVER", socket.c_str(), 1);
  cupsSetServer(socket.c_str());
}

PrivateCups::PrivateCups() {
  char pattern[] = "/tmp/tarnel-cups-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  socket_ = folder_ + "/cups.sock";
  // The scheduler's helpers run as lp and must reach the spool.
  std::filesystem::permissions(folder_, std::filesystem::perms(0755));
  for (const char* sub : {"spool", "cache", "state", "tmp", "log"}) std::filesystem::create_directory(folder_ + "/" + sub);
  {
    std::ofstream files(folder_ + "/cups-files.conf");
    files << "ServerRoot " << folder_ << "\nStateDir " << folder_ << "/state\nCacheDir " << folder_
          << "/cache\nRequestRoot " << folder_ << "/spool\nTempDir " << folder_ << "/tmp\nAccessLog " << folder_
          << "/log/access_log\nErrorLog " << folder_ << "/log/error_log\nPageLog " << folder_
          << "/log/page_log\nPrintcap " << folder_ << "/printcap\nSystemGroup root\nFileDevice No\n";
    std::ofstream conf(folder_ + "/cupsd.conf");
    // As a system's scheduler is set up: Basic for whoever must say who they
    // are, and a root location, which is where local credentials are taken.
    // The "authenticated" policy asks who prints; "someone-else" lets only a
    // user that does not exist print.
    conf << "Listen " << socket_ << "\nBrowsing No\nWebInterface No\nLogLevel warn\nDefaultAuthType Basic\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n"
         << "<Policy authenticated>\n  <Limit Print-Job>\n    AuthType Default\n    Require valid-user\n"
         << "    Order deny,allow\n  </Limit>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
         << "<Policy someone-else>\n  <Limit Print-Job>\n    AuthType Default\n    Require user tarnel-no-such-user\n"
         << "    Order deny,allow\n  </Limit>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  }
  pid_ = run({"/usr/sbin/cupsd", "-f", "-c", folder_ + "/cupsd.conf", "-s", folder_ + "/cups-files.conf"},
             folder_ + "/log/cupsd.out");
  if (pid_ < 0) {
    failure_ = "cupsd could not be started";
    return;
  }
  // About 5 s in all (200 tries of 25 ms). Each pass also checks whether cupsd has already exited;
  // reaping it there and clearing pid_ keeps the destructor from signalling a pid that is gone. On
  // timeout pid_ stays set, so the destructor still stops it.
  for (int i = 0; i < 200; ++i) {
    if (socket_answers(socket_)) {
      use_cups_server(socket_);
      return;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "cupsd ended at start; see " + folder_ + "/log";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  failure_ = "cupsd did not open its socket";
}

PrivateCups::~PrivateCups() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  // Errors during removal go into `ignored` instead of throwing from the destructor.
  if (!folder_.empty() && failure_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool PrivateCups::add_raw_queue(const std::string& name, std::uint16_t port, const std::string& policy) {
  // -E enables the queue and makes it accept jobs; waiteof=false is a socket backend URI option
  // for not waiting on the printer's end of stream.
  std::vector<std::string> command{"/usr/sbin/lpadmin", "-p", name, "-E", "-v",
                                   "socket://127.0.0.1:" + std::to_string(port) + "/?waiteof=false"};
  if (!policy.empty()) {
    command.push_back("-o");
    command.push_back("printer-op-policy=" + policy);
  }
  const pid_t pid = run(command, folder_ + "/log/lpadmin.out");
  int status = -1;
  // True only if lpadmin was spawned, reaped, and exited normally with status 0.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrivateCups::set_paused(bool paused) {
  // SIGSTOP freezes cupsd without ending it; does nothing when no scheduler is running.
  if (pid_ > 0) ::kill(pid_, paused ? SIGSTOP : SIGCONT);
}

int PrivateCups::pending_jobs(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  // CUPS_HTTP_DEFAULT uses the server set by use_cups_server, and myjobs 0 counts every user's
  // jobs; a negative count means the request failed.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(count, jobs);
  return count;
}

int PrivateCups::job_count(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(count, jobs);
  return count;
}

std::string PrivateCups::last_job_title(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  std::string title;
  // Job ids are positive and grow with each job, so the highest id is the newest. No jobs, or a
  // null title, gives an empty string.
  int newest = 0;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].id > newest) {
      newest = jobs[i].id;
      title = jobs[i].title ? jobs[i].title : "";
    }
  }
  cupsFreeJobs(count, jobs);
  return title;
}

}  // namespace tarnel::devices::testing
