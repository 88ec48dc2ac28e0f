#pragma once
// Windows error codes and their texts: the HRESULT of a failed spooler call,
// the message of a socket error, and the message of a port that would not
// open. FormatMessageW can be replaced so that its failures can be tried.
#include <windows.h>

#include <string>

#include "devices/device_backend.h"

namespace tarnel::devices::windows {

using FormatMessageFunction = DWORD(WINAPI*)(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                                             LPWSTR buffer, DWORD size, va_list* arguments);

// A Win32 code as an HRESULT: a code above zero becomes 0x8007 above its low
// 16 bits; zero and codes with the top bit set stay as they are.
HRESULT windows_error_from_code(DWORD code);
// The HRESULT of GetLastError; read it right after the call that failed.
HRESULT last_windows_error();

// "<message> (0x80070709)", or the code alone when the system has no message.
std::string format_windows_error(HRESULT error, FormatMessageFunction format_message = ::FormatMessageW);

// The system's message for a socket error code, with trailing white space
// removed; when FormatMessageW fails or gives broken UTF-16, a text that says
// so with the code.
std::string socket_error_message(int code, FormatMessageFunction format_message = ::FormatMessageW);
IoError os_io_error(int code);

// The message for a port that would not open, trimmed at both ends.
std::string port_error_text(DWORD code, FormatMessageFunction format_message = ::FormatMessageW);

}  // namespace tarnel::devices::windows
