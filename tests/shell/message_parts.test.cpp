/*
 * Checks MessageParts, which rebuilds one message sent in parts. begin gives the page, the
 * document, the total byte size, the part count and a size bound, and add appends each part's
 * text. The part that brings the text to exactly the announced size returns the whole message and
 * leaves nothing gathering. Any mismatch drops the message, and a new begin replaces an unfinished
 * one.
 */
#include "shell/message_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

// The size bound handed to begin in most cases here.
constexpr std::size_t kLargest = 1000;

TEST(MessageParts, GathersThePartsOfOneMessageIntoItsText) {
  MessageParts parts;
  // 10 bytes in 3 parts: {"a" is 4 bytes, :"ب is 4 because ب takes two bytes in UTF-8, and "} is
  // 2.
  ASSERT_TRUE(parts.begin("tarnel://localhost/", "doc", 10, 3, kLargest));
  // A part before the last returns nothing.
  EXPECT_FALSE(parts.add("doc", "{\"a\""));
  EXPECT_FALSE(parts.add("doc", ":\"ب"));
  auto whole = parts.add("doc", "\"}");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, "{\"a\":\"ب\"}");
  EXPECT_EQ(whole->page, "tarnel://localhost/");
  EXPECT_EQ(whole->document, "doc");
  // Returning the whole message clears the state.
  EXPECT_FALSE(parts.gathering());
  // The next message starts from nothing.
  ASSERT_TRUE(parts.begin("tarnel://localhost/", "doc", 2, 1, kLargest));
  auto next = parts.add("doc", "{}");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text, "{}");
}

// Refused sizes: over the bound, zero parts, fewer bytes than parts, more than three bytes for
// each of a part's kMessagePartLength code units, and a size that could overflow arithmetic.
TEST(MessageParts, ASizeOverTheBoundOrThatThePartsCannotHoldIsRefusedBeforeAnythingIsReserved) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t parts;
    std::size_t largest;
  } cases[] = {
      {"one more than the bound", kLargest + 1, 1, kLargest},
      {"no parts", 10, 0, kLargest},
      {"more parts than bytes", 2, 3, kLargest},
      {"more bytes than three for each code unit of the parts", 3 * kMessagePartLength + 1, 1, 4 * kMessagePartLength},
      {"a size near 2^64", ~std::uint64_t{0}, 1, kLargest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageParts parts;
    EXPECT_FALSE(parts.begin("p", "doc", c.size, c.parts, c.largest));
    // A refused begin leaves nothing open, so a later add finds no message to join.
    EXPECT_FALSE(parts.gathering());
    EXPECT_FALSE(parts.add("doc", "x"));
  }
  MessageParts parts;
  // The limits themselves are accepted: exactly the bound, and exactly three bytes per code unit
  // for one part.
  EXPECT_TRUE(parts.begin("p", "doc", kLargest, 1, kLargest));
  EXPECT_TRUE(parts.begin("p", "doc", 3 * kMessagePartLength, 1, 4 * kMessagePartLength));
}

TEST(MessageParts, PartsThatDoNotAddUpDropTheMessage) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t count;
    std::vector<std::pair<std::string, std::string>> parts;  // document, text
  } cases[] = {
      {"a part of another document", 4, 2, {{"doc", "ab"}, {"other", "cd"}}},
      {"a part past the size", 4, 2, {{"doc", "ab"}, {"doc", "cde"}}},
      {"a last part that leaves the text short", 4, 2, {{"doc", "ab"}, {"doc", "c"}}},
      {"an empty part", 4, 2, {{"doc", "abcd"}, {"doc", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageParts parts;
    ASSERT_TRUE(parts.begin("p", "doc", c.size, c.count, kLargest));
    // The first bad part drops the message, so every add in the row returns nothing.
    for (const auto& [document, text] : c.parts) EXPECT_FALSE(parts.add(document, text));
    EXPECT_FALSE(parts.gathering());
    // Nothing of it is left for a part that follows.
    EXPECT_FALSE(parts.add("doc", "d"));
  }
}

TEST(MessageParts, ANewMessageDropsAnUnfinishedOne) {
  MessageParts parts;
  ASSERT_TRUE(parts.begin("p", "first", 4, 2, kLargest));
  EXPECT_FALSE(parts.add("first", "ab"));
  // The second begin drops the first message, so the add for "first" fails, and as a part of
  // another document it drops "second" as well; hence the begin again.
  ASSERT_TRUE(parts.begin("p", "second", 2, 1, kLargest));
  EXPECT_FALSE(parts.add("first", "cd"));
  ASSERT_TRUE(parts.begin("p", "second", 2, 1, kLargest));
  auto whole = parts.add("second", "xy");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, "xy");
}

}  // namespace
}  // namespace tarnel
