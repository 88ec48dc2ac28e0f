/*
 * Runs a program in a forked child with its standard output and error sent into two pipes and its
 * environment edited, then drains both pipes in the parent until they close or a deadline passes.
 * The child is then reaped and its exit code or terminating signal is recorded. The pipes are
 * O_CLOEXEC, so the exec'd program keeps only descriptors 1 and 2, which dup2 creates without that
 * flag.
 */
#include "host/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tarnel {

ChildResult run_child(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                      int timeout_seconds) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The edits happen only in the child, so the test process's environment is untouched; a later
    // entry for the same name overrides an earlier one.
    for (const auto& [name, value] : environment) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv takes a path and does not search PATH, so argv[0] must name the file itself.
    execv(args[0], args.data());
    // 127 reports a failed exec; _exit skips atexit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // Without closing the parent's write ends, read would never return 0 and the loop would run to
  // the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After SIGKILL the loop stops; waitpid then reports the signal, so signal is 9 and
    // exit_status stays -1.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A poll timeout or error such as EINTR loops back to recompute the time left; entries with fd
    // -1 are ignored by poll.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so a closed write end is read once, returns 0 and retires that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.standard_output : result.standard_error).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Descriptors are still open here only after a timeout break.
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tarnel
