// read_scale against a pseudo-terminal playing the scale.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "devices/device_commands.h"
#include "devices/support/fake_backend.h"
#include "devices/support/loopback.h"
#include "devices/support/pty_scale.h"
#include "devices/scale_reader.h"
#include "shell/fatal.h"

namespace tarnel::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::PtyScale;
using testing::Recorded;

// Holds the recorded answer together with the time the whole dispatch took, so tests can bound how
// long a read ran.
struct Timed {
  std::shared_ptr<Recorded> recorded;
  std::chrono::steady_clock::duration elapsed;
};

// Goes through the program's own handler on the device thread. It counts open descriptors before
// and after, so each path, answered or refused, must close the port it opened.
Timed read_scale(const std::string& port, std::uint32_t baud = 9600) {
  const int descriptors = testing::open_descriptor_count();
  const auto start = std::chrono::steady_clock::now();
  auto recorded = testing::dispatch_and_wait("read_scale", json{{"port", port}, {"baud", baud}});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::open_descriptor_count(), descriptors) << "the port was left open";
  return {recorded, elapsed};
}

TEST(SerialScale, AnswersTheFirstUsableLine) {
  struct Case {
    const char* what;
    std::string sent;
    const char* line;
  };
  // A fresh PtyScale per case has the bytes waiting before the read starts. The answer is
  // therefore due in well under a second.
  const Case cases[] = {
      {"a weight with blanks and CR LF", "   12.50 kg\r\n", "12.50 kg"},
      {"a blank line, then a weight", "\r\n7.25 kg\r\n", "7.25 kg"},
      {"invalid UTF-8, then a good line", "\xFF\xFE\xFD 3 kg\r\n4.5 kg\r\n", "4.5 kg"},
      {"Persian digits and control characters kept", "\x02 ۱۲٫۵ kg\x03\r\n", "\x02 ۱۲٫۵ kg\x03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyScale scale;
    ASSERT_TRUE(scale.ok());
    scale.send(c.sent);
    Timed t = read_scale(scale.path());
    ASSERT_EQ(t.recorded->answer.kind, InvokeAnswer::Kind::Ok);
    EXPECT_EQ(t.recorded->body(), json(c.line));
    EXPECT_LT(t.elapsed, milliseconds(1000));
  }
}

// The slave side is first set to the opposite of what the command should leave, with parity, two
// stop bits, both flow controls, and canonical mode with echo. The checks after the read then
// prove that the command cleared each of them. Only 9600 has its speed read back, because 31250
// has no B-constant to compare with.
TEST(SerialScale, SetsTheLineRawEightNoneOneWithoutFlowControl) {
  for (std::uint32_t baud : {9600u, 31250u}) {  // 31250 has no B-constant
    PtyScale scale;
    ASSERT_TRUE(scale.ok());
    termios before{};
    ::tcgetattr(scale.slave(), &before);
    before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    before.c_lflag |= ICANON | ECHO;
    ::tcsetattr(scale.slave(), TCSANOW, &before);

    scale.send("1 kg\n");
    Timed t = read_scale(scale.path(), baud);
    EXPECT_EQ(t.recorded->body(), json("1 kg")) << baud;

    termios after{};
    ::tcgetattr(scale.slave(), &after);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // Both bits must be set: CLOCAL ignores the modem lines and CREAD turns the receiver on.
    EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);
    if (baud == 9600) {
      EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    }
  }
}

// The five blank lines use up all five attempts before "8 kg" is reached. The error therefore
// arrives without waiting out any time-out.
TEST(SerialScale, FiveBlankLinesAreAnsweredAtOnce) {
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  scale.send("\r\n\r\n  \r\n\r\n\t\r\n8 kg\r\n");
  Timed t = read_scale(scale.path());
  ASSERT_TRUE(t.recorded->is_error());
  EXPECT_EQ(t.recorded->error_text(), "پاسخی از ترازو دریافت نشد");
  EXPECT_LT(t.elapsed, milliseconds(1000));
}

// "12.5" has no line feed and is followed by silence. The answer must be only the line sent 2000
// ms later, and an elapsed time of at least 1900 ms shows the read waited for that line.
TEST(SerialScale, APartialLineIsDroppedWhenTheScaleFallsSilent) {
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  scale.send("12.5");
  scale.send_later(milliseconds(2000), "8.75 kg\r\n");
  Timed t = read_scale(scale.path());
  EXPECT_EQ(t.recorded->body(), json("8.75 kg"));
  EXPECT_GE(t.elapsed, milliseconds(1900));
}

