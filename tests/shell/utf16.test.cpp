// UTF-16 to and from UTF-8: surrogate pairs, unpaired surrogates strict and
// lossy, and invalid UTF-8 going out.
#include <gtest/gtest.h>

#include "shell/utf8.h"

namespace tarnel {
namespace {

// Strict conversion gives nullopt on any unpaired surrogate, while lossy conversion puts U+FFFD in
// its place; only strict results are converted back.
TEST(Utf16, ConvertsBothWaysAndFindsUnpairedSurrogates) {
  const struct {
    std::u16string units;
    std::optional<std::string> strict;
    std::string lossy;
  } cases[] = {
      {u"", "", ""},
      {u"Receipts", "Receipts", "Receipts"},
      {u"\u0686\u0627\u067E\u06AF\u0631", "چاپگر", "چاپگر"},
      {u"\U0001F5A8!", "\U0001F5A8!", "\U0001F5A8!"},
      {u"\x7F\x80\u07FF\u0800\uFFFF", "\x7F\u0080\u07FF\u0800\uFFFF", "\x7F\u0080\u07FF\u0800\uFFFF"},
      {u"a\xD800", std::nullopt, "a\uFFFD"},
      {u"\xDC00" u"a", std::nullopt, "\uFFFD" "a"},
      {u"\xDBFF\xDBFF\xDFFF", std::nullopt, "\uFFFD\U0010FFFF"},
      {u"\xDC00\xD800", std::nullopt, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.units), c.strict);
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
    if (c.strict) {
      EXPECT_EQ(utf8_to_utf16(*c.strict), c.units);
    }
  }
}

TEST(Utf16, InvalidUtf8GoesOutAsReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFD" "b");
  // 0x80 cannot follow 0xE0 in UTF-8, so each byte is replaced on its own, while the cut-short
  // four-byte sequence below becomes a single U+FFFD.
  EXPECT_EQ(utf8_to_utf16("\xE0\x80"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x96"), u"\uFFFD");
}

}  // namespace
}  // namespace tarnel
