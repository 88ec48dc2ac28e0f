// Windows error codes and their texts, with FormatMessageW replaced where the
// test must choose its answer (a failure, broken UTF-16) or see its inputs.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_texts.h"
#include "devices/windows/windows_error.h"

namespace tarnel::devices::windows {
namespace {

struct FakeFormatMessage {
  // What it was asked.
  DWORD flags = 0;
  LPCVOID source = nullptr;
  DWORD id = 0;
  DWORD language = 0xFFFF;
  DWORD size = 0;
  // What it gives: the message (its length is the count returned), or a
  // failure with this last error.
  std::u16string message;
  DWORD fail_with = 0;
};
FakeFormatMessage fake;

DWORD WINAPI fake_format_message(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                                 va_list*) {
  fake.flags = flags;
  fake.source = source;
  fake.id = id;
  fake.language = language;
  fake.size = size;
  if (fake.fail_with) {
    ::SetLastError(fake.fail_with);
    return 0;
  }
  const std::size_t count = fake.message.size();
  wchar_t* out = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    out = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (count + 1) * sizeof(wchar_t)));
    *reinterpret_cast<wchar_t**>(buffer) = out;
  } else if (count >= size) {
    return 0;
  }
  std::copy(fake.message.begin(), fake.message.end(), out);
  out[count] = L'\0';
  return static_cast<DWORD>(count);
}

FakeFormatMessage& answer_with(std::u16string message, DWORD fail_with = 0) {
  fake = FakeFormatMessage{};
  fake.message = std::move(message);
  fake.fail_with = fail_with;
  return fake;
}

constexpr DWORD kSystemLookup = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// What the fake gives (a message, or a failure with this last error) and
// the text expected of it.
struct MessageCase {
  std::u16string message;
  DWORD fail_with;
  std::string text;
};

// The last call asked for a system message, in no chosen language, into the
// 2048-unit buffer on the stack.
void expect_system_lookup_into_buffer() {
  EXPECT_EQ(fake.flags, kSystemLookup);
  EXPECT_EQ(fake.language, 0u);
  EXPECT_EQ(fake.size, 2048u);
}

TEST(WindowsError, LastErrorBecomesAnHresult) {
  const struct {
    DWORD code;
    DWORD hresult;
  } cases[] = {
      {0, 0},
      {5, 0x80070005},
      {0x709, 0x80070709},
      {0x12345, 0x80072345},       // only the low 16 bits are kept
      {0x80004005, 0x80004005},    // top bit set: already an HRESULT
      {0xC0000022, 0xC0000022},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<DWORD>(windows_error_from_code(c.code)), c.hresult) << std::hex << c.code;
    ::SetLastError(c.code);
    EXPECT_EQ(static_cast<DWORD>(last_windows_error()), c.hresult) << std::hex << c.code;
  }
}

TEST(WindowsError, TextIsTheSystemMessageAndTheCodeInHex) {
  const struct {
    std::u16string message;
    DWORD fail_with;
    HRESULT code;
    std::string text;
  } cases[] = {
      {u"Access is denied.\r\n", 0, HRESULT(0x80070005), "Access is denied. (0x80070005)"},
      // Trailing tab, line feed, vertical tab, form feed, carriage return
      // and space go; leading and inner ones stay.
      {u" Bad\tname \t\n\v\f\r ", 0, HRESULT(0x80070709), " Bad\tname (0x80070709)"},
      {u"a\xD800" u"b\xDC00", 0, HRESULT(0x80070709), "a\uFFFD" "b\uFFFD (0x80070709)"},
      {u"\U0001F5A8 \u0686\u0627\u067E", 0, HRESULT(0x8007000A), "\U0001F5A8 \u0686\u0627\u067E (0x8007000A)"},
      {u"", 0, HRESULT(0x80070709), "0x80070709"},
      {u" \r\n", 0, HRESULT(0x8000FFFF), "0x8000FFFF"},
      {u"ignored", 317, HRESULT(0x80072AFC), "0x80072AFC"},
      {u"", 0, HRESULT(0), "0x00000000"},
  };
  for (const auto& c : cases) {
    answer_with(c.message, c.fail_with);
    EXPECT_EQ(format_windows_error(c.code, fake_format_message), c.text);
    EXPECT_EQ(fake.flags, FORMAT_MESSAGE_ALLOCATE_BUFFER | kSystemLookup);
    EXPECT_EQ(fake.source, nullptr);
    EXPECT_EQ(fake.id, static_cast<DWORD>(c.code));
    EXPECT_EQ(fake.language, 0u);
  }
}

