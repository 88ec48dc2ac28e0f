/*
 * Pins the exact texts the devices code produces: the JSON list of printers, the spooler and I/O
 * error messages, and the trimmed scale line. Each printer list is compared byte for byte and then
 * parsed back with nlohmann::json, so an escape that reads back as a different name also fails.
 * Error texts are checked in their full form, code and message together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/device_texts.h"
#include "devices/printer_info.h"
#include "devices/scale_reader.h"

namespace tarnel::devices {
namespace {

TEST(PrinterListJson, WritesNamesWithTheListedEscapesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kitchen", R"("Kitchen")"},
      {"چاپگر", "\"چاپگر\""},                             // non-ASCII as it is
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("x\x01\x1f\x7f/", 5), "\"x\\u0001\\u001f\x7f/\""},  // DEL and / unescaped
      {std::string("\0", 1), R"("\u0000")"},
  };
  for (const auto& [name, quoted] : cases) {
    // The record has kind "usb" and an address equal to its name, so each quoted name shows up
    // twice in the expected text.
    const std::string json = printer_list_json({printer_info_from_name(name)});
    EXPECT_EQ(json, "[{\"name\":" + quoted + ",\"kind\":\"usb\",\"address\":" + quoted + "}]");
    // And it reads back as the same name.
    EXPECT_EQ(nlohmann::json::parse(json)[0]["name"].get<std::string>(), name);
  }
}

// The lone 0xFF byte makes the last name invalid UTF-8, so both its name and its address come out
// empty. The list keeps its given order and its duplicates, and an empty list gives "[]".
TEST(PrinterListJson, KeepsOrderAndDuplicatesAndEmptiesANameThatIsNotUtf8) {
  std::vector<PrinterInfo> printers = {printer_info_from_name("B"), printer_info_from_name("a"),
                                       printer_info_from_name("B"), printer_info_from_name("bad\xff")};
  EXPECT_EQ(printer_list_json(printers),
            R"([{"name":"B","kind":"usb","address":"B"},{"name":"a","kind":"usb","address":"a"},)"
            R"({"name":"B","kind":"usb","address":"B"},{"name":"","kind":"usb","address":""}])");
  EXPECT_EQ(printer_list_json({}), "[]");
}

// The code is written as 0x followed by eight uppercase hex digits, for example 0x0406 gives
// 0x00000406. With an empty message only the code is left, without parentheses.
TEST(DeviceTexts, ErrorTextForms) {
  EXPECT_EQ(spooler_error_text("The printer or class does not exist.", 0x0406),
            "The printer or class does not exist. (0x00000406)");
  EXPECT_EQ(spooler_error_text("", 0x0502), "0x00000502");
  EXPECT_EQ(spooler_error_text("Large", 0x8007ABCD), "Large (0x8007ABCD)");
  EXPECT_EQ(spooler_silent_text(), "The print spooler did not answer. (0x00000502)");
  EXPECT_EQ(may_still_print_text("Lost (0x00000502)"),
            "ممکن است رسید هنوز چاپ شود؛ پیش از چاپ دوباره، چاپگر را ببینید. Lost (0x00000502)");
  // The Os kind adds its code after the message. The other kinds have a fixed text and leave their
  // code and message unused.
  EXPECT_EQ(format_io_error({IoError::Kind::Os, 104, "Connection reset by peer"}),
            "Connection reset by peer (os error 104)");
  EXPECT_EQ(format_io_error({IoError::Kind::TimedOut, 0, {}}), "connection timed out");
  EXPECT_EQ(format_io_error({IoError::Kind::WriteZero, 0, {}}), "failed to write whole buffer");
  // An error answer always parses, whatever bytes a system message holds.
  EXPECT_EQ(nlohmann::json::parse(json_string("bad \xC3 text")).get<std::string>(), "bad \xEF\xBF\xBD text");
}

// Only the ends are trimmed, so the inner blank in "1 2" stays. An all-blank or empty line trims
// to empty.
TEST(ScaleLineTrim, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  12.50 kg\r\n", "12.50 kg"},
      {"\t\v\f 1 2 \r", "1 2"},
      {"\xC2\xA0\xE2\x80\x83" "5\xE3\x80\x80\xE2\x80\xA8", "5"},  // NBSP, em space / ideographic space, line separator
      {"\xC2\x85 7 \xC2\x85", "7"},                               // NEL
      {"\x02+001.50\x03\r\n", "\x02+001.50\x03"},                 // STX and ETX are not white space
      {"\xE2\x80\x8B" "3", "\xE2\x80\x8B" "3"},                   // zero-width space is not either
      {" \r\n", ""},
      {"", ""},
  };
  for (auto [line, trimmed] : cases) EXPECT_EQ(trim_unicode_white_space(line), trimmed) << line;
}

}  // namespace
}  // namespace tarnel::devices
