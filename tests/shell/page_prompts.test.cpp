/*
 * Checks the Persian texts shown for pages: permission prompts naming the origin and what is
 * asked, the name offered when saving a download, download notices and the find bar's match count.
 * Text that comes from the page, such as origins, details and file names, sits between Unicode
 * isolate marks, so its own direction cannot reorder the sentence around it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/page_prompts.h"
#include "shell/utf8.h"

namespace tarnel {
namespace {

// U+2068 FIRST STRONG ISOLATE and, below, U+2069 POP DIRECTIONAL ISOLATE.
constexpr const char* kIsolateStart = "\u2068";
constexpr const char* kIsolateEnd = "\u2069";
// Opens the question, so it reads right to left wherever its origin stands.
constexpr const char* kRightToLeftMark = "\u200F";

// Every kind shares the title and both buttons, but needs its own question.
TEST(PermissionPrompts, NameTheOriginAndWhatIsAskedInPersian) {
  using P = PermissionKind;
  const struct {
    PermissionKind kind;
    const char* asked;
  } cases[] = {
      {P::Location, "موقعیت مکانی"},
      {P::Notifications, "اعلان"},
      {P::Camera, "از دوربین استفاده"},
      {P::Microphone, "از میکروفون استفاده"},
      {P::CameraAndMicrophone, "از دوربین و میکروفون"},
      {P::ScreenSharing, "صفحهٔ نمایش"},
      {P::PointerLock, "نشانگر ماوس"},
      {P::DeviceList, "فهرست دوربین‌ها و میکروفون‌ها"},
      {P::MediaKeySystem, "محتوای محافظت‌شده"},
      {P::StorageAccess, "داده‌های ذخیره‌شده"},
      {P::ClipboardRead, "کلیپ‌بورد"},
      {P::Unknown, "امکانات این دستگاه"},
  };
  std::set<std::string> questions;
  for (const auto& c : cases) {
    const PermissionPrompt prompt = permission_prompt(c.kind, "http://127.0.0.1:8080");
    EXPECT_EQ(prompt.title, "درخواست دسترسی");
    EXPECT_EQ(prompt.allow, "اجازه بده");
    EXPECT_EQ(prompt.deny, "اجازه نده");
    const std::string origin = std::string(kRightToLeftMark) + kIsolateStart + "http://127.0.0.1:8080" + kIsolateEnd + " ";
    // rfind with position 0 only tries a match at the start, so this is a prefix test: mark,
    // isolated origin, space.
    EXPECT_EQ(prompt.question.rfind(origin, 0), 0u) << prompt.question;
    EXPECT_NE(prompt.question.find(c.asked), std::string::npos) << prompt.question;
    // back() is the last byte; '.' is ASCII, so it is one byte.
    EXPECT_EQ(prompt.question.back(), '.');
    EXPECT_TRUE(utf8_well_formed(prompt.question));
    questions.insert(prompt.question);
  }
  // The set drops duplicates, so its size reaches the case count only if no two kinds share a
  // question.
  EXPECT_EQ(questions.size(), std::size(cases)) << "each kind is asked in words of its own";
}

TEST(PermissionPrompts, APageWithoutAnOriginIsThisPageAndDetailsAreNamed) {
  // With an empty origin the question uses fixed wording for this page, with no isolate marks, but
  // it still opens with the mark.
  EXPECT_EQ(permission_prompt(PermissionKind::Notifications, "").question,
            std::string(kRightToLeftMark) + "این صفحه می‌خواهد اعلان نشان دهد.");
  // The optional third argument is a detail, a key system or a host, which is isolated too.
  const std::string keys = permission_prompt(PermissionKind::MediaKeySystem, "https://a.test", "org.w3.clearkey").question;
  EXPECT_NE(keys.find(std::string(kIsolateStart) + "org.w3.clearkey" + kIsolateEnd), std::string::npos) << keys;
  // For storage access the embedded origin opens the question and the host appears later.
  const std::string storage = permission_prompt(PermissionKind::StorageAccess, "https://embedded.test", "host.test").question;
  EXPECT_EQ(storage.rfind(std::string(kRightToLeftMark) + kIsolateStart + "https://embedded.test" + kIsolateEnd, 0), 0u)
      << storage;
  EXPECT_NE(storage.find(std::string(kIsolateStart) + "host.test" + kIsolateEnd), std::string::npos) << storage;
}

// Only the last path component is kept, split on both / and \. Leading and trailing dots,
// surrounding spaces and control characters (tab, newline, DEL) are stripped, and an empty result
// becomes "download", as for "dir/" and " . ".
TEST(SaveFileName, KeepsTheSuggestedNameButNeverAPathAHiddenFileOrControlCharacters) {
  const struct {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"فاکتور ۱۲.pdf", "فاکتور ۱۲.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/home/u/.bashrc", "bashrc"},
      {"C:\\Users\\u\\menu.csv", "menu.csv"},
      {".hidden", "hidden"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"trailing.", "trailing"},
      {"tab\there\nnew\x7fline.txt", "tabherenewline.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {" . ", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_file_name(c.suggested), c.expected) << c.suggested;
  // Bytes that are not UTF-8 become replacement characters, not a name the
  // dialog cannot show.
  EXPECT_EQ(save_file_name("a\xff.txt"), "a\uFFFD.txt");
}

// 200 two-byte letters plus ".pdf" make 404 bytes; keeping the 4-byte extension leaves 251 bytes,
// room for 125 whole letters, so about 254 bytes in all.
TEST(SaveFileName, ALongNameIsCutToTheFileSystemsLimitKeepingItsExtensionAndWholeCharacters) {
  std::string persian;
  for (int i = 0; i < 200; ++i) persian += "ف";  // two bytes each
  const std::string name = save_file_name(persian + ".pdf");
  EXPECT_LE(name.size(), 255u);
  EXPECT_GE(name.size(), 253u);
  EXPECT_TRUE(utf8_well_formed(name)) << "cut inside a character";
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");

  const std::string no_extension = save_file_name(std::string(300, 'a'));
  // With no dot the name is simply cut to 255 bytes.
  EXPECT_EQ(no_extension, std::string(255, 'a'));
  // A "extension" too long to be one is cut with the rest.
  const std::string long_tail = save_file_name("x." + std::string(300, 'b'));
  EXPECT_EQ(long_tail.size(), 255u);
  EXPECT_EQ(long_tail.rfind("x.", 0), 0u);
}

TEST(DownloadNotices, NameTheFileAndTheOutcome) {
  // The file name is isolated like every other text that comes from the page.
  EXPECT_EQ(download_finished_text("report.pdf"), "بارگیری \u2068report.pdf\u2069 تمام شد.");
  EXPECT_EQ(download_failed_text("report.pdf"), "بارگیری \u2068report.pdf\u2069 ناموفق بود.");
}

// An empty search shows nothing whatever the count, and zero matches shows the not-found text.
// Counts up to kFindMaxMatches are shown exactly and larger ones as more than it; 4294967295 is
// the largest 32-bit unsigned value.
TEST(FindBar, CountsMatchesInPersianDigits) {
  const struct {
    const char* search;
    unsigned matches;
    const char* expected;
  } cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"word", 0, "پیدا نشد"},
      {"word", 1, "۱ مورد"},
      {"word", 307, "۳۰۷ مورد"},
      {"word", kFindMaxMatches, "۱۰۰۰ مورد"},
      {"word", kFindMaxMatches + 1, "بیش از ۱۰۰۰ مورد"},
      {"word", 4294967295u, "بیش از ۱۰۰۰ مورد"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_matches_text(c.search, c.matches), c.expected) << c.matches;
  // Each decimal digit maps to its Persian digit; zero gives one digit, not an empty string.
  EXPECT_EQ(persian_digits(0), "۰");
  EXPECT_EQ(persian_digits(1234567890), "۱۲۳۴۵۶۷۸۹۰");
}

}  // namespace
}  // namespace tarnel