TEST(WindowsError, NtStatusCodesAreLookedUpInNtdll) {
  const HMODULE ntdll = ::GetModuleHandleW(L"NTDLL.DLL");
  ASSERT_NE(ntdll, nullptr);
  answer_with(u"{Access Denied}\r\n");
  EXPECT_EQ(format_windows_error(HRESULT(0xD0000022), fake_format_message), "{Access Denied} (0xD0000022)");
  EXPECT_EQ(fake.flags & FORMAT_MESSAGE_FROM_HMODULE, DWORD(FORMAT_MESSAGE_FROM_HMODULE));
  EXPECT_EQ(fake.source, ntdll);
  EXPECT_EQ(fake.id, 0xC0000022u);

  answer_with(u"x");
  socket_error_message(0x10000005, fake_format_message);
  EXPECT_EQ(fake.source, ntdll);
  EXPECT_EQ(fake.id, 5u);
}

TEST(WindowsError, SocketMessagesAndTheirFailures) {
  const MessageCase cases[] = {
      {u"Connection refused.\r\n", 0, "Connection refused."},
      // Vertical tab is not among the trailing characters removed here.
      {u"Refused\v\t\f\r\n ", 0, "Refused\v"},
      {u"x", 317, "OS Error 10061 (FormatMessageW() returned error 317)"},
      {u"a\xDC00", 0, "OS Error 10061 (FormatMessageW() returned invalid UTF-16)"},
      {u"\xD800", 0, "OS Error 10061 (FormatMessageW() returned invalid UTF-16)"},
  };
  for (const auto& c : cases) {
    answer_with(c.message, c.fail_with);
    EXPECT_EQ(socket_error_message(10061, fake_format_message), c.text);
    expect_system_lookup_into_buffer();
    EXPECT_EQ(fake.source, nullptr);
    EXPECT_EQ(fake.id, 10061u);
  }
  answer_with(u"Connection refused.\r\n");
  EXPECT_EQ(format_io_error(IoError{IoError::Kind::Os, 10061, socket_error_message(10061, fake_format_message)}),
            "Connection refused. (os error 10061)");
}

TEST(WindowsError, PortTextIsTrimmedAtBothEndsAndEndsAtTheFirstNul) {
  const MessageCase cases[] = {
      {std::u16string(u"  The system cannot find the file specified.\r\n\0junk", 52), 0,
       "The system cannot find the file specified."},
      {u"\u00A0Access is denied.\u2003", 0, "Access is denied."},
      {u"x", 15100, "OS Error 2 (FormatMessageW() returned error 15100)"},
      {u"\xDBFF!", 0, "OS Error 2 (FormatMessageW() returned invalid UTF-16)"},
  };
  for (const auto& c : cases) {
    answer_with(c.message, c.fail_with);
    EXPECT_EQ(port_error_text(2, fake_format_message), c.text);
    expect_system_lookup_into_buffer();
  }
}

TEST(WindowsError, TheSystemsOwnMessagesKeepTheForm) {
  const std::string unknown_printer = format_windows_error(HRESULT(0x80070709));
  const std::string suffix = " (0x80070709)";
  ASSERT_GT(unknown_printer.size(), suffix.size()) << unknown_printer;
  EXPECT_EQ(unknown_printer.substr(unknown_printer.size() - suffix.size()), suffix);
  EXPECT_EQ(unknown_printer.find_first_of("\r\n"), std::string::npos) << unknown_printer;

  const std::string no_file = port_error_text(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(no_file.empty());
  EXPECT_NE(no_file.back(), '\n');
  EXPECT_NE(no_file.front(), ' ');
}

}  // namespace
}  // namespace tarnel::devices::windows
