/*
 * Checks compile_glob and compile_window_pattern. Patterns match the whole label,
 * case-sensitively, and *, ? and bracket classes count code points, not bytes. Malformed patterns
 * are refused with an error that quotes them. Labels that are not UTF-8 still match, each bad byte
 * counting as one character.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/command_authority.h"
#include "shell/glob_pattern.h"

namespace tarnel {
namespace {

// One row: the pattern, a label tried against it, and whether it should match.
struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  // A ] first in a class and a dash at either end of one are literal, as is * inside brackets;
  // "abcbc" matches a*b*c only if the matcher backtracks past the first c.
  const GlobCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", " main", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any label", true},
      {"**", "x", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "xmain", false},
      {"*-print", "receipt-print", true},
      {"*-print", "receipt-printer", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abcb", false},
      {"a*b*c", "abcbc", true},
      {"*ab", "aab", true},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"ma?n", "maiin", false},
      {"[mp]ain", "pain", true},
      {"[mp]ain", "rain", false},
      {"[!m]ain", "rain", true},
      {"[!m]ain", "main", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[*]", "*", true},
      {"[*]", "x", false},
      // Characters are code points, not bytes.
      {"?", "ش", true},
      {"??", "ش", false},
      {"پنجره-*", "پنجره-اصلی", true},
      {"[آ-ی]", "م", true},
      {"[آ-ی]", "m", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto pattern = compile_glob(c.pattern, &error);
    // The error text is printed only to explain an unexpected refusal.
    ASSERT_TRUE(pattern) << c.pattern << ": " << error;
    // text() gives back the pattern exactly as it was written.
    EXPECT_EQ(pattern->text(), c.pattern);
    EXPECT_EQ(pattern->matches(c.label), c.matches) << "pattern `" << c.pattern << "` label `" << c.label << "`";
  }
}

TEST(GlobPattern, LabelBytesThatAreNotUtf8AreSingleCharactersNoLiteralMatches) {
  auto one = compile_glob("a?b");
  ASSERT_TRUE(one);
  // The literal is split so that b is not read as part of the hex escape; 0xff is not UTF-8, so it
  // is one character for ?, and two of them make the label one character too long.
  EXPECT_TRUE(one->matches("a\xff" "b"));
  EXPECT_FALSE(one->matches("a\xff\xff" "b"));
  auto star = compile_glob("*b");
  ASSERT_TRUE(star);
  // 0xc3 opens a two-byte sequence that 0xff cannot continue, so the two bytes are separate
  // characters and * takes both.
  EXPECT_TRUE(star->matches("\xc3\xff" "b"));
}

TEST(GlobPattern, RefusesMalformedPatternsWithAReason) {
  // Unclosed classes, "[]" (its ] is literal, so it stays open), a reversed range and a pattern
  // that is itself not UTF-8.
  const char* bad[] = {"[abc", "main[", "[!", "[]", "[z-a]", "ma\xffin"};
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(compile_glob(text, &error)) << text;
    // The reason must quote the refused pattern.
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

TEST(GlobPattern, WindowPatternMainMatchesOnlyMain) {
  std::string error;
  // A window pattern with no wildcard matches only that exact label; "m*" given as a label is
  // plain text, not a pattern.
  auto main = compile_window_pattern("main", &error);
  ASSERT_TRUE(main) << error;
  EXPECT_EQ(main->text(), "main");
  EXPECT_TRUE(main->matches("main"));
  for (const char* other : {"", "Main", "main ", "mainwindow", "settings", "m*"}) {
    EXPECT_FALSE(main->matches(other)) << other;
  }
  EXPECT_FALSE(compile_window_pattern("[main"));
}

}  // namespace
}  // namespace tarnel