// With nothing sent, each attempt runs out its wait. The lower bound shows that all five were
// spent, and the upper bound shows the read stopped after them.
TEST(SerialScale, ASilentScaleGivesUpAfterFiveWaits) {
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  Timed t = read_scale(scale.path());
  ASSERT_TRUE(t.recorded->is_error());
  EXPECT_EQ(t.recorded->error_text(), "پاسخی از ترازو دریافت نشد");
  EXPECT_GE(t.elapsed, milliseconds(7450));
  EXPECT_LT(t.elapsed, milliseconds(9000));
}

// The error text is a fixed prefix, the port exactly as sent, a colon and the system's text for
// the error. "null" opens /dev/null, which then fails the terminal settings.
TEST(SerialScale, APortThatCannotBeOpenedNamesThePortAsSent) {
  struct Case {
    std::string port;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/tarnel-no-such-port", "No such file or directory"},
      {"tarnel-no-such-port", "No such file or directory"},  // looked up under /dev/
      {"null", "Inappropriate ioctl for device"},           // /dev/null is no terminal
  };
  for (const Case& c : cases) {
    Timed t = read_scale(c.port);
    ASSERT_TRUE(t.recorded->is_error());
    EXPECT_EQ(t.recorded->error_text(), "پورت " + c.port + ": " + c.reason);
  }
}

// Another descriptor holds an exclusive non-blocking flock on the port. The command's open is then
// refused at once with the would-block reason instead of waiting.
TEST(SerialScale, APortHeldByAnotherProgramIsRefused) {
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  scale.send("5 kg\n");
  const int held = ::open(scale.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Timed t = read_scale(scale.path());
  ASSERT_TRUE(t.recorded->is_error());
  EXPECT_EQ(t.recorded->error_text(), "پورت " + scale.path() + ": Resource temporarily unavailable");
  ::close(held);
  // Released, the same port reads.
  EXPECT_EQ(read_scale(scale.path()).recorded->body(), json("5 kg"));
}

// A holder that is this program itself: exclusive mode and the lock. A refused
// open must leave the holder's exclusive mode in place.
TEST(SerialScale, ARefusedOpenLeavesTheHoldersExclusiveModeAlone) {
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  const int held = ::open(scale.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Puts the port in exclusive mode and also locks it. Only the prefix of the error is checked,
  // since either of the two may refuse the open, each with its own reason.
  ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  Timed t = read_scale(scale.path());
  ASSERT_TRUE(t.recorded->is_error());
  EXPECT_TRUE(t.recorded->error_text().starts_with("پورت " + scale.path() + ": ")) << t.recorded->error_text();
  int exclusive = 0;
  // Reads exclusive mode back through the holder's own descriptor. A 1 shows the refused open did
  // not clear it.
  ASSERT_EQ(::ioctl(held, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  ::ioctl(held, TIOCNXCL);
  ::close(held);
}

// The program ends the way it does when its window is closed (exit_process,
// no destructors) while a scale is being read on another thread: the port
// was held exclusively during the read and is free once the program is gone.
TEST(SerialScale, AProgramThatEndsDuringAReadLeavesThePortFree) {
  // Two pipes form a handshake: the child writes to `opened` once the port is open and the reading
  // thread exists, then waits on `go_on` before ending. Exit codes 3 and 4 mark a failed open or a
  // broken handshake, apart from a clean 0.
  PtyScale scale;
  ASSERT_TRUE(scale.ok());
  int opened[2];
  int go_on[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SerialOpen port = system_device_backend().open_serial(scale.path(), 9600);
    if (!port.port) ::_exit(3);
    // The thread is never joined. exit_process runs no destructors, so the destructor of a
    // joinable std::thread, which would call std::terminate, is never reached.
    std::thread reading([&] { read_scale_line(*port.port); });
    char signal = 1;
    if (::write(opened[1], &signal, 1) != 1 || ::read(go_on[0], &signal, 1) != 1) ::_exit(4);
    exit_process(0);
  }
  char signal = 0;
  ASSERT_EQ(::read(opened[0], &signal, 1), 1);
  int exclusive = -1;
  // Checked while the child is still inside its read: the port must be in exclusive mode at this
  // point.
  EXPECT_EQ(::ioctl(scale.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the port was not held exclusively while read";
  ASSERT_EQ(::write(go_on[1], &signal, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED rules out an end by signal, and status 0 shows that exit_process's own code was the
  // one that ended the child.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // With the child gone, its descriptors are closed, and exclusive mode must be off again.
  ASSERT_EQ(::ioctl(scale.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the port stayed in exclusive mode after the program ended";
  for (int fd : {opened[0], opened[1], go_on[0], go_on[1]}) ::close(fd);
}

}  // namespace
}  // namespace tarnel::devices
