/*
 * Turns Win32 codes into HRESULTs and error codes into message texts through FormatMessageW, which
 * callers may replace to try its failures. format_windows_error lets the system allocate the
 * message and always ends with the code in hex. Socket and port messages go through a fixed buffer
 * instead; when the call or the UTF-16 conversion fails, they give a text naming the code. Codes
 * carrying kNtStatusBit are looked up in NTDLL's table with that bit cleared.
 */
#include "devices/windows/windows_error.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "devices/scale_reader.h"
#include "shell/utf8.h"

namespace tarnel::devices::windows {
namespace {

// The HRESULT bit that marks a wrapped NT status: 0xD0000022 has it and is looked up as
// 0xC0000022.
constexpr DWORD kNtStatusBit = 0x10000000;
constexpr DWORD kMessageBufferUnits = 2048;

// NT status codes have their messages in NTDLL's table, not the system's.
struct MessageSource {
  DWORD flags;
  LPCVOID module;
  DWORD code;
};
// Callers always add FORMAT_MESSAGE_FROM_SYSTEM, so for an NT code both NTDLL and the system table
// are searched; without an NTDLL handle, the code goes unchanged to the system table alone.
MessageSource message_source(DWORD code) {
  if (code & kNtStatusBit) {
    if (HMODULE ntdll = ::GetModuleHandleW(L"NTDLL.DLL")) {
      return {FORMAT_MESSAGE_FROM_HMODULE, ntdll, code & ~kNtStatusBit};
    }
  }
  return {0, nullptr, code};
}

std::u16string_view units_of(const wchar_t* text, std::size_t count) {
  return {reinterpret_cast<const char16_t*>(text), count};
}

// When every character is in `characters`, find_last_not_of gives npos and everything is erased,
// so an all-blank message becomes empty.
std::string without_trailing(std::string text, std::string_view characters) {
  const std::size_t last = text.find_last_not_of(characters);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string failed_call_text(long long code, DWORD call_error) {
  return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(call_error) + ")";
}
std::string invalid_utf16_text(long long code) {
  return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
}

// The message in a buffer of kMessageBufferUnits; `code` as the caller
// writes it into a failure's text.
struct BufferedMessage {
  bool ok = false;
  std::string text;  // the message, or the failure's text
};
BufferedMessage buffered_message(DWORD code, long long shown_code, bool up_to_nul,
                                 FormatMessageFunction format_message) {
  const MessageSource source = message_source(code);
  wchar_t buffer[kMessageBufferUnits] = {};
  const DWORD length = format_message(source.flags | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      source.module, source.code, 0, buffer, kMessageBufferUnits, nullptr);
  // GetLastError is read straight after the failed call, before anything else can change it.
  if (length == 0) return {false, failed_call_text(shown_code, ::GetLastError())};
  // The count is clamped to the buffer, so a reported length past it never reads beyond the array.
  std::u16string_view units = units_of(buffer, std::min<DWORD>(length, kMessageBufferUnits));
  // Without a NUL, find gives npos and substr keeps every unit.
  if (up_to_nul) units = units.substr(0, units.find(u'\0'));
  std::optional<std::string> text = utf16_to_utf8(units);
  if (!text) return {false, invalid_utf16_text(shown_code)};
  return {true, std::move(*text)};
}

}  // namespace

HRESULT windows_error_from_code(DWORD code) {
  // For example, 1460 becomes 0x800705B4, while 0 and 0x80004005 come back unchanged.
  if (static_cast<LONG>(code) <= 0) return static_cast<HRESULT>(code);
  return static_cast<HRESULT>((code & 0xFFFF) | 0x80070000);
}

HRESULT last_windows_error() { return windows_error_from_code(::GetLastError()); }

std::string format_windows_error(HRESULT error, FormatMessageFunction format_message) {
  const MessageSource source = message_source(static_cast<DWORD>(error));
  wchar_t* allocated = nullptr;
  const DWORD length = format_message(
      source.flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      source.module, source.code, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  std::string message;
  if (allocated) {
    message = without_trailing(utf16_to_utf8_lossy(units_of(allocated, length)), "\t\n\v\f\r ");
    ::LocalFree(allocated);
  }
  char code[16];
  // The 16 bytes hold "0x", eight hex digits and the terminating NUL.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(error)));
  // This covers a failed call as well as a message that was blank after trimming.
  if (message.empty()) return code;
  return message + " (" + code + ")";
}

std::string socket_error_message(int code, FormatMessageFunction format_message) {
  BufferedMessage message = buffered_message(static_cast<DWORD>(code), code, false, format_message);
  // Unlike format_windows_error, this keeps a trailing \v; failure texts are returned as built.
  return message.ok ? without_trailing(std::move(message.text), "\t\n\f\r ") : std::move(message.text);
}

IoError os_io_error(int code) { return IoError{IoError::Kind::Os, code, socket_error_message(code)}; }

std::string port_error_text(DWORD code, FormatMessageFunction format_message) {
  BufferedMessage message = buffered_message(code, code, true, format_message);
  return message.ok ? std::string(trim_unicode_white_space(message.text)) : std::move(message.text);
}

}  // namespace tarnel::devices::windows
