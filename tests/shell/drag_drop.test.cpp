/*
 * Checks that paths_from_uri_list reads a list of URIs, one per line with CRLF or LF breaks, and
 * gives back local paths with percent escapes decoded. It keeps only file URIs with no host or the
 * host localhost. It drops comments, blank lines, other schemes, broken or NUL escapes and entries
 * with no path.
 */
#include <gtest/gtest.h>

#include "shell/drag_drop.h"

namespace tarnel {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, GivesTheLocalPathsOfTheDraggedFiles) {
  const struct {
    const char* name;
    const char* list;
    // The expected vector is compared whole, so order and count matter; an empty vector means
    // every line was refused.
    Paths paths;
  } cases[] = {
      {"two files, CRLF", "file:///home/u/a.txt\r\nfile:///tmp/b.png\r\n", {"/home/u/a.txt", "/tmp/b.png"}},
      {"LF and no final break", "file:///a\nfile:///b", {"/a", "/b"}},
      {"escapes decoded", "file:///tmp/x%20y%25z.png\r\n", {"/tmp/x y%z.png"}},
      {"Persian name", "file:///tmp/%D9%81%D8%A7%DA%A9%D8%AA%D9%88%D8%B1.pdf\r\n", {"/tmp/فاکتور.pdf"}},
      {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a\r\n#file:///b\r\n", {"/a"}},
      {"localhost authority", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
      {"scheme in capitals", "FILE:///x\r\n", {"/x"}},
      {"another host is no local file", "file://server/share/f\r\nfile:///ok\r\n", {"/ok"}},
      {"web addresses are no files", "https://example.com/a.png\r\nfile:///ok\r\n", {"/ok"}},
      {"broken escape", "file:///tmp/a%zz\r\nfile:///tmp/b%2\r\nfile:///ok\r\n", {"/ok"}},
      {"escaped NUL", "file:///tmp/a%00b\r\n", {}},
      {"no path", "file://\r\nfile:\r\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    // The case name goes into the failure message, so a mismatch tells which row broke.
    EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
