/*
 * Writes the embedded page bytes unchanged to standard output.
 */
#include <cstdio>
#include <span>

extern const std::span<const unsigned char> page;

int main() {
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
