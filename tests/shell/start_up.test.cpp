/*
 * Checks start-up helpers. z85_encode takes only whole four-byte groups, and make_invoke_key gives
 * a fresh 20-character Z85 key on each call. build_context_on_thread runs the context builder on a
 * named thread with a larger stack and makes its failures fatal. Other tests cover thread names
 * and the abort paths for a fatal error inside a page call and for exhausted memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "shell/app_builder.h"
#include "shell/context_thread.h"
#include "shell/fatal.h"
#include "shell/z85.h"

namespace tarnel {
namespace {

TEST(Z85, EncodesTheRfcTestVector) {
  // A standard test vector: 8 bytes, two groups, encode to 10 characters.
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, EncodesExtremesAndRefusesPartialGroups) {
  const std::uint8_t zeros[4] = {0, 0, 0, 0};
  const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(zeros), "00000");
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  const std::uint8_t three[3] = {1, 2, 3};
  // 3 bytes is not a whole group, so nothing is encoded.
  EXPECT_EQ(z85_encode(three), std::nullopt);
}

// 20 characters are four groups of five, so each key holds 16 random bytes; all 50 keys must
// differ.
TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string key = make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ContextThread, RunsTheBuilderOnANamedThreadWithAnEightMebibyteStack) {
  auto settings = default_context_thread_settings();
  EXPECT_EQ(settings.stack_size, 8u * 1024 * 1024);
  std::string seen_name;
  AppContext context = build_context_on_thread(settings, [&] {
    seen_name = current_thread_name();
    // A frame deeper than the 2 MiB that a bare thread may get by default.
    volatile char deep[6 * 1024 * 1024];
    deep[0] = 1;
    deep[sizeof deep - 1] = deep[0];
    AppContext built;
    built.app_config.product_name = "built on the thread";
    return built;
  });
  EXPECT_EQ(seen_name, settings.name);
  // The test's own thread has a different name.
  EXPECT_NE(seen_name, current_thread_name());
  EXPECT_EQ(context.app_config.product_name, "built on the thread");
}

// The name the system shows for the calling thread (for the main thread:
// the process's name, as ps and top show it).
std::string os_thread_name() {
  // On Linux, comm under /proc/thread-self holds the kernel's name for the calling thread.
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadNames, TheMainThreadKeepsTheProcessNameAndOtherThreadsShowTheirs) {
  // Test programs run their cases on the process's main thread.
  const std::string process_name = os_thread_name();
  ASSERT_FALSE(process_name.empty());
  // Naming the main thread changes current_thread_name but not the name the system shows for it.
  name_current_thread("main");
  EXPECT_EQ(current_thread_name(), "main") << "fatal errors name the thread";
  EXPECT_EQ(os_thread_name(), process_name) << "naming the main thread renamed the process";

  std::string seen_os_name;
  std::string seen_name;
  std::thread([&] {
    name_current_thread("devices");
    seen_name = current_thread_name();
    seen_os_name = os_thread_name();
  }).join();
  EXPECT_EQ(seen_name, "devices");
  // Any other thread does show its new name to the system.
  EXPECT_EQ(seen_os_name, "devices");
}

TEST(ContextThread, AThreadThatCannotBeCreatedIsFatalOnTheCaller) {
  testing::internal::CaptureStderr();
  // A stack of 2^62 bytes cannot be made, so thread creation fails and build_context_on_thread
  // throws FatalError on the caller, after a notice on stderr.
  ContextThreadSettings impossible{"app-context", std::size_t{1} << 62};
  EXPECT_THROW(build_context_on_thread(impossible, [] { return AppContext{}; }), FatalError);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("unable to create thread with 8MiB stack: "));
}

// A fatal error inside the builder prints the thread's name and place, the message and a closing
// line, then exits with code 101.
TEST(ContextThreadDeathTest, AFatalErrorWhileBuildingEndsWith101AfterTheNotice) {
  EXPECT_EXIT(
      build_context_on_thread(default_context_thread_settings(),
                              []() -> AppContext { fatal("invalid package version: bad"); }),
      testing::ExitedWithCode(101),
      "thread 'app-context' failed at .*\ninvalid package version: bad\n"
      "the generated application context failed during its creation\n");
}

TEST(FatalDeathTest, AFatalErrorInsideAPageCallAbortsAtOnce) {
  // Inside run_no_unwind a fatal error aborts at once with SIGABRT instead of throwing.
  EXPECT_EXIT(run_no_unwind([] { fatal("command body broke"); }), testing::KilledBySignal(SIGABRT),
              "command body broke\n.*must not unwind");
}

// 1 << 60 is 1152921504606846976 bytes; volatile keeps the size unknown at compile time, so the
// allocation is really attempted.
TEST(FatalDeathTest, ExhaustedMemoryAbortsWithTheRequestedSize) {
  EXPECT_EXIT(
      {
        volatile std::size_t huge = std::size_t{1} << 60;
        char* p = new char[huge];
        p[0] = 1;
        delete[] p;
      },
      testing::KilledBySignal(SIGABRT), "memory allocation of 1152921504606846976 bytes failed");
}

}  // namespace
}  // namespace tarnel
