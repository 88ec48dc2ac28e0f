// libcups is loaded on a spooler command's first use, never at start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devices/posix/cups_library.h"

namespace tarnel::devices::posix {
namespace {

// Every library the program loads at start-up, as the dynamic loader
// resolves them.
std::string libraries_loaded_at_start(const std::string& program) {
  std::string listed;
  FILE* pipe = ::popen(("ldd '" + program + "'").c_str(), "r");
  if (!pipe) return listed;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) listed.append(chunk, n);
  ::pclose(pipe);
  return listed;
}

TEST(CupsLibrary, TheProgramDoesNotLoadItOrItsTlsLibrariesAtStart) {
  const std::string listed = libraries_loaded_at_start(TARNEL_EXE);
  ASSERT_NE(listed.find("libc.so.6"), std::string::npos) << listed;
  for (const char* library : {"libcups.so", "libgnutls.so", "libp11-kit.so", "libnettle.so"}) {
    EXPECT_EQ(listed.find(library), std::string::npos) << library << " in\n" << listed;
  }
}

TEST(CupsLibrary, AMissingLibraryGivesASpoolerErrorThatSaysWhatToInstall) {
  std::string error;
  EXPECT_EQ(load_cups_library("libtarnel-no-such-cups.so.2", error), nullptr);
  EXPECT_TRUE(error.starts_with("The print spooler cannot be used: libtarnel-no-such-cups.so.2")) << error;
  EXPECT_TRUE(error.ends_with("Install CUPS (libcups2). (0x00000502)")) << error;

  // A library without the spooler's functions is refused the same way.
  error.clear();
  EXPECT_EQ(load_cups_library("libm.so.6", error), nullptr);
  EXPECT_NE(error.find("libm.so.6 has no "), std::string::npos) << error;

  error.clear();
  const CupsLibrary* cups = cups_library(error);
  ASSERT_NE(cups, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(cups_library(error), cups);
  EXPECT_NE(cups->cupsUser(), nullptr);
}

}  // namespace
}  // namespace tarnel::devices::posix
