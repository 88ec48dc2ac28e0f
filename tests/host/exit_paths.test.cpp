// The real program's exit paths, run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/support/child_process.h"

namespace tarnel {
namespace {

TEST(ExitPaths, BuildingFailsWithoutADisplay) {
  ChildResult result = run_child({TARNEL_EXE, "--ignored-argument"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_THAT(result.standard_error, testing::HasSubstr("اجرای تارنل ناموفق بود: "));
  EXPECT_THAT(result.standard_error, testing::HasSubstr("thread 'main' failed at "));
}

}  // namespace
}  // namespace tarnel
